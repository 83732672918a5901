// Running a program through a core with a run cache and through one without,
// and comparing everything a front end or a host could observe afterwards:
// the helpers of the equivalence suite and the native code suite.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CoreState.h"
#include "Host.h"
#include "Native.h"
#include "ProgramStore.h"
#include "RunCache.h"
#include "RunLoop.h"
#include "TestCore.h"

namespace marigold::test {

// The handheld build's number rules (strtol): compiled constants must follow
// whichever rule the state has.
using test::HandheldNumberRules;

// A digit converter unlike either build's: runs beyond 32 bits wrap instead
// of saturating.
inline int32_t WrappingDigits(const char* digits, const char** end) {
    uint32_t value = 0;
    const char* p = digits;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10U + static_cast<uint32_t>(*p - '0');
    *end = p;
    return static_cast<int32_t>(value);
}

inline CoreRules WrappingRules() {
    CoreRules rules = ConsoleRules();
    rules.ConvertDigits = WrappingDigits;
    return rules;
}

// One core with its own tables; with or without a run cache.
using Core = test::TestCore;

// Answers input and key from a script and writes down every call, with the
// line and a digest of the variables the host could see at that moment.
// A quiet one declares BeforeStatement empty (and its BeforeStatement is).
class StateDigestHost final : public Host {
public:
    StateDigestHost(const CoreState& core, std::vector<std::string> inputs, std::vector<int32_t> keys, bool quiet)
        : Host(quiet), core_(core), inputs_(std::move(inputs)), keys_(std::move(keys)), quiet_(quiet) {}

    // Raises `request` during the host's `count`-th call (0: never), as an
    // interrupt would; the run must stop at the next line.
    void StopDuringCall(volatile std::sig_atomic_t* request, int count) {
        stopRequest_ = request;
        stopAt_ = count;
    }

    void PrintText(const char* text) override { Log("text", text); }
    void PrintNumber(int32_t value) override { Log("number", std::to_string(value)); }
    void InputLine(char (&inputBuffer)[InputBufferSize]) override {
        const std::string& text = inputs_[nextInput_++ % inputs_.size()];
        std::snprintf(inputBuffer, sizeof inputBuffer, "%s", text.c_str());
        Log("input", text);
    }
    int32_t ReadKey() override {
        const int32_t key = keys_[nextKey_++ % keys_.size()];
        Log("key", std::to_string(key));
        return key;
    }
    void Sound(int32_t value) override { Log("sound", std::to_string(value)); }
    void Vibrate(int32_t value) override { Log("vibrate", std::to_string(value)); }
    void Wait(int32_t value) override { Log("wait", std::to_string(value)); }
    void BeforeStatement() override {
        if (!quiet_) Log("before", "");
    }

    const std::string& Calls() const { return log_; }

private:
    void Log(const char* what, const std::string& detail) {
        if (++calls_ == stopAt_ && stopRequest_ != nullptr) *stopRequest_ = 1;
        // The variables the generated programs use; the rest are compared after the run.
        uint32_t digest = 2166136261U;
        for (const char v : std::string_view("abcijnpstxyedfghkmoq")) {
            digest = (digest ^ static_cast<uint32_t>(core_.Run.Variables[static_cast<unsigned char>(v)])) * 16777619U;
        }
        log_ += what;
        log_ += ' ';
        log_ += detail;
        log_ += " @" + std::to_string(core_.Run.CurrentLine) + " v" + std::to_string(digest) + " g" +
                std::to_string(core_.Run.GosubTop) + '\n';
    }

