// The handheld application harness: a message stream for Marigold40 on the stand-in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>

#include "AccountingHeap.h"
#include "Device.h"
#include "HandheldHarness.h"
#include "ScratchFolder.h"

extern "C" void ApplicationEntry(void);

namespace marigold::fuzz {
namespace {

namespace fs = std::filesystem;

// Platform calls the application may make for one input: endless programs end.
constexpr uint64_t CallBudget = 60000;
// Enter and Escape, alternately, after the stream, before giving up.
constexpr int ClosingMessages = 40;

const fs::path& StoreFolder() {
    static const fs::path folder = MakeScratchFolder("marigold-fuzz-app") / "store";
    return folder;
}

int32_t Word(const uint8_t* bytes) {
    uint32_t word = 0;
    for (int i = 3; i >= 0; --i) word = (word << 8) | bytes[i];
    return static_cast<int32_t>(word);
}

// A byte is a key press of that code, a line feed is Enter; 0xFE and four
// bytes is a key press of any code word; 0xFF and twelve bytes is any
// message (device, event, code).
std::deque<MessageRecord> Messages(const uint8_t* data, std::size_t size) {
    std::deque<MessageRecord> messages;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 4 < size) {
            messages.push_back(rimsim::KeyMessage(Word(data + i + 1)));
            i += 4;
        } else if (data[i] == 0xFF && i + 12 < size) {
            MessageRecord message{};
            message.Device = Word(data + i + 1);
            message.Event = Word(data + i + 5);
            message.Code = Word(data + i + 9);
            messages.push_back(message);
            i += 12;
        } else {
            messages.push_back(rimsim::KeyMessage(data[i] == '\n' ? 13 : data[i]));
        }
    }
    return messages;
}

}  // namespace

void HandheldSession(const uint8_t* data, std::size_t size) {
    const fs::path& store = StoreFolder();
    std::error_code ignored;
    fs::remove_all(store, ignored);
    fs::create_directories(store);
    std::ofstream(store / "prog.bas", std::ios::binary)
        << "10 for i=1 to 3\n20 gosub 100\n30 next i\n40 end\n100 print i*i\n110 return\n";
    std::ofstream(store / "crlf.bas", std::ios::binary) << "0 zero\r\n10 print \"a<>b\"\r\n20 wait 5\r\n30 last";

    rimsim::DeviceOptions options;
    options.StoreFolder = store;
    options.VirtualClock = true;
    options.StepBudget = CallBudget;
    rimsim::Device device(options);
    Require(device.RunEntry(ApplicationEntry) == rimsim::TaskEnd::Terminated);
    Require(device.StartApplication(0));

    std::deque<MessageRecord> messages = Messages(data, size);
    int closing = 0;
    rimsim::TaskEnd end = rimsim::TaskEnd::Running;
    for (;;) {
        const uint64_t seen = device.ChangeCount();
        end = device.ReapApplication();
        if (end != rimsim::TaskEnd::Running) break;
        if (device.ApplicationIdle()) {
            if (!messages.empty()) {
                device.Post(messages.front());
                messages.pop_front();
            } else if (closing < ClosingMessages) {
                device.Post(rimsim::KeyMessage(closing++ % 2 == 0 ? 13 : 27));
            } else {
                break;
            }
            continue;
        }
        device.WaitForChange(seen, 1000);
    }
    if (std::getenv("MARIGOLD_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "ended: %s after %llu calls\n%s\n", rimsim::TaskEndName(end),
                     static_cast<unsigned long long>(device.Calls()), device.VisibleText().c_str());
    }
    if (end == rimsim::TaskEnd::Terminated) {
        // Quit freed every line and all six blocks, and freed nothing twice.
        const rimsim::HeapAccount heap = device.Heap();
        Require(heap.LiveBlocks == 0 && heap.LiveBytes == 0 && heap.RefusedFrees == 0);
    }
    device.Shutdown();
}

}  // namespace marigold::fuzz
