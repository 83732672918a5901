// The run cache must be invisible: every program runs through a state with a
// run cache and through one without (the plain loop that prepares and parses
// every line afresh), and everything a front end or a host could observe is
// compared afterwards: the host calls in order (with the line and the
// variables each one saw), the run state, the random state, the stored texts
// and the prepared statement left in LineBuffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Compile.h"
#include "CoreState.h"
#include "Evaluator.h"
#include "Native.h"
#include "ProgramStore.h"
#include "RunCache.h"
#include "RunLoop.h"
#include "TestCore.h"

namespace marigold {
namespace {

// The handheld build's number rules (strtol): compiled constants must follow
// whichever rule the state has.
using test::HandheldNumberRules;

// A digit converter unlike either build's: runs beyond 32 bits wrap instead
// of saturating.
int32_t WrappingDigits(const char* digits, const char** end) {
    uint32_t value = 0;
    const char* p = digits;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10U + static_cast<uint32_t>(*p - '0');
    *end = p;
    return static_cast<int32_t>(value);
}

CoreRules WrappingRules() {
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
        for (const char v : std::string_view("abcijnpstxye")) {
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
std::string Observe(const Core& core, const StateDigestHost& host) {
    const CoreState& s = core.core;
    std::ostringstream out;
    out << "stop " << static_cast<int>(s.Run.Stop);
    if (s.Run.Stop == RunEnd::LineOutOfRange) out << " target " << s.Run.StopTarget;
    out << "\nline " << s.Run.CurrentLine << "\nrandom " << s.RandomState << "\ngosub " << s.Run.GosubTop << ':';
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

// Random programs from the statement forms, malformed ones included.
class ProgramGenerator {
public:
    explicit ProgramGenerator(uint32_t seed) : random_(seed) {}

    std::vector<std::string> Program() {
        std::vector<std::string> lines;
        const int count = Pick(1, 14);
        const int span = Pick(0, 3) == 0 ? 400 : 30;
        for (int i = 0; i < count; ++i) {
            lines.push_back(std::to_string(Pick(0, span)) + ' ' + Statement(span));
        }
        if (Pick(0, 3) == 0) lines.push_back(std::to_string(Pick(0, 9998)) + ' ' + Statement(span));
        return lines;
    }

    std::string Statement(int span) {
        switch (Pick(0, 31)) {
        case 0:
        case 1:
        case 2: return Var() + Blank() + "=" + Blank() + Expr(3);
        case 3: return Var() + "=" + Blank() + "rnd(" + Expr(2) + ")";
        case 4: return Var() + "=-n*" + Expr(1);
        case 5:
        case 6: return "for " + Var() + Blank() + "=" + Expr(2) + Blank() + "to" + Blank() + Expr(2);
        case 7:
        case 8: return "next" + Blank() + (Pick(0, 5) == 0 ? "" : Var()) + Blank();
        case 9: return "goto " + Target(span);
        case 10: return (Pick(0, 3) == 0 ? "go sub " : "gosub ") + Target(span);
        case 11: return "return" + Blank();
        case 12:
        case 13: return "if " + Expr(3) + Blank() + "then " + Target(span);
        case 14: return "if " + Expr(2) + " then print 1";
        case 15: return "print " + Expr(3);
        case 16: return "print " + Text();
        case 17: return "input" + Blank() + (Pick(0, 3) == 0 ? "" : Var());
        case 18: return "key" + Blank() + (Pick(0, 3) == 0 ? "" : Var());
        case 19: return "rem " + Expr(2) + Text();
        case 20: return "' " + Expr(2);
        case 21: return Pick(0, 1) ? "end" : "exit";
        case 22: return "sound " + Expr(2);
        case 23: return "vibrate " + Expr(2);
        case 24: return "wait " + Expr(2);
        case 25: return "plot " + Expr(2);
        case 26: return "e=" + Expr(1);
        case 27: return Pick(0, 1) ? "for " + Var() + "=" + Expr(1) : "if " + Expr(1);
        case 28: return Noise();
        case 29: return "print " + Expr(2) + " '" + Text();
        case 30: return "x" + Blank() + Pair() + Blank() + "y" + Blank() + Pair() + Expr(1);
        default: return Pick(0, 1) ? "for i=1 to 3" : "next i";
        }
    }

    std::string Expr(int depth) {
        if (depth <= 0 || Pick(0, 2) == 0) return Factor(depth);
        static const char* const Operators[] = {"=", "#",  "<",  ">",  "$",   "!", "+", "-", "*",
                                                "/", "<>", "<=", ">=", "< >", "+", "-", "*", "/"};
        return Factor(depth) + Blank() + Operators[Pick(0, 17)] + Blank() + Expr(depth - 1);
    }

    std::string Factor(int depth) {
        switch (Pick(0, 10)) {
        case 0:
        case 1:
        case 2: return Number();
        case 3:
        case 4:
        case 5: return Var();
        case 6: return "-" + Blank() + Factor(depth - 1);
        case 7: return "(" + Expr(depth - 1) + (Pick(0, 4) == 0 ? "]" : Pick(0, 6) == 0 ? "" : ")");
        case 8: return std::string(1, "*)@t "[Pick(0, 4)]);
        case 9: {
            // The remainder idiom the compiler runs as one step; now and then
            // with a part that does not fit it.
            const std::string v = Var();
            const std::string x = Pick(0, 1) ? Var() : Number();
            return "(" + v + "-(" + (Pick(0, 5) == 0 ? Var() : v) + "/" + x + ")*" + (Pick(0, 5) == 0 ? Var() : x) +
                   ")";
        }
        default: return Var() + Number();
        }
    }

    std::string Number() {
        switch (Pick(0, 7)) {
        case 0: return "0";
        case 1: return "007";
        case 2: return std::to_string(Pick(0, 70000));
        case 3: return Pick(0, 1) ? "2147483647" : "99999999999";
        case 4: return "32767";
        default: return std::to_string(Pick(0, 12));
        }
    }

    // Loops as programs write them, and what can go wrong in them: nested
    // for/next whose variable the body changes, next without its for,
    // gosub/return inside loops, jumps into a loop's body, compare-and-branch
    // ifs, computed targets, and targets on empty line numbers (the lines
    // have gaps).
    std::vector<std::string> LoopProgram() {
        std::vector<std::string> lines;
        const int count = Pick(3, 12);
        int number = Pick(1, 3);
        lastLine_ = number + 6 * count;
        for (int i = 0; i < count; ++i) {
            if (Pick(0, 5) == 0) {
                // An add followed by a goto, the while loop's back edge.
                lines.push_back(std::to_string(number) + ' ' + LoopVar() + "=" + LoopVar() + "+1");
                number += Pick(1, 3);
                lines.push_back(std::to_string(number) + " goto " + LoopTarget());
            } else {
                lines.push_back(std::to_string(number) + ' ' + LoopStatement());
            }
            number += Pick(1, 3);
        }
        return lines;
    }

    std::string LoopStatement() {
        switch (Pick(0, 25)) {
        case 0:
        case 1: return "for " + LoopVar() + "=" + Small() + " to " + (Pick(0, 2) == 0 ? LoopVar() : Small());
        case 2:
        case 3: return "next " + LoopVar();
        case 4: return LoopVar() + "=" + LoopVar() + (Pick(0, 1) ? "+" : "-") + Small();
        case 5: return LoopVar() + "=" + Expr(2);
        case 6: return "if " + LoopVar() + "*" + LoopVar() + ">" + LoopVar() + " then " + LoopTarget();
        case 7:
            return "if " + LoopVar() + "-(" + LoopVar() + "/" + LoopVar() + ")*" + LoopVar() + "=0 then " +
                   LoopTarget();
        case 8: return "if " + Expr(2) + Pair() + Expr(2) + " then " + LoopTarget();
        case 9: return "if " + Small() + "<" + LoopVar() + "*2 then " + LoopTarget();
        case 10: return "if " + LoopVar() + " then " + LoopTarget();
        case 11: return "goto " + LoopTarget();
        case 12: return "gosub " + LoopTarget();
        case 13: return "return";
        case 14: return "print " + LoopVar();
        case 15: return "rem " + Expr(1);
        case 16: return LoopVar() + "=" + LoopVar() + "+" + LoopVar();
        case 17: {
            // An operation on two variables compared with a constant.
            static const char* const Operators[] = {"+", "-", "*", "/", "=", "<"};
            return "if " + LoopVar() + Operators[Pick(0, 5)] + LoopVar() + Pair() + Small() + " then " + LoopTarget();
        }
        case 18: return LoopVar() + "=" + (Pick(0, 1) ? "2147483647" : "-2147483647-" + Small());  // sums wrap
        case 19: return "if " + LoopVar() + Pair() + Small() + " then " + LoopTarget();
        // An operation on a variable and a constant, divisions by powers of
        // two of both signs among them, on negative values and the smallest.
        case 20: return LoopVar() + "=" + LoopVar() + "/" + Divisor();
        case 21: {
            const std::string v = LoopVar();
            const std::string d = Divisor();
            return LoopVar() + "=" + v + "-(" + v + "/" + d + ")*" + d;
        }
        case 22: return LoopVar() + "=" + LoopVar() + (Pick(0, 1) ? "*" : "-") + Divisor();
        case 23: {
            const std::string v = LoopVar();
            const std::string d = Divisor();
            return "if " + v + "-(" + v + "/" + d + ")*" + d + Pair() + (Pick(0, 1) ? "-" : "") + Small() + " then " +
                   LoopTarget();
        }
        case 24: return "if " + Small() + Pair() + LoopVar() + " then " + LoopTarget();
        default: {
            static const char* const Values[] = {"-2147483647-1", "-1", "-7", "-1073741825", "-70001", "2147483647"};
            return LoopVar() + "=" + Values[Pick(0, 5)];
        }
        }
    }

    // Powers of two of both signs, the largest and the smallest, and divisors
    // the shifts must not take.
    std::string Divisor() {
        static const char* const Divisors[] = {
            "1", "-1", "2",  "-2", "8",    "-8", "16", "1024", "1073741824", "-1073741824", "(-2147483647-1)",
            "0", "3",  "-3", "6",  "10007"};
        return Divisors[Pick(0, 15)];
    }

    std::string LoopVar() { return std::string(1, "ijcns"[Pick(0, 4)]); }
    std::string Small() { return std::to_string(Pick(0, 6)); }

    std::string LoopTarget() {
        switch (Pick(0, 11)) {
        case 0: return "0";
        case 1: return Pick(0, 1) ? "-1" : "10000";
        case 2: return LoopVar() + "+" + Small();
        case 3: return "9999";
        default: return std::to_string(Pick(1, lastLine_ + 2));
        }
    }

    std::string Var() { return std::string(1, "abcijnstxy"[Pick(0, 9)]); }

    std::string Target(int span) {
        switch (Pick(0, 9)) {
        case 0: return "0";
        case 1: return Pick(0, 1) ? "-1" : "10000";
        case 2: return Expr(2);
        case 3: return "9999";
        default: return std::to_string(Pick(1, span));
        }
    }

    std::string Text() {
        static const char* const Texts[] = {"\"hello\"", "\"a  b\tc\"", "\"open", "\"\"", "\"x<>y\" x<>y", "\"q\"rest"};
        return Texts[Pick(0, 5)];
    }

    std::string Pair() {
        static const char* const Pairs[] = {"<>", "<=", ">=", "<>=", "< >", "<", "="};
        return Pairs[Pick(0, 6)];
    }

    std::string Noise() {
        static const char Alphabet[] = "abefgiknprsvw=<>$!#+-*/()\"' \t0123456789toth";
        std::string text;
        const int length = Pick(0, 12);
        for (int i = 0; i < length; ++i) text += Alphabet[Pick(0, static_cast<int>(sizeof Alphabet) - 2)];
        return text;
    }

    std::string Blank() {
        switch (Pick(0, 7)) {
        case 0: return " ";
        case 1: return "\t";
        case 2: return "  ";
        default: return "";
        }
    }

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

private:
    std::mt19937 random_;
    int lastLine_ = 30;
};

const std::vector<std::string> Inputs = {"12", "-3", "x+1", "1 + 2", "", "a*b", "(7", "2<>3", "99999999999"};
const std::vector<int32_t> Keys = {65, -1, 0, 2147483647, 13};

// The first line where two observations differ, with the line before it;
// empty when they are equal. (A full diff of long call logs is too costly.)
std::string FirstDifference(const std::string& plain, const std::string& cached) {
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

std::string Listing(const std::vector<std::string>& lines) {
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
};

void ExpectSameRuns(const CoreRules& rules, const std::vector<std::string>& lines, const std::string& change,
                    uint64_t budget, const std::function<void(const Core&)>& inspect = {}, RunMode mode = {}) {
    if (budget == 0 && !mode.Unbounded) budget = 100000;  // a fault in one loop must not make the test run forever
    Core plain(rules, false);
    Core cached(rules, true);
    for (Core* core : {&plain, &cached}) {
        core->core.StepBudget = budget;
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
        plainHost.StopDuringCall(&plainStop, mode.StopAtCall);
        cachedHost.StopDuringCall(&cachedStop, mode.StopAtCall);
        RunProgram(plain.core, plainHost);
        RunProgram(cached.core, cachedHost);
        const std::string difference = FirstDifference(Observe(plain, plainHost), Observe(cached, cachedHost));
        plain.core.StopRequest = nullptr;
        cached.core.StopRequest = nullptr;
        ASSERT_TRUE(difference.empty()) << difference << "\nin run " << run << " of\n"
                                        << Listing(lines) << "then stored: " << change;
    }
    if (inspect) inspect(cached);
}

TEST(FastPathEquivalence, GeneratedProgramsBehaveAlike) {
    ProgramGenerator generator(20261213);
    for (int i = 0; i < 1500; ++i) {
        const std::vector<std::string> lines = generator.Program();
        const std::string change = std::to_string(generator.Pick(0, 30)) + ' ' + generator.Statement(30);
        ExpectSameRuns(ConsoleRules(), lines, change, 400);
        if (HasFatalFailure()) return;
    }
}

TEST(FastPathEquivalence, GeneratedProgramsBehaveAlikeUnderOtherNumberRules) {
    ProgramGenerator generator(7);
    for (int i = 0; i < 400; ++i) {
        const std::vector<std::string> lines = generator.Program();
        const std::string change = std::to_string(generator.Pick(0, 30)) + ' ' + generator.Statement(30);
        ExpectSameRuns(i % 2 == 0 ? HandheldNumberRules() : WrappingRules(), lines, change, 400);
        if (HasFatalFailure()) return;
    }
}

// Loop-shaped programs run by quiet hosts (the cached loop's own path for
// them), with budgets that run out in the middle of loops and stop requests
// raised during a host call.
TEST(FastPathEquivalence, GeneratedLoopsBehaveAlike) {
    ProgramGenerator generator(1213);
    for (int i = 0; i < 1500; ++i) {
        const std::vector<std::string> lines = generator.LoopProgram();
        const std::string change = std::to_string(generator.Pick(0, 30)) + ' ' + generator.LoopStatement();
        const auto budget = static_cast<uint64_t>(generator.Pick(1, 600));
        RunMode mode;
        mode.AlwaysQuiet = generator.Pick(0, 3) != 0;
        mode.StopAtCall = generator.Pick(0, 1) == 0 ? 0 : generator.Pick(1, 3);
        ExpectSameRuns(i % 3 == 0 ? HandheldNumberRules() : ConsoleRules(), lines, change, budget, {}, mode);
        if (HasFatalFailure()) return;
    }
}

// Programs chosen for what the generator rarely reaches.
TEST(FastPathEquivalence, ChosenProgramsBehaveAlike) {
    std::string chain = "y=";  // long, but flat: compiled
    for (int i = 0; i < 300; ++i) chain += "a+2-";
    chain += "b";
    struct Case {
        const char* Name;
        std::vector<std::string> Lines;
        std::string Change;
        uint64_t Budget;
    };
    const std::vector<Case> cases = {
        {"loop with far-apart lines",
         {"100 n=30", "1000 for j=1 to n", "2000 s=0", "3000 for i=1 to 10", "4000 s=s+i*2-1", "5000 next i",
          "6000 next j", "7000 print s", "8000 print j"},
         "5000 next j",
         0},
        {"gosub to the deepest entry and past it", {"1 gosub 1"}, "1 gosub 2", 0},
        {"return without gosub", {"5 return"}, "5 print 1", 0},
        {"jumps out of range", {"1 goto 10000", "2 gosub -1"}, "1 if 1 then 12345", 0},
        {"next without for reads earlier limits", {"1 a=1", "2 next a", "3 print a"}, "1 for a=1 to 5", 50},
        {"for without to and if without th", {"1 for i=7", "2 if 1", "3 print i"}, "2 if 0", 0},
        {"rewrite only on lines that run", {"1 goto 3", "2 x=1<>2", "3 y=1<=2", "4 print \"<>\" x<>y"}, "1 z=3>=4", 0},
        {"text print keeps blanks, loses the last character",
         {"1 print \"a  b\"", "2 print \"open", "3 print \"\""},
         "3 print \"x\"  ",
         0},
        {"input and key", {"1 input a", "2 key b", "3 input", "4 key", "5 print a+b+t+y"}, "2 key", 0},
        {"random forms", {"1 x=rnd(6)", "2 y=rnd(0)", "3 z=-n*2", "4 w=rnd(-5)", "5 goto 1"}, "4 w=rnd(40000)", 100},
        {"long flat expression", {"1 a=3", "2 b=4", "3 " + chain, "4 print y"}, "4 print -y", 0},
        {"empty and blank statements", {"1 ", "2 \t ", "3 p", "4 g", "5 r", "6 f", "7 i"}, "1 print 2", 30},
        {"statement after then", {"1 p=4", "2 if 1 then print 9", "3 end", "4 print 4"}, "1 p=0", 0},
        {"sentinel only", {}, "9998 print 1", 0},
        {"interrupted by the budget at an empty slot", {"1 goto 50", "60 goto 1"}, "50 end", 7},
        {"remainders by every sign, by 0 and by -1, of the smallest value too",
         {"1 a=-2147483647-1", "2 for b=-3 to 3", "3 print a-(a/b)*b", "4 if a-(a/b)*b=0 then 6", "5 print b",
          "6 print a-(a/-1)*-1+(a-(a/0)*0)", "7 print a-(b/a)*a", "8 print a-(a/b)*a", "9 print a-(a/7)*7",
          "10 print a-(a/7)*6", "11 next b", "12 a=a+1000000007", "13 if a<0 then 2"},
         "1 a=2147483647",
         0},
        {"a for whose variable has no name (its place is cut for the to)",
         {"1 for to 5", "2 j=j+1", "3 if j<9 then 1", "4 k=k+j"},
         "4 k=k-j",
         0},
        {"sums of two variables wrap, compared after an operation",
         {"1 c=2147483640", "2 i=3", "3 c=c+i", "4 i=i+i", "5 if c-i<0 then 3", "6 if i*i>c then 8", "7 goto 3",
          "8 if c+c=-2 then 10", "9 print c", "10 print i"},
         "2 i=2147483647",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ExpectSameRuns(ConsoleRules(), c.Lines, c.Change, c.Budget);
    }
}

// Every budget from one line to past the end, with hosts that leave the
// lines to the quiet loop (and to its native code, where the build has it):
// each budget ends the run at another line, so inside every loop, after
// every kind of line, and between any two lines that a jump or a fall
// through joins. Also statements that decline (a next without its for, a
// return without a gosub, a full gosub stack, computed jumps to lines that
// are not there) at every point.
TEST(FastPathEquivalence, BudgetsEndingAtEveryLineBehaveAlike) {
    struct Case {
        const char* Name;
        std::vector<std::string> Lines;
        uint64_t Longest;  // budgets 1 to this (past the program's end)
        uint64_t Stride;
        bool Ends = true;  // by itself, so that it can run with no budget too
    };
    const std::vector<Case> cases = {
        {"nested for loops",
         {"1 n=2", "2 for j=1 to n", "3 s=0", "4 for i=1 to 12", "5 s=s+i*2-1", "6 next i", "7 next j", "8 print s",
          "9 print j"},
         80,
         1},
        {"gosub in a loop",
         {"1 n=2", "2 c=0", "3 for j=1 to n", "4 for i=1 to 9", "5 gosub 20", "6 next i", "7 c=c-(c/13)*13", "8 next j",
          "9 print c", "10 end", "20 c=c+i", "21 return"},
         100,
         1},
        {"trial division",
         {"1 n=2", "2 for r=1 to n", "3 c=0", "4 for i=2 to 20", "5 j=2", "6 if j*j>i then 10",
          "7 if i-(i/j)*j=0 then 11", "8 j=j+1", "9 goto 6", "10 c=c+1", "11 next i", "12 next r", "13 print c"},
         220,
         1},
        {"two loops of one variable, each going back to its own for",
         {"1 for i=1 to 2", "2 k=k+i", "3 next i", "4 for i=5 to 6", "5 k=k*2", "6 next i", "7 if k<1000 then 1",
          "8 print k"},
         120,
         1},
        {"statements that decline",
         {"1 i=i+1", "2 gosub 20", "3 if i<3 then 1", "4 next z", "5 goto 30+i*0", "6 print i", "20 return",
          "30 gosub 40+i", "31 goto 50", "40 i=i-1", "41 return", "50 goto 7*i", "51 print i", "60 return"},
         60,
         1,
         false},
        {"a gosub stack filled to the end",
         {"1 d=d+1", "2 if d>2000 then 5", "3 gosub 1", "4 print d", "5 return"},
         2100,
         7},
        {"a loop with branches inside, and jumps into its body from outside",
         {"1 for i=1 to 9", "2 k=i-(i/4)*4", "3 if k=1 then 6", "4 s=s+k", "5 goto 8", "6 if s>10 then 8", "7 s=s-1",
          "8 next i", "9 t=t+1", "10 if t<3 then 4", "11 for i=1 to 3", "12 next i", "13 print s+i"},
         140,
         1},
        {"a loop whose body runs a for of its variable elsewhere",
         {"1 for i=1 to 4", "2 s=s+i", "3 if s=6 then 5", "4 gosub 20", "5 next i", "6 print s", "7 end",
          "20 for i=7 to 8", "21 s=s+100", "22 return"},
         90,
         1},
        {"subroutines that leave by a goto into another's return, and by their own",
         {"1 for i=1 to 6", "2 gosub 20", "3 next i", "4 print s", "5 end", "20 s=s+i", "21 if i=3 then 30",
          "22 gosub 40", "23 return", "30 s=s+100", "31 return", "40 s=s*2", "41 if s>50 then 23", "42 return"},
         140,
         1},
        {"a subroutine that gosubs itself from within",
         {"1 gosub 10", "2 print s", "3 end", "10 s=s+1", "20 if s>5 then 50", "30 gosub 10", "40 s=s+10", "50 return"},
         80,
         1},
        {"loops within loops within loops, the innermost a goto",
         {"1 for a=1 to 3", "2 for b=1 to 3", "3 for c=1 to 3", "4 d=0", "5 d=d+1", "6 if d<c then 5", "7 s=s+d",
          "8 next c", "9 next b", "10 next a", "11 print s"},
         400,
         1},
        {"a loop whose variable stays in memory",
         {"1 for i=1 to 6", "2 a=a+b+c+d+e", "3 b=b+a+c+d+e", "4 c=c+a+b+d+e", "5 d=d+a+b+c+e", "6 e=e+a+b+c+d+1",
          "7 next i", "8 print a+b+c+d+e+i"},
         60,
         1},
        {"computed jumps and power-of-two divisions",
         {"1 a=-2147483647-1", "2 k=0", "3 b=a/4", "4 c=a-(a/8)*8", "5 d=a/-16", "6 e=a-(a/-2)*-2", "7 goto 10+k*10",
          "10 a=a+987654321", "11 k=k+1", "12 if k<3 then 3", "20 print b+c+d+e", "30 if a/2>0 then 40", "31 a=a-1",
          "32 goto 3", "40 print a"},
         160,
         1,
         false},
    };
    RunMode quiet;
    quiet.AlwaysQuiet = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (uint64_t budget = 1; budget <= c.Longest; budget += c.Stride) {
            ExpectSameRuns(ConsoleRules(), c.Lines, "9000 rem", budget, {}, quiet);
            if (HasFatalFailure()) return;
        }
        // And with no budget, which runs need not count.
        if (!c.Ends) continue;
        RunMode unbounded = quiet;
        unbounded.Unbounded = true;
        ExpectSameRuns(ConsoleRules(), c.Lines, "9000 rem", 0, {}, unbounded);
    }
}

// Divisions and remainders by constants, powers of two of both signs among
// them, over dividends of both signs from the smallest value up.
TEST(FastPathEquivalence, DivisionsByConstantsBehaveAlike) {
    std::vector<std::string> lines = {"1 a=-2147483647-1"};
    const char* const divisors[] = {"1",          "-1",          "2", "-2", "4",  "-4", "1024",  "-1024",
                                    "1073741824", "-1073741824", "0", "3",  "-3", "7",  "10007", "(-2147483647-1)"};
    int line = 10;
    for (const char* d : divisors) {
        const std::string remainder = std::string("a-(a/") + d + ")*" + d;
        const std::string n = std::to_string(line);
        lines.push_back(n + "0 b=a/" + d);
        lines.push_back(n + "1 print b");
        lines.push_back(n + "2 c=" + remainder);
        lines.push_back(n + "3 print c");
        lines.push_back(n + "4 if " + remainder + "<0 then " + n + "6");
        lines.push_back(n + "5 print 0");
        ++line;
    }
    lines.push_back("900 if a=2147483647 then 910");
    lines.push_back("901 a=a+268435455");
    lines.push_back("902 if a<2147483647-268435455 then 100");
    lines.push_back("903 a=2147483647");
    lines.push_back("904 goto 100");
    lines.push_back("910 print a");
    ExpectSameRuns(ConsoleRules(), lines, "1 a=-7", 0, {}, RunMode{.AlwaysQuiet = true});
}

// An assignment that the quiet loop runs together with the goto after it:
// every budget, so that one ends between the two lines, and jumps that land
// on the goto itself.
TEST(FastPathEquivalence, BudgetsEndingInsideAnAssignmentAndItsGotoBehaveAlike) {
    const std::vector<std::string> lines = {"1 i=i+1",         "2 goto 6",        "3 print i", "6 n=n+2",
                                            "7 if n<9 then 2", "8 if i<3 then 1", "9 print n"};
    for (uint64_t budget = 1; budget <= 40; ++budget) {
        SCOPED_TRACE(budget);
        ExpectSameRuns(ConsoleRules(), lines, "3 goto 1", budget, {}, RunMode{.AlwaysQuiet = true});
        if (HasFatalFailure()) return;
    }
}

const Statement& CachedStatement(const Core& core, int32_t line) { return core.Cache()->Statements[line]; }

// Decoded, with every argument compiled: the cached run does not read the text again.
void ExpectCompiled(const Core& core, int32_t line, StatementKind kind) {
    EXPECT_EQ(CachedStatement(core, line).Kind, kind) << "line " << line;
    EXPECT_FALSE(CachedStatement(core, line).NeedsText) << "line " << line;
}
// Decoded, but left to the evaluator over the prepared text on every execution.
void ExpectLeftToText(const Core& core, int32_t line) {
    EXPECT_NE(CachedStatement(core, line).Kind, StatementKind::Undecoded) << "line " << line;
    EXPECT_TRUE(CachedStatement(core, line).NeedsText) << "line " << line;
}

TEST(FastPathEquivalence, ExpressionsBeyondTheCompiledLimitsFallBackToTheTextEvaluator) {
    // Too deep for the compiled form's operand stack: each "+(" waits for its right side.
    std::string deep = "3 x=";
    for (int i = 0; i < CompiledStackDepth + 10; ++i) deep += "(a*b)+(";
    deep += "1" + std::string(CompiledStackDepth + 10, ')');
    ExpectSameRuns(ConsoleRules(), {"1 a=3", "2 b=4", deep, "4 print x"}, "4 print x+1", 0, [](const Core& core) {
        ExpectLeftToText(core, 3);
        ExpectCompiled(core, 1, StatementKind::Assign);
    });
}

// Far more code than a pool of 65,536 instructions (the size the pool once
// had): every line is compiled all the same, since the pool is sized for the
// whole store when the cache is rebuilt.
TEST(FastPathEquivalence, EveryLineOfALongProgramIsCompiled) {
    constexpr int lineCount = 800;
    std::vector<std::string> lines;
    for (int line = 1; line <= lineCount; ++line) {
        std::string text = std::to_string(line) + " x=x";
        for (int i = 0; i < 100; ++i) {
            text += i % 3 == 0 ? '-' : '+';
            text += static_cast<char>('a' + (line + i) % 26);
        }
        lines.push_back(text);
    }
    lines.push_back("9000 print x");
    ExpectSameRuns(ConsoleRules(), lines, "9000 print x*2", 0, [](const Core& core) {
        ExpectCompiled(core, 1, StatementKind::Assign);
        ExpectCompiled(core, lineCount, StatementKind::Assign);
        EXPECT_GT(core.core.Code.Used, 65536U);
    });
}

// The most code per character: a chain of negations, read twice over by a
// for whose "to" comes before its first argument. The pool's bound per line
// must hold both readings.
TEST(FastPathEquivalence, TheDensestLineStillFitsItsBound) {
    const std::string negations(MaxLineLength - 6, '-');
    ExpectSameRuns(ConsoleRules(), {"1 fto" + negations + "a", "2 print o"}, "2 print o+1", 0, [](const Core& core) {
        ExpectCompiled(core, 1, StatementKind::For);
        EXPECT_GT(core.core.Code.Used, 2 * (MaxLineLength - 8));
    });
}

// Rules whose heap refuses blocks as large as a pool, though not program lines.
void* SmallBlocksOnly(std::size_t size) { return size > 4096 ? nullptr : std::malloc(size); }

// Without a pool every expression that needs code stays text, and the runs
// behave alike all the same.
TEST(FastPathEquivalence, WithoutRoomForThePoolCodeStaysText) {
    CoreRules rules = ConsoleRules();
    rules.Allocate = SmallBlocksOnly;
    rules.Release = std::free;
    std::vector<std::string> lines;
    for (int line = 1; line <= 300; ++line)
        lines.push_back(std::to_string(line) + " x=x*3+a*b-" + std::to_string(line));
    lines.push_back("400 y=x");
    ExpectSameRuns(rules, lines, "400 y=b", 0, [](const Core& core) {
        ExpectLeftToText(core, 1);
        ExpectCompiled(core, 400, StatementKind::Assign);  // a shape, no code
    });
}

// A host that declares BeforeStatement empty and raises the stop request
// when it prints, as Ctrl-C during output would.
class StoppingQuietHost final : public Host {
public:
    explicit StoppingQuietHost(volatile std::sig_atomic_t& stop) : Host(true), stop_(stop) {}
    void PrintText(const char*) override {}
    void PrintNumber(int32_t value) override {
        printed.push_back(value);
        stop_ = 1;
    }
    void InputLine(char (&inputBuffer)[InputBufferSize]) override { inputBuffer[0] = '\0'; }
    int32_t ReadKey() override { return 0; }
    void Sound(int32_t) override {}
    void Vibrate(int32_t) override {}
    void Wait(int32_t) override {}
    void BeforeStatement() override {}

    std::vector<int32_t> printed;

private:
    volatile std::sig_atomic_t& stop_;
};

// Without the per-line call the loop still stops at the next line when asked,
// and still counts every line against the budget, in both ways of running.
// The shapes of the workloads' hot lines get kinds of their own in the
// quiet loop, so the runs above compare those kinds with the plain loop.
// The quiet loop's entry for stored line `slot`.
const FastStatement& QuietEntry(const RunCache& cache, int32_t slot) {
    return cache.Quiet.Fast[cache.Quiet.NextIndex[slot]];
}

TEST(FastPathEquivalence, CommonShapesGetTheirOwnQuietKinds) {
    struct Case {
        const char* Line;
        FastKind Kind;
        std::vector<std::string> Others = {};  // stored too; without them, "20 end"
    };
    const Case cases[] = {
        {"10 c=c*-3", FastKind::AssignMultiplyK},
        {"10 c=c/3", FastKind::AssignDivideK},
        {"10 c=c/(-2147483647-1)", FastKind::AssignDivideK},
        {"10 c=c/0", FastKind::Assign},
        {"10 c=c/1", FastKind::AssignDividePow2},
        {"10 c=c/1073741824", FastKind::AssignDividePow2},
        {"10 c=c/-4", FastKind::AssignDivideNegPow2},
        {"10 c=c/-1", FastKind::AssignDivideNegPow2},
        {"10 c=c-(c/8)*8", FastKind::AssignRemainderPow2},
        {"10 c=c-(c/-1)*-1", FastKind::AssignRemainderPow2},
        {"10 c=c-(c/10007)*10007", FastKind::AssignRemainderK},
        {"10 c=c-(c/0)*0", FastKind::Assign},
        {"10 c=c=3", FastKind::Assign},
        {"10 if i<3 then 20", FastKind::IfLessK},
        {"10 if 3<i then 20", FastKind::IfGreaterK},
        {"10 if 3<=i then 20", FastKind::IfAtLeastK},
        {"10 if i=-3 then 20", FastKind::IfEqualK},
        {"10 if 3<>i then 20", FastKind::IfNotEqualK},
        {"10 if i-(i/2)*2=0 then 20", FastKind::IfRemainderPow2K},
        {"10 if i-(i/3)*3=0 then 20", FastKind::IfCompareK},
        {"10 if i/2=1 then 20", FastKind::IfCompareK},
        // With the goto after it the add is one entry with it, whichever of
        // the two lines ran first; the goto keeps its own.
        {"10 c=c+1", FastKind::AssignAddGoto, {"11 goto 20", "20 if c<2 then 10"}},
        {"10 c=c+1", FastKind::AssignAddGoto, {"1 goto 11", "11 goto 20", "20 if c<2 then 10"}},
        {"10 c=c+1", FastKind::AssignAdd, {"11 goto 20+c", "20 if c<2 then 10"}},
        {"10 c=c+i", FastKind::AssignSum},
        {"10 c=c+c", FastKind::AssignSum},
        {"10 c=c-i", FastKind::Assign},
        {"10 c=c+1", FastKind::AssignAdd},
        {"10 if j*j>i then 20", PairKind(BinaryOp::Multiply, true)},
        {"10 if j/i=3 then 20", PairKind(BinaryOp::Divide, false)},
        {"10 if j>i then 20", FastKind::IfCompareV},
        {"10 if i-(i/j)*j=0 then 20", PairKind(BinaryOp::Remainder, false)},
        {"10 if i-(i/j)*j-1=0 then 20", FastKind::IfCodeCompareK},
        {"10 if i*2+j>c then 20", FastKind::IfCodeCompareV},
        {"10 s=s+i*2-1", FastKind::AssignCode},
    };
    for (const Case& c : cases) {
        Core core(ConsoleRules(), true);
        core.Store(c.Line);
        if (c.Others.empty()) core.Store("20 end");
        for (const std::string& line : c.Others) core.Store(line);
        StateDigestHost host(core.core, Inputs, Keys, true);
        RunProgram(core.core, host);
        EXPECT_EQ(QuietEntry(*core.Cache(), 10).Kind, c.Kind) << c.Line;
        if (c.Kind == FastKind::AssignAddGoto) {
            EXPECT_EQ(QuietEntry(*core.Cache(), 11).Kind, FastKind::Goto) << c.Line;
        }
    }
}

TEST(FastPathEquivalence, QuietHostsStillStopAtTheNextLineAndSpendTheBudget) {
    for (const bool cached : {false, true}) {
        Core core(ConsoleRules(), cached);
        core.Store("10 i=i+1");
        core.Store("20 if i=7 then 40");
        core.Store("30 goto 10");
        core.Store("40 print i");
        core.Store("50 i=100");
        volatile std::sig_atomic_t stop = 0;
        core.core.StopRequest = &stop;
        StoppingQuietHost host(stop);
        EXPECT_EQ(RunProgram(core.core, host), RunEnd::Interrupted) << cached;
        EXPECT_EQ(host.printed, std::vector<int32_t>{7}) << cached;
        EXPECT_EQ(core.Var('i'), 7) << cached;  // line 50 never ran
        EXPECT_EQ(core.core.Run.CurrentLine, 41) << cached;

        stop = 0;
        core.core.StepBudget = 20;  // 3 lines a round: the 21st would be line 40 after round 7
        EXPECT_EQ(RunProgram(core.core, host), RunEnd::StepBudgetSpent) << cached;
        EXPECT_EQ(core.Var('i'), 7) << cached;
        EXPECT_EQ(core.core.Run.CurrentLine, 40) << cached;
        EXPECT_EQ(host.printed.size(), 1U) << cached;
    }
}

// A long quiet stretch runs in slices (QuietSlice, RunLoop.h), and where one
// ends nothing shows: budgets that run out just before, at and just after the
// end of a slice, and a run through several slices to its end.
TEST(FastPathEquivalence, LongQuietStretchesRunInSlicesUnseen) {
    const std::vector<std::string> lines = {"1 for j=1 to 1500", "2 for i=1 to 100", "3 s=s+i*2-1",
                                            "4 next i",          "5 next j",         "6 print s"};
    RunMode mode;
    mode.AlwaysQuiet = true;
    for (const uint64_t budget : {QuietSlice - 1, QuietSlice, QuietSlice + 1, 3 * QuietSlice + 2, 8 * QuietSlice}) {
        SCOPED_TRACE(budget);
        ExpectSameRuns(ConsoleRules(), lines, "2 for i=1 to 101", budget, {}, mode);
        if (HasFatalFailure()) return;
    }
}

// The run cache's index of stored lines is the store's own answer for
// every line, and the quiet loop's entries follow the stored lines in order.
TEST(FastPathEquivalence, TheCacheIndexesTheStoredLinesAsTheStoreFindsThem) {
    std::mt19937 random(17);
    for (int round = 0; round < 40; ++round) {
        Core core(ConsoleRules(), true);
        auto draw = [&random](uint32_t below) { return static_cast<uint32_t>(random() % below); };
        const uint32_t count = draw(60);
        for (uint32_t k = 0; k < count; ++k) {
            // Clusters near the ends and anywhere between.
            const uint32_t pick = draw(3);
            const uint32_t line = pick == 0 ? draw(8) : pick == 1 ? LastLine - draw(8) : draw(LastLine);
            core.Store(std::to_string(line) + " rem");
        }
        if (round % 4 == 3) core.core.Store.Slots[SentinelLine] = nullptr;
        StateDigestHost host(core.core, Inputs, Keys, true);
        RunProgram(core.core, host);
        const RunCache& cache = *core.Cache();
        for (int32_t line = 0; line < SlotCount; ++line) {
            const int32_t stored = FirstStoredAtOrAbove(core.core, line);
            ASSERT_EQ(cache.NextStored[line], stored) << "round " << round << ", line " << line;
            const uint16_t index = cache.Quiet.NextIndex[line];
            if (stored == SlotCount) {
                ASSERT_EQ(index, NoIndex) << "round " << round << ", line " << line;
            } else {
                ASSERT_EQ(cache.Quiet.Fast[index].Line, stored) << "round " << round << ", line " << line;
            }
        }
        core.core.Store.Slots[SentinelLine] = const_cast<char*>(EndSentinel);
    }
}

// The compiled form of an expression against the evaluator over its text,
// for random expressions and random variables.
TEST(FastPathEquivalence, CompiledExpressionsComputeWhatTheEvaluatorComputes) {
    ProgramGenerator generator(99);
    Core core(ConsoleRules(), true);
    CodePool& pool = core.core.Code;
    ASSERT_TRUE(ReserveInstructions(core.core, 4096));
    std::mt19937 random(5);
    for (int i = 0; i < 4000; ++i) {
        std::string text = generator.Expr(5);
        std::erase_if(text, [](char c) { return c == ' ' || c == '\t'; });  // as prepared
        pool.Used = 0;
        CompiledExpr compiled{};
        ASSERT_TRUE(CompileExpression(text.c_str(), core.core.Rules, pool, compiled)) << text;
        for (int round = 0; round < 4; ++round) {
            for (int32_t& v : core.Tables().Variables) v = static_cast<int32_t>(random()) >> (random() % 31);
            if (round == 0) std::fill(std::begin(core.Tables().Variables), std::end(core.Tables().Variables), 0);
            core.core.ExpressionCursor = text.c_str();
            const int32_t expected = EvalExpression(core.core);
            const int32_t computed =
                EvalArgument(pool.Instructions, compiled, core.Tables().Variables, [](int32_t) { return 0; });
            ASSERT_EQ(expected, computed) << text;
        }
    }
}

#if MARIGOLD_TEST_NATIVE_CODE

// What only the native code has: the tests above run it already (every
// cached core here has it); these look at what they cannot see.

std::string NativeDump(const Core& core) {
    std::string out;
    if (core.core.Native == nullptr) return out;  // no compiler in this build: nothing compiled
    DumpNativeCode(
        *core.core.Native, core.Cache()->Quiet,
        [](void* to, const char* text) { *static_cast<std::string*>(to) += text; }, &out);
    return out;
}

// Which entries have native code, by line: "line kind" for each.
std::string CompiledEntries(const Core& core) {
    std::string out;
    std::istringstream dump(NativeDump(core));
    for (std::string line; std::getline(dump, line);) out += line.substr(0, line.find(" at ")) + "\n";
    return out;
}

TEST(NativeCode, EveryKindTheQuietLoopRunsIsCompiled) {
    ASSERT_TRUE(NativeCodeBuilt());
    Core core(ConsoleRules(), true);
    const std::vector<std::string> program = {"1 for i=1 to 3",
                                              "2 a=5",
                                              "3 b=a+7",
                                              "4 c=a+b",
                                              "5 d=(a+b)*c-a/3",
                                              "6 if a then 7",
                                              "7 if a+b then 8+0*i",
                                              "8 if a<b then 9",
                                              "9 if a>7 then 10",
                                              "10 if a*b>7 then 11",
                                              "11 if a+b<>c then 12",
                                              "12 if (a+b)*c>d then 13",
                                              "13 if (a+b)*c>7 then 14",
                                              "14 if 7<a*b-c then 15",
                                              "15 gosub 50",
                                              "16 gosub 50+0*i",
                                              "17 goto 18",
                                              "18 goto 19+0*i",
                                              "19 if 9>a then 20",
                                              "20 e=a*3",
                                              "21 f=a/3",
                                              "22 g=a-(a/3)*3",
                                              "23 h=a/4",
                                              "24 m=a/-4",
                                              "25 o=a-(a/8)*8",
                                              "26 if a-(a/4)*4=1 then 27",
                                              "27 if (a+b)*c>=(a-b)*7 then 28",
                                              "28 x=x+1",
                                              "29 goto 30",
                                              "30 next i",
                                              "31 rem",
                                              "32 end",
                                              "50 return"};
    core.Program(program);
    StateDigestHost host(core.core, Inputs, Keys, true);
    for (int run = 0; run < 2; ++run) RunProgram(core.core, host);
    const std::string compiled = CompiledEntries(core);
    // Every line but the end has its code.
    for (const std::string& line : program) {
        const std::string number = line.substr(0, line.find(' '));
        if (number != "32") {
            EXPECT_NE(compiled.find("line " + number + " "), std::string::npos) << line << compiled;
        }
    }
    // And the lines cover the kinds: all but Generic.
    std::vector<FastKind> kinds;
    for (int32_t slot = 1; slot <= 50; ++slot) {
        if (core.core.Store.Slots[slot] != nullptr) kinds.push_back(QuietEntry(*core.Cache(), slot).Kind);
    }
    for (const FastKind kind : {FastKind::For,
                                FastKind::Assign,
                                FastKind::AssignAdd,
                                FastKind::AssignSum,
                                FastKind::AssignCode,
                                FastKind::AssignMultiplyK,
                                FastKind::AssignDivideK,
                                FastKind::AssignRemainderK,
                                FastKind::AssignDividePow2,
                                FastKind::AssignDivideNegPow2,
                                FastKind::AssignRemainderPow2,
                                FastKind::AssignAddGoto,
                                FastKind::If,
                                FastKind::IfComputed,
                                FastKind::IfCompareV,
                                FastKind::IfGreaterK,
                                FastKind::IfLessK,
                                FastKind::IfCompare,
                                FastKind::IfCodeCompareK,
                                FastKind::IfCodeCompareV,
                                FastKind::IfRemainderPow2K,
                                PairKind(BinaryOp::Multiply, false),
                                PairKind(BinaryOp::Add, true),
                                FastKind::Gosub,
                                FastKind::GosubComputed,
                                FastKind::Goto,
                                FastKind::GotoComputed,
                                FastKind::Nothing,
                                FastKind::Next,
                                FastKind::Return}) {
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << static_cast<int>(kind);
    }
}

TEST(NativeCode, TheDumpShowsEachLinesCode) {
    Core core(ConsoleRules(), true);
    core.Program({"1 s=0", "2 for i=1 to 10", "3 s=s+i", "4 next i"});
    StateDigestHost host(core.core, Inputs, Keys, true);
    RunProgram(core.core, host);
    const std::string dump = NativeDump(core);
    // "line 3 AssignSum at +0x0000c0: 44 89 ..." with at least one byte.
    EXPECT_NE(dump.find("line 3 AssignSum at +0x"), std::string::npos) << dump;
    const std::size_t bytes = dump.find(": ", dump.find("line 3 "));
    ASSERT_NE(bytes, std::string::npos) << dump;
    EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(dump[bytes + 2])) != 0) << dump;
    EXPECT_NE(dump.find("line 4 Next at +0x"), std::string::npos) << dump;
}

TEST(NativeCode, TheDumpShowsTheLoopsSecondCopyAfterItsNext) {
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "a second copy of a for loop's body is the x86-64 compiler's layout";
#endif
    Core core(ConsoleRules(), true);
    core.Program({"1 s=0", "2 for i=1 to 10", "3 s=s+i", "4 next i"});
    StateDigestHost host(core.core, Inputs, Keys, true);
    RunProgram(core.core, host);
    const std::string dump = NativeDump(core);
    EXPECT_NE(dump.find("line 4 Next at +0x"), std::string::npos) << dump;
    EXPECT_NE(dump.find("line 4 loop at +0x"), std::string::npos) << dump;
}

// A constant as program text, INT32_MIN too.
std::string ValueText(int32_t value) { return value == INT32_MIN ? "-2147483647-1" : std::to_string(value); }

// Expressions computed by native code against the evaluator: the line runs
// once in the general loop and once in native code, in a core without the
// cache the evaluator computes both. (A run starts with every variable 0,
// so the program gives them their values first.)
TEST(NativeCode, CompiledExpressionsComputeWhatTheEvaluatorComputes) {
    ProgramGenerator generator(2026);
    std::mt19937 random(11);
    for (int i = 0; i < 1500; ++i) {
        const std::string text = generator.Expr(5);
        std::vector<std::string> program;
        for (const char v : std::string_view("abcijnstxy")) {
            const int32_t value =
                i % 5 == 0 ? static_cast<int32_t>(random() % 5) - 2 : static_cast<int32_t>(random()) >> (random() % 31);
            program.push_back(std::to_string(program.size() + 1) + " " + v + "=" + ValueText(value));
        }
        // (After "z=0+", no "n" at the random form's place.)
        program.push_back("20 z=0+" + text);
        program.push_back("30 goto 20");
        Core native(ConsoleRules(), true);
        Core plain(ConsoleRules(), false);
        for (Core* core : {&native, &plain}) {
            core->Program(program);
            core->core.StepBudget = program.size() + 2;
            StateDigestHost host(core->core, Inputs, Keys, true);
            ASSERT_EQ(RunProgram(core->core, host), RunEnd::StepBudgetSpent) << text;
        }
        ASSERT_EQ(native.Var('z'), plain.Var('z')) << text;
        if (native.Cache()->Statements[20].NeedsText) continue;  // too deep to compile: nothing to check
        ASSERT_NE(CompiledEntries(native).find("line 20 "), std::string::npos) << text;
    }
}

// Divisions by constants take shifts where they can; every sign, the ends
// of the range, and the divisors around the powers of two.
TEST(NativeCode, DivisionsAndRemaindersByConstantsRoundAsTheLanguageDoes) {
    const std::vector<std::string> divisors = {
        "0",  "1",    "-1",    "2",          "-2",          "3",          "4",
        "-4", "1024", "-1024", "1073741824", "-1073741824", "2147483647", "(-2147483647-1)",
        "7"};
    const std::vector<int32_t> dividends = {INT32_MIN, INT32_MIN + 1, -1025,    -1024, -5, -4, -1, 0, 1, 3,
                                            4,         1023,          INT32_MAX};
    for (const std::string& k : divisors) {
        for (const int32_t a : dividends) {
            const std::vector<std::string> program = {
                "5 a=" + ValueText(a),         "10 q=a/" + k, "20 r=a-(a/" + k + ")*" + k,
                "30 if a/" + k + "=q then 50", "40 q=7",      "50 goto 10"};
            Core native(ConsoleRules(), true);
            Core plain(ConsoleRules(), false);
            for (Core* core : {&native, &plain}) {
                core->Program(program);
                core->core.StepBudget = 10;  // the second round in native code
                StateDigestHost host(core->core, Inputs, Keys, true);
                RunProgram(core->core, host);
            }
            EXPECT_EQ(native.Var('q'), plain.Var('q')) << a << "/" << k;
            EXPECT_EQ(native.Var('r'), plain.Var('r')) << a << " rem " << k;
            EXPECT_NE(CompiledEntries(native).find("line 20"), std::string::npos) << k;
        }
    }
}

// A variable times 1, 2, 3, 5 or 9 with constants added and taken away is
// one lea, into the accumulator or, for a sum, into the variable summed:
// every shape, at the ends of the range too, where the sums wrap.
TEST(NativeCode, SumsOfAVariableAndConstantsWrapAsTheLanguageDoes) {
    for (const int32_t x : {INT32_MIN, -7, -1, 0, 1, 5, 715827882, INT32_MAX}) {
        SCOPED_TRACE(x);
        const std::vector<std::string> program = {"1 x=" + ValueText(x),
                                                  "2 s=" + ValueText(WrapSub(0, x)),
                                                  "3 a=x*3+7",
                                                  "4 b=x*5-2+9",
                                                  "5 c=x*9-1",
                                                  "6 d=x-5+3",
                                                  "7 e=x*2-1",
                                                  "8 f=x*1+2147483647",
                                                  "9 s=s+x+4",
                                                  "10 t=t+x*2-1",
                                                  "11 u=u+x-3-2147483647",
                                                  "12 goto 3"};
        RunMode quiet;
        quiet.AlwaysQuiet = true;
        ExpectSameRuns(ConsoleRules(), program, "9000 rem", 40, {}, quiet);
    }
}

// An if that compares two variables compares their places directly: both
// in registers, or one of them in memory (the program's first three lines
// are used most, so p, q and r take registers before b). Every order of
// the two, at the ends of the range too.
TEST(NativeCode, ComparisonsOfTwoVariablesInTheirPlacesGoTheLanguagesWay) {
    const std::vector<std::pair<int32_t, int32_t>> values = {{1, 2}, {2, 1}, {3, 3}, {INT32_MIN, INT32_MAX}};
    const std::vector<std::string> busy = {"1 p=p+q+r+a+p+q+r+a", "2 q=q+p+r+a+p+q+r+a", "3 r=r+p+q+a+p+q+r+a"};
    for (const bool mixed : {false, true}) {
        for (const char* op : {"<", ">", "=", "<>", "<=", ">="}) {
            for (const auto& [a, b] : values) {
                SCOPED_TRACE(std::string(mixed ? "b in memory: " : "both in registers: ") + op + " " +
                             std::to_string(a) + " " + std::to_string(b));
                std::vector<std::string> program = {"10 a=" + ValueText(a),
                                                    "11 b=" + ValueText(b),
                                                    "12 n=n+1",
                                                    std::string("13 if a") + op + "b then 15",
                                                    "14 m=m+1",
                                                    std::string("15 if b") + op + "a then 17",
                                                    "16 k=k+1",
                                                    "17 if n<3 then 12"};
                if (mixed) program.insert(program.begin(), busy.begin(), busy.end());
                RunMode quiet;
                quiet.AlwaysQuiet = true;
                ExpectSameRuns(ConsoleRules(), program, "9000 rem", 0, {}, quiet);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Long runs, of more jumps than compiled code makes before it hands the run
// back (WebAssembly's code does, every 2^20 jumps that may go back, so that
// the engine can swap in better code): the run goes on where it was, in a
// for loop, a loop of gotos and a subroutine, with no budget and with one
// that ends in the middle.
TEST(NativeCode, LongRunsBehaveAlike) {
    // Every line leaves its mark on s or t, so a line run twice or not at
    // all shows. The budget ends after the first 2^20 such jumps.
    const std::vector<std::string> program = {"1 for r=1 to 4",   "2 for i=1 to 120000",
                                              "3 gosub 20",       "4 j=0",
                                              "5 j=j+1",          "6 t=t+j",
                                              "7 if j<3 then 5",  "8 next i",
                                              "9 next r",         "10 print s",
                                              "11 print t",       "12 end",
                                              "20 s=s+i-(s/7)*3", "21 return"};
    RunMode quiet;
    quiet.AlwaysQuiet = true;
    ExpectSameRuns(ConsoleRules(), program, "9000 rem", 5500001, {}, quiet);
    RunMode unbounded = quiet;
    unbounded.Unbounded = true;
    ExpectSameRuns(ConsoleRules(), program, "9000 rem", 0, {}, unbounded);
}

// A stop request from elsewhere (Ctrl-C) during native code: the run stops
// before the line a jump goes to, whatever the moment, with every line it
// ran counted.
TEST(NativeCode, AStopRequestEndsTheRunAtAJump) {
    // A goto, and a for loop (whose body runs in its second copy): its
    // next goes to the line after the for's, which lands at 10.
    const std::pair<std::vector<std::string>, int32_t> cases[] = {
        {{"10 i=i+1", "20 j=j+2", "30 goto 10"}, 10},
        {{"5 for k=1 to 2147483647", "10 i=i+1", "20 j=j+2", "30 next k"}, 6}};
    for (const auto& [program, line] : cases) {
        Core core(ConsoleRules(), true);
        core.Program(program);
        volatile std::sig_atomic_t stop = 0;
        core.core.StopRequest = &stop;
        std::thread raiser([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            stop = 1;
        });
        StateDigestHost host(core.core, Inputs, Keys, true);
        EXPECT_EQ(RunProgram(core.core, host), RunEnd::Interrupted) << program[0];
        raiser.join();
        EXPECT_EQ(core.core.Run.CurrentLine, line) << program[0];
        EXPECT_GT(core.Var('i'), 1);
        EXPECT_EQ(core.Var('j'), 2 * core.Var('i'));
    }
}

// When the system refuses the pages (at once, or when code is to be made
// executable or writable later), the run is the interpreter's.
TEST(NativeCode, RefusedCodeMemoryLeavesTheRunToTheInterpreter) {
#ifdef __EMSCRIPTEN__
    GTEST_SKIP() << "WebAssembly's code is held by the engine: there are no pages for the system to refuse";
#endif
    const std::vector<std::string> program = {"1 n=3",      "2 for j=1 to n", "3 s=0",    "4 for i=1 to 9",
                                              "5 gosub 20", "6 next i",       "7 next j", "8 print s",
                                              "9 end",      "20 s=s+i",       "21 return"};
    for (const test::CodeMemoryRefusals refusals :
         {test::CodeMemoryRefusals{0, -1}, test::CodeMemoryRefusals{-1, 0}, test::CodeMemoryRefusals{-1, 1},
          test::CodeMemoryRefusals{-1, 2}, test::CodeMemoryRefusals{-1, 3}}) {
        SCOPED_TRACE(std::to_string(refusals.ReserveAfter) + " " + std::to_string(refusals.ProtectAfter));
        const test::RefuseCodeMemory refuse(refusals);
        RunMode quiet;
        quiet.AlwaysQuiet = true;
        ExpectSameRuns(ConsoleRules(), program, "9000 rem", 0, {}, quiet);
    }
}

#endif  // MARIGOLD_TEST_NATIVE_CODE

}  // namespace
}  // namespace marigold
