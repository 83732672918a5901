// Any bytes as a program file: run as a script (marigold FILE) and checked
// (marigold --check FILE). Each must end, free what it stored, and say every
// problem as one line of its own; every claim of a finding must be what the
// core does when it runs the program.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AccountingHeap.h"
#include "CheckClaims.h"
#include "Checker.h"
#include "CommandLoop.h"
#include "FuzzHarness.h"
#include "ScratchFolder.h"

namespace marigold::fuzz {
namespace {

namespace fs = std::filesystem;

// Lines the script's run may execute, so that endless programs end.
constexpr uint64_t RunBudget = 4000;

const fs::path& ProgramFile() {
    static const fs::path file = MakeScratchFolder("marigold-fuzz-script") / "program.bas";
    return file;
}

void WriteProgramFile(const uint8_t* data, std::size_t size) {
    std::ofstream(ProgramFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Text written to a memory stream, read back when it is closed.
class Capture {
public:
    Capture() : stream_(open_memstream(&text_, &size_)) {
        if (stream_ == nullptr) std::abort();
    }
    ~Capture() { std::free(text_); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* Stream() { return stream_; }
    std::string Close() {
        std::fclose(stream_);
        return std::string(text_, size_);
    }

private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// Every line of `text` starts with `prefix` and ends with a line feed.
bool EveryLineStartsWith(const std::string& text, const std::string& prefix) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos || text.compare(start, prefix.size(), prefix) != 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

void Script(const uint8_t* data, std::size_t size) {
    WriteProgramFile(data, size);
    // The same bytes answer the program's input and key statements.
    std::string answers(reinterpret_cast<const char*>(data), size);
    answers.reserve(answers.size() + 1);  // fmemopen wants a buffer even for an empty stream
    std::FILE* in = fmemopen(answers.data(), answers.size(), "r");
    if (in == nullptr) std::abort();
    static std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) std::abort();

    AccountingHeap::Reset();
    console::SessionOptions options;
    options.Rules = AccountingHeap::With(ConsoleRules());
    options.StepBudget = RunBudget;
    Capture err;
    const int status = console::RunScript(ProgramFile().string(), in, sink, err.Stream(), options);
    std::fclose(in);
    Require(status == 0 || status == 1);
    Require(EveryLineStartsWith(err.Close(), "marigold: "));
    Require(AccountingHeap::live.empty() && AccountingHeap::liveBytes == 0);
}

void Check(const uint8_t* data, std::size_t size) {
    WriteProgramFile(data, size);
    const std::string name = ProgramFile().string();
    Capture out;
    Capture err;
    const int status = console::CheckProgramFile(name, out.Stream(), err.Stream());
    const std::string findings = out.Close();
    Require(err.Close().empty());
    Require(status == (findings.empty() ? 0 : 1));
    Require(EveryLineStartsWith(findings, name + ":"));
    // The same findings from the bytes themselves, each one line.
    const auto direct = console::CheckProgramText(std::string(reinterpret_cast<const char*>(data), size));
    std::size_t lines = 0;
    for (const char c : findings) lines += c == '\n' ? 1 : 0;
    Require(direct.size() == lines);
    // Every claim a finding makes is what the core does.
    const std::string failed = VerifyClaims(name, direct);
    if (!failed.empty()) {
        std::fprintf(stderr, "%s\n", failed.c_str());
        std::abort();
    }
}

}  // namespace marigold::fuzz
