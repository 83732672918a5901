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
#include "ScratchFolder.h"

namespace marigold::fuzz {
namespace {

namespace fs = std::filesystem;

// Lines a single run may execute, so that endless programs end.
constexpr uint64_t RunBudget = 4000;

// The folder that load and save work in: made once per process, emptied and
// filled with the same files before every session, so each input meets the
// same folder.
const fs::path& ScratchFolder() {
    static const fs::path folder = MakeScratchFolder("marigold-fuzz");
    return folder;
}

void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

void ResetScratchFolder() {
    const fs::path& folder = ScratchFolder();
    EmptyFolder(folder);
    std::error_code ignored;
    WriteFile(folder / "prog.bas", "10 for i=1 to 3\n20 gosub 100\n30 next i\n40 end\n100 print i*i\n110 return\n");
    WriteFile(folder / "crlf.bas", "0 zero\r\n10 print \"a<>b\"\r\n20 if 1<>2 then 40\r\n40 print 4\r\n30 last");
    WriteFile(folder / "long.bas", "10 " + std::string(1200, 'x') + "\n20 print 2\n");
    WriteFile(folder / "empty.bas", "");
    fs::create_directory(folder / "dir", ignored);
}

// Load and save names stay in the scratch folder: the session runs there,
// and no path separator reaches it (the harness cannot tell which bytes
// become commands, since a key statement takes single bytes of the stream).
// Two names at the start of a load or save line lead to devices, so that a
// full device and a bottomless sink are reached too.
std::string ConfineFileNames(const std::string& line) {
    std::string confined = line;
    for (char& c : confined) {
        if (c == '/') c = '_';
    }
    const bool load = confined.size() >= 2 && confined[0] == 'l' && confined[1] == 'o';
    const bool save = !confined.empty() && confined[0] == 's';
    if ((!load && !save) || confined.size() < 10) return confined;
    if (confined.compare(5, 5, "@full") == 0) return confined.substr(0, 5) + "/dev/full" + confined.substr(10);
    if (confined.compare(5, 5, "@null") == 0) return confined.substr(0, 5) + "/dev/null" + confined.substr(10);
    return confined;
}

// Runs a session with the scratch folder as the working folder.
class InScratchFolder {
public:
    InScratchFolder() : previous_(fs::current_path()) { fs::current_path(ScratchFolder()); }
    ~InScratchFolder() { fs::current_path(previous_); }
    InScratchFolder(const InScratchFolder&) = delete;
    InScratchFolder& operator=(const InScratchFolder&) = delete;

private:
    fs::path previous_;
};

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
        typed += ConfineFileNames(bytes.substr(start, end - start));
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
    int status = 0;
    {
        InScratchFolder there;
        status = console::RunConsole(in, Sink(), Sink(), options);
    }
    std::fclose(in);
    Require(status == 0);
    // A session frees every line it stored, whichever way it ended.
    Require(AccountingHeap::live.empty() && AccountingHeap::liveBytes == 0);
}

}  // namespace marigold::fuzz
