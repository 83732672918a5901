// The run harness: arbitrary stored programs, prepared and run with a step budget.
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "AccountingHeap.h"
#include "FuzzHarness.h"
#include "Host.h"
#include "Native.h"
#include "Platform.h"
#include "ProgramStore.h"
#include "RunCache.h"
#include "RunLoop.h"

namespace marigold::fuzz {
namespace {

constexpr uint64_t RunBudget = 4000;

using Tables = TableBlock;

// Serves typed lines and key codes from the input, checks what it is handed
// and records every call, so that two runs can be compared.
// A quiet one declares BeforeStatement empty and records nothing there.
class ScriptedHost final : public Host {
public:
    ScriptedHost(std::deque<std::string> lines, const CoreState& core, bool quiet)
        : Host(quiet), lines_(std::move(lines)), core_(core), quiet_(quiet) {}

    // Raises the stop request during the host's `count`-th call (0: never),
    // as an interrupt would: the run must stop at the next line.
    void StopDuringCall(volatile std::sig_atomic_t* request, int count) {
        stopRequest_ = request;
        stopAt_ = count;
    }

    void PrintText(const char* text) override {
        Count();
        // The text lies inside LineBuffer and ends within it.
        Require(text >= core_.LineBuffer && text < core_.LineBuffer + LineBufferSize);
        Require(std::memchr(text, '\0', static_cast<std::size_t>(core_.LineBuffer + LineBufferSize - text)) != nullptr);
        log += "t";
        log += text;
        log += '\n';
    }
    void PrintNumber(int32_t value) override {
        Count();
        Record('n', value);
    }
    void InputLine(char (&buffer)[InputBufferSize]) override {
        Count();
        std::string line = Next();
        if (line.size() > MaxInputLength) line.resize(MaxInputLength);
        std::memcpy(buffer, line.c_str(), line.size() + 1);
        log += "i\n";
    }
    int32_t ReadKey() override {
        Count();
        // Key codes of every size: the bytes of a line read as one number.
        uint32_t code = 0;
        for (const char c : Next()) code = code * 251U + static_cast<unsigned char>(c);
        log += "k\n";
        return static_cast<int32_t>(code);
    }
    void Sound(int32_t value) override {
        Count();
        Record('s', value);
    }
    void Vibrate(int32_t value) override {
        Count();
        Record('v', value);
    }
    void Wait(int32_t value) override {
        Count();
        Record('w', value);
    }
    void BeforeStatement() override {
        // CurrentLine names a stored line while the statement runs.
        Require(core_.Run.CurrentLine >= 0 && core_.Run.CurrentLine <= SentinelLine);
        Require(core_.Store.Slots[core_.Run.CurrentLine] != nullptr);
        if (!quiet_) Record('b', core_.Run.CurrentLine);
    }

