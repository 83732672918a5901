// The handheld loader harness: file bytes through LoadProgram and SaveProgram.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "AccountingHeap.h"
#include "Application.h"
#include "Device.h"
#include "HandheldHarness.h"
#include "HandheldRules.h"
#include "ProgramCommands.h"
#include "ProgramStore.h"
#include "ScratchFolder.h"

namespace marigold::fuzz {
namespace {

namespace fs = std::filesystem;

using Tables = TableBlock;

const fs::path& ScratchFolder() {
    static const fs::path folder = MakeScratchFolder("marigold-fuzz-hh");
    return folder;
}

std::size_t StoredBytes(const CoreState& core) {
    std::size_t bytes = 0;
    ForEachLine(core, [&](int32_t, const char* text) { bytes += std::strlen(text) + 1; });
    return bytes;
}

std::string Listing(const CoreState& core) {
    std::string out;
    ForEachLine(core, [&](int32_t line, const char* text) { out += std::to_string(line) + " " + text + "\n"; });
    return out;
}

void Command(handheld::Application& app, const std::string& line) {
    const std::size_t length = std::min(line.size(), MaxLineLength);
    std::memcpy(app.Core.LineBuffer, line.data(), length);
    app.Core.LineBuffer[length] = '\0';
}

}  // namespace

void HandheldLoad(const uint8_t* data, std::size_t size) {
    const fs::path store = ScratchFolder() / "store";
    static rimsim::Device device([&] {
        rimsim::DeviceOptions options;
        options.StoreFolder = store;
        options.VirtualClock = true;
        return options;
    }());
    static auto tables = std::make_unique<Tables>();
    EmptyFolder(store);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(store / "f.bas", std::ios::binary) << bytes;

    handheld::Application app{};
    LcdGetConfig(&app.Screen.Display);
    app.Core = MakeCoreState(handheld::HandheldRules(), tables->View());
    PlaceSentinel(app.Core);
    const uint64_t heapBefore = device.Heap().LiveBytes;

    Command(app, "load f.bas");
    handheld::LoadProgram(app);
    Require(device.Heap().LiveBytes - heapBefore == StoredBytes(app.Core));
    // Every stored text fits LineBuffer; CR bytes never reach the store.
    ForEachLine(app.Core, [](int32_t, const char* text) {
        Require(std::strlen(text) < MaxLineLength && std::strchr(text, '\r') == nullptr);
    });
    const std::string loaded = Listing(app.Core);

    // Save and load back into an emptied store: the same program.
    Command(app, "save g.bas");
    handheld::SaveProgram(app);
    ClearProgram(app.Core);
    Require(device.Heap().LiveBytes == heapBefore);
    Command(app, "load g.bas");
    handheld::LoadProgram(app);
    Require(Listing(app.Core) == loaded);

    // The first line as a file name: whatever it holds, the store keeps its
    // files inside its folder. Separators are kept out here, so that a fault
    // in the store's own check could not reach the rest of the machine; the
    // fault-injection tests try them.
    std::string name = bytes.substr(0, std::min(bytes.find('\n'), std::size_t{300}));
    for (char& c : name) {
        if (c == '/') c = '|';
    }
    Command(app, "save " + name);
    handheld::SaveProgram(app);
    Command(app, "load " + name);
    handheld::LoadProgram(app);
    Command(app, "delete " + name);
    handheld::DeleteFile(app);
    ClearProgram(app.Core);
    Require(device.Heap().LiveBytes == heapBefore);
    for (const auto& entry : fs::directory_iterator(ScratchFolder())) Require(entry.path() == store);
}

}  // namespace marigold::fuzz
