// The console session harness: typed bytes in, a whole session in-process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AccountingHeap.h"
#include "CommandLoop.h"
#include "FuzzHarness.h"

namespace marigold::fuzz {
namespace {

namespace fs = std::filesystem;

// Lines a single run may execute, so that endless programs end.
constexpr uint64_t RunBudget = 4000;

// The folder that load and save work in: made once per process, emptied and
// filled with the same files before every session, so each input meets the
// same folder.
const fs::path& ScratchFolder() {
    static const fs::path folder = [] {
        const char* base = std::getenv("MARIGOLD_FUZZ_SCRATCH");
        fs::path parent = base != nullptr ? fs::path(base)
                          : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                         : fs::temp_directory_path();
        std::string pattern = (parent / "marigold-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

void ResetScratchFolder() {
    const fs::path& folder = ScratchFolder();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(entry.path(), ignored);
    }
    WriteFile(folder / "prog.bas", "10 for i=1 to 3\n20 gosub 100\n30 next i\n40 end\n100 print i*i\n110 return\n");
    WriteFile(folder / "crlf.bas", "0 zero\r\n10 print \"a<>b\"\r\n20 if 1<>2 then 40\r\n40 print 4\r\n30 last");
    WriteFile(folder / "long.bas", "10 " + std::string(1200, 'x') + "\n20 print 2\n");
    WriteFile(folder / "empty.bas", "");
    fs::create_directory(folder / "dir", ignored);
}

// Rewrites the name of a load or save line so that it stays in the scratch
// folder: separators become underscores. Two names lead to devices, so that
// a full device and a bottomless sink are reached too.
std::string ConfineFileName(const std::string& line) {
    const bool load = line.size() >= 2 && line[0] == 'l' && line[1] == 'o';
    const bool save = !line.empty() && line[0] == 's';
    if ((!load && !save) || line.size() <= 5) return line;
    std::string name = line.substr(5);
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    std::string path;
    if (name.rfind("@full", 0) == 0) {
        path = "/dev/full";
    } else if (name.rfind("@null", 0) == 0) {
        path = "/dev/null";
    } else {
        path = (ScratchFolder() / name).string();
    }
    return line.substr(0, 5) + path;
}

std::FILE* Sink() {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) std::abort();
    return sink;
}

}  // namespace

void ConsoleSession(const uint8_t* data, std::size_t size) {
    ResetScratchFolder();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string typed;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = bytes.size();
        typed += ConfineFileName(bytes.substr(start, end - start));
        if (!last) typed += '\n';
        start = end + 1;
    }
    // fmemopen wants at least one byte of buffer even for an empty stream.
    typed.reserve(typed.size() + 1);
    std::FILE* in = fmemopen(typed.data(), typed.size(), "r");
    if (in == nullptr) std::abort();

    AccountingHeap::Reset();
    console::SessionOptions options;
    options.Rules = AccountingHeap::With(ConsoleRules());
    options.StepBudget = RunBudget;
    const int status = console::RunConsole(in, Sink(), Sink(), options);
    std::fclose(in);
    Require(status == 0);
    // A session frees every line it stored, whichever way it ended.
    Require(AccountingHeap::live.empty() && AccountingHeap::liveBytes == 0);
}

}  // namespace marigold::fuzz