    const CoreState& core_;
    std::vector<std::string> inputs_;
    std::vector<int32_t> keys_;
    std::size_t nextInput_ = 0;
    std::size_t nextKey_ = 0;
    std::string log_;
    bool quiet_;
    volatile std::sig_atomic_t* stopRequest_ = nullptr;
    int stopAt_ = 0;
    int calls_ = 0;
};

// Everything observable after a run, as text, so that a difference shows where it is.
inline std::string Observe(const Core& core, const StateDigestHost& host) {
    const CoreState& s = core.core;
    std::ostringstream out;
    out << "stop " << static_cast<int>(s.Run.Stop);
    if (s.Run.Stop == RunEnd::LineOutOfRange) out << " target " << s.Run.StopTarget;
    out << "\nline " << s.Run.CurrentLine;
    // (Native code counts no lines in a run without a budget.)
    if (s.StepBudget != 0) out << "\nsteps " << s.Run.Steps;
    out << "\nrandom " << s.RandomState << "\ngosub " << s.Run.GosubTop << ':';
    for (int32_t i = 0; i < s.Run.GosubTop; ++i) out << ' ' << s.Run.GosubStack[i];
    out << "\nvariables";
    for (std::size_t v = 0; v < VariableCount; ++v) {
        if (s.Run.Variables[v] != 0 || s.Run.ForLimit[v] != 0 || s.Run.ForLine[v] != 0) {
            out << ' ' << v << '=' << s.Run.Variables[v] << '/' << s.Run.ForLimit[v] << '/' << s.Run.ForLine[v];
        }
    }
    out << "\nlinebuffer " << s.StatementLength << ' ' << s.LastChar << " [";
    out.write(s.LineBuffer, static_cast<std::streamsize>(s.StatementLength + 1));
    out << "]\ninput [" << s.InputBuffer << "]\nstore\n";
    for (int32_t line = 0; line < SlotCount; ++line) {
        if (const char* text = SlotText(s, line)) out << line << ' ' << text << '\n';
    }
    out << "calls\n" << host.Calls();
    return out.str();
}

inline const std::vector<std::string> Inputs = {"12", "-3", "x+1", "1 + 2", "", "a*b", "(7", "2<>3", "99999999999"};
inline const std::vector<int32_t> Keys = {65, -1, 0, 2147483647, 13};

// The first line where two observations differ, with the line before it;
// empty when they are equal. (A full diff of long call logs is too costly.)
inline std::string FirstDifference(const std::string& plain, const std::string& cached) {
    if (plain == cached) return {};
    std::istringstream a(plain);
    std::istringstream b(cached);
    std::string lineA;
    std::string lineB;
    std::string before;
    for (int n = 1;; ++n) {
        const bool moreA = static_cast<bool>(std::getline(a, lineA));
        const bool moreB = static_cast<bool>(std::getline(b, lineB));
        if (!moreA) lineA = "(end)";
        if (!moreB) lineB = "(end)";
        if (lineA != lineB || (!moreA && !moreB)) {
            return "observation line " + std::to_string(n) + " after [" + before + "]\n  plain:  " + lineA +
                   "\n  cached: " + lineB;
        }
        before = lineA;
    }
}

inline std::string Listing(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    return text;
}

// Runs `lines` in both cores, four times: twice as stored (the second run
// finds the rewritten texts and, in the cached core, decoded statements), and
// twice after `change` was stored, the last time with hosts that declare
// BeforeStatement empty. Compares after every run.
// `inspect`, if given, sees the cached core after the last run.
struct RunMode {
    bool AlwaysQuiet = false;  // every run with hosts that declare BeforeStatement empty
    int StopAtCall = 0;        // the hosts raise the stop request during this call of theirs; 0: never
    bool Unbounded = false;    // no step budget at all (the program must end by itself)
    uint32_t PayLines = 0;     // the cached core's compiled code: written once this hot (SetNativePayLines)
    // The cached core's runs pause every so many lines (CoreState::PauseLines)
    // and go on (ContinueProgram) until they end; 0: they never pause.
    uint64_t PauseLines = 0;
    // The cached core's run, stopped by its host (StopAtCall), goes on
    // (ContinueProgram) as if it had not stopped; the plain core's never stops.
    bool GoOnAfterStop = false;
};

inline void ExpectSameRuns(const CoreRules& rules, const std::vector<std::string>& lines, const std::string& change,
                           uint64_t budget, const std::function<void(const Core&)>& inspect = {}, RunMode mode = {}) {
    if (budget == 0 && !mode.Unbounded) budget = 100000;  // a fault in one loop must not make the test run forever
    Core plain(rules, false);
    Core cached(rules, true);
    if (cached.core.Native != nullptr) SetNativePayLines(*cached.core.Native, mode.PayLines);
    for (Core* core : {&plain, &cached}) {
        core->core.StepBudget = budget;
        core->core.PauseLines = core == &cached ? mode.PauseLines : 0;
        for (const std::string& line : lines) core->Store(line);
    }
    for (int run = 0; run < 4; ++run) {
        if (run == 2) {
            plain.Store(change);
            cached.Store(change);
        }
        const bool quiet = run == 3 || mode.AlwaysQuiet;
        StateDigestHost plainHost(plain.core, Inputs, Keys, quiet);
        StateDigestHost cachedHost(cached.core, Inputs, Keys, quiet);
        volatile std::sig_atomic_t plainStop = 0;
        volatile std::sig_atomic_t cachedStop = 0;
        plain.core.StopRequest = &plainStop;
        cached.core.StopRequest = &cachedStop;
        plainHost.StopDuringCall(&plainStop, mode.GoOnAfterStop ? 0 : mode.StopAtCall);
        cachedHost.StopDuringCall(&cachedStop, mode.StopAtCall);
        RunProgram(plain.core, plainHost);
        RunEnd end = RunProgram(cached.core, cachedHost);
        while (end == RunEnd::Paused || (mode.GoOnAfterStop && end == RunEnd::Interrupted)) {
            cachedStop = 0;
            end = ContinueProgram(cached.core, cachedHost);
        }
        const std::string difference = FirstDifference(Observe(plain, plainHost), Observe(cached, cachedHost));
        plain.core.StopRequest = nullptr;
        cached.core.StopRequest = nullptr;
        ASSERT_TRUE(difference.empty()) << difference << "\nin run " << run << " of\n"
                                        << Listing(lines) << "then stored: " << change;
    }
    if (inspect) inspect(cached);
}

// The quiet loop's entry for stored line `slot`.
inline const FastStatement& QuietEntry(const RunCache& cache, int32_t slot) {
    return cache.Quiet.Fast[cache.Quiet.NextIndex[slot]];
}

}  // namespace marigold::test