    std::string log;

private:
    void Count() {
        if (++calls_ == stopAt_ && stopRequest_ != nullptr) *stopRequest_ = 1;
    }
    void Record(char what, int32_t value) {
        log += what;
        log += std::to_string(value);
        log += '\n';
    }
    std::string Next() {
        if (lines_.empty()) return {};
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

    std::deque<std::string> lines_;
    const CoreState& core_;
    bool quiet_;
    volatile std::sig_atomic_t* stopRequest_ = nullptr;
    int stopAt_ = 0;
    int calls_ = 0;
};

// The heap bytes a core holds: its stored texts, and the run cache's pool of
// compiled code.
std::size_t HeldBytes(const CoreState& core) {
    std::size_t bytes = 0;
    ForEachLine(core, [&](int32_t, const char* text) { bytes += std::strlen(text) + 1; });
    bytes += core.Code.Capacity * sizeof(Instruction);
    return bytes;
}

// Everything a run leaves behind that the program can observe.
std::string Observable(const CoreState& core) {
    std::string state = std::to_string(static_cast<int>(core.Run.Stop)) + " " + std::to_string(core.RandomState) + " " +
                        std::to_string(core.Run.GosubTop) + " " + std::to_string(core.Run.CurrentLine) + "\n";
    if (core.Run.Stop == RunEnd::LineOutOfRange) state += "target " + std::to_string(core.Run.StopTarget) + "\n";
    // The lines run (every run here has a budget), and what the last one left
    // in LineBuffer.
    state += "steps " + std::to_string(core.Run.Steps) + "\n";
    state.append(core.LineBuffer, core.StatementLength + 1);
    state += "\n";
    for (std::size_t v = 0; v < VariableCount; ++v) {
        state += std::to_string(core.Run.Variables[v]) + " " + std::to_string(core.Run.ForLimit[v]) + " " +
                 std::to_string(core.Run.ForLine[v]) + "\n";
    }
    ForEachLine(core, [&](int32_t line, const char* text) { state += std::to_string(line) + " " + text + "\n"; });
    return state;
}

}  // namespace

void PrepareAndRun(const uint8_t* data, std::size_t size) {
    // Two cores: one runs with the run cache, one without it; both must do
    // exactly the same.
    static auto plainTables = std::make_unique<Tables>();
    static auto cachedTables = std::make_unique<Tables>();
    static auto cache = std::make_unique_for_overwrite<RunCache>();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the build's rules: odd for the handheld's reading
    // of line numbers and digits.
    const bool handheld = size > 0 && (data[0] & 1U) != 0;
    CoreRules rules = ConsoleRules();
    if (handheld) {
        rules.ReadLineNumber = ReadBase0LineNumber;
        rules.ConvertDigits = ConvertBase10Digits;
    }
    AccountingHeap::Reset();
    auto makeCore = [&](Tables& tables, RunCache* runCache) {
        CoreState core = MakeCoreState(AccountingHeap::With(rules), tables.View(runCache));
        PlaceSentinel(core);
        core.StepBudget = RunBudget;
        return core;
    };
    CoreState plain = makeCore(*plainTables, nullptr);
    CoreState cached = makeCore(*cachedTables, cache.get());
    // The fifth bit: the cached core runs the quiet loop in native code,
    // where the build has it.
    static NativeCode* const native = CreateNativeCode(console::platform::SystemCodeMemory());
    if (size > 0 && (data[0] & 16U) != 0) cached.Native = native;
    // The sixth bit: code is written once the quiet loop ran a few lines
    // (so a run goes over from the quiet loop to code as it gets hot, in any
    // place); without it, the first time a run reaches an entry.
    if (native != nullptr) SetNativePayLines(*native, size > 0 && (data[0] & 32U) != 0 ? 3 : 0);

    const std::size_t split = bytes.find("\n@@\n");
    const std::string program =
        bytes.substr(size > 0 ? 1 : 0, split == std::string::npos ? std::string::npos : split - 1);
    std::deque<std::string> typed;
    if (split != std::string::npos) {
        std::size_t start = split + 4;
        while (start < bytes.size()) {
            std::size_t end = bytes.find('\n', start);
            if (end == std::string::npos) end = bytes.size();
            typed.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
    }

    std::size_t start = 0;
    while (start < program.size()) {
        std::size_t end = program.find('\n', start);
        if (end == std::string::npos) end = program.size();
        const std::string line = program.substr(start, std::min(end - start, MaxLineLength));
        for (CoreState* core : {&plain, &cached}) {
            std::memcpy(core->LineBuffer, line.c_str(), line.size() + 1);
            StoreLine(*core);
        }
        start = end + 1;
    }
    Require(AccountingHeap::liveBytes == HeldBytes(plain) + HeldBytes(cached));

    // The second bit of the first byte: hosts that declare BeforeStatement
    // empty, which the cached run then never calls.
    const bool quiet = size > 0 && (data[0] & 2U) != 0;
    ScriptedHost plainHost(typed, plain, quiet);
    ScriptedHost cachedHost(std::move(typed), cached, quiet);
    // The third bit: a budget that runs out early, at a step that depends on
    // the input's length, so that it ends runs in the middle of loops.
    if (size > 0 && (data[0] & 4U) != 0) plain.StepBudget = cached.StepBudget = 1 + size % 61;
    // The fourth bit: the stop request is raised during the hosts' second
    // call, so that the runs stop at the line after it.
    volatile std::sig_atomic_t plainStop = 0;
    volatile std::sig_atomic_t cachedStop = 0;
    if (size > 0 && (data[0] & 8U) != 0) {
        plain.StopRequest = &plainStop;
        cached.StopRequest = &cachedStop;
        plainHost.StopDuringCall(&plainStop, 2);
        cachedHost.StopDuringCall(&cachedStop, 2);
    }
    // Twice: the second run meets the rewritten program and the for tables
    // and random state the first one left.
    for (int run = 0; run < 2; ++run) {
        plainStop = 0;
        cachedStop = 0;
        RunProgram(plain, plainHost);
        RunProgram(cached, cachedHost);
        for (const CoreState* core : {&plain, &cached}) {
            Require(core->Store.Slots[SentinelLine] == EndSentinel && std::strcmp(EndSentinel, "e") == 0);
            Require(core->Run.GosubTop >= 0 && core->Run.GosubTop <= GosubDepth);
        }
        // Preparation rewrites in place and never changes a text's length.
        Require(AccountingHeap::liveBytes == HeldBytes(plain) + HeldBytes(cached));
        Require(plainHost.log == cachedHost.log);
        Require(Observable(plain) == Observable(cached));
    }
    ClearProgram(plain);
    ClearProgram(cached);
    Require(AccountingHeap::live.empty());
    Require(plain.Store.Slots[SentinelLine] == EndSentinel);
}

}  // namespace marigold::fuzz
