// What only compiled code has (native code, or WebAssembly in the web build):
// the equivalence suite runs it already, since every cached core of these
// test programs has it; these look at what it cannot see. Built only into the
// test programs whose cores have compiled code.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CoreState.h"
#include "Native.h"
#include "ProgramGenerator.h"
#include "RunCache.h"
#include "RunLoop.h"
#include "SameRuns.h"
#include "TestCore.h"

namespace marigold {
namespace {
using namespace test;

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
    std::vector<std::string> program = {"1 for i=1 to 3",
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
                                        "29 goto 33",
                                        "30 next i",
                                        "31 rem",
                                        "32 end",
                                        "33 z=rnd(a)",
                                        "50 return"};
    for (const char* line : {"34 print z", "35 print \"z\"", "36 input y", "37 key y", "38 goto 30"}) {
        program.push_back(line);
    }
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
                                FastKind::Return,
                                FastKind::AssignRandom,
                                FastKind::PrintNumber,
                                FastKind::PrintText,
                                FastKind::Input,
                                FastKind::Key}) {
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

// Divisions by constants take shifts where they can and a multiplier where
// they cannot (a loop counter's remainder, the processor's division); every
// sign, the ends of the range, the divisors around the powers of two, and
// dividends that are multiples of the divisors and their neighbours. Each as
// an assignment, the remainder idiom (of a for loop's variable too), both
// inside longer expressions, and an if.
TEST(NativeCode, DivisionsAndRemaindersByConstantsRoundAsTheLanguageDoes) {
    const std::vector<std::string> divisors = {"0",           "1",          "-1",          "2",
                                               "-2",          "3",          "-3",          "4",
                                               "-4",          "1024",       "-1024",       "1073741824",
                                               "-1073741824", "2147483647", "-2147483647", "(-2147483647-1)",
                                               "7",           "-7",         "10",          "-10",
                                               "641",         "-641",       "6",           "1431655765",
                                               "1073741825",  "-1073741823"};
    const std::vector<int32_t> dividends = {INT32_MIN,
                                            INT32_MIN + 1,
                                            -1025,
                                            -1024,
                                            -642,
                                            -641,
                                            -11,
                                            -10,
                                            -9,
                                            -7,
                                            -6,
                                            -5,
                                            -4,
                                            -1,
                                            0,
                                            1,
                                            3,
                                            4,
                                            6,
                                            7,
                                            9,
                                            10,
                                            11,
                                            640,
                                            641,
                                            1023,
                                            1431655765,
                                            -1431655765,
                                            INT32_MAX - 1,
                                            INT32_MAX};
    for (const std::string& k : divisors) {
        for (const int32_t a : dividends) {
            const std::vector<std::string> program = {"5 a=" + ValueText(a),
                                                      "6 for j=1 to 1",
                                                      "7 next j",
                                                      "8 j=a",
                                                      "10 q=a/" + k,
                                                      "20 r=a-(a/" + k + ")*" + k,
                                                      "22 s=1+(a/" + k + ")*3",
                                                      "24 t=1+(a-(a/" + k + ")*" + k + ")*5",
                                                      "26 u=j-(j/" + k + ")*" + k,
                                                      "30 if a/" + k + "=q then 50",
                                                      "40 q=7",
                                                      "50 goto 10"};
            Core native(ConsoleRules(), true);
            Core plain(ConsoleRules(), false);
            for (Core* core : {&native, &plain}) {
                core->Program(program);
                core->core.StepBudget = 17;  // the second round's assignments in native code
                StateDigestHost host(core->core, Inputs, Keys, true);
                RunProgram(core->core, host);
            }
            EXPECT_EQ(native.Var('q'), plain.Var('q')) << a << "/" << k;
            EXPECT_EQ(native.Var('r'), plain.Var('r')) << a << " rem " << k;
            EXPECT_EQ(native.Var('s'), plain.Var('s')) << "1+(" << a << "/" << k << ")*3";
            EXPECT_EQ(native.Var('t'), plain.Var('t')) << "1+(" << a << " rem " << k << ")*5";
            EXPECT_EQ(native.Var('u'), plain.Var('u')) << a << " rem " << k << " (a loop counter)";
            EXPECT_NE(CompiledEntries(native).find("line 26"), std::string::npos) << k;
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
// in registers, or one of them in memory (the busy loop at the program's
// start uses p, q, r, s, t, u, v, w and a most, more of them than there
// are registers, so they take the registers before b). Every order of the
// two, at the ends of the range too.
TEST(NativeCode, ComparisonsOfTwoVariablesInTheirPlacesGoTheLanguagesWay) {
    const std::vector<std::pair<int32_t, int32_t>> values = {{1, 2}, {2, 1}, {3, 3}, {INT32_MIN, INT32_MAX}};
    const std::vector<std::string> busy = {"1 p=p+q+r+s+t+u+v+w+a", "2 q=q+p+r+s+t+u+v+w+a", "3 r=r+p+q+s+t+u+v+w+a",
                                           "4 if p<0 then 1"};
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

// Code is written only once the quiet loop has run enough of a region's
// lines to pay for it (PayLines for each entry written), counted across runs
// until an edit; a cold program is never compiled, and what is compiled
// computes what the quiet loop did.
TEST(NativeCode, CodeIsWrittenOnlyOnceItsLinesRanEnough) {
    struct Case {
        int32_t Count;  // the loop's
        int Runs;
        uint32_t PayLines;
        bool Compiled;
    };
    const Case cases[] = {
        {3, 1, 0, true},      // 0: the first time a run reaches it
        {3, 6, 20, false},    // cold: 56 lines in six runs do not pay for the six entries (the end's line too)
        {200, 1, 20, false},  // the first run's only call of the quiet loop ran the loop: counted after it
        {200, 2, 20, true},   // ... and paid for it, in the next run
        {20, 2, 20, false},   // 57 lines in the first run, 61 in each other: not yet
        {20, 4, 20, true},    // 179 lines by the fourth run's start: enough
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Count) + " " + std::to_string(c.Runs) + " " + std::to_string(c.PayLines));
        Core core(ConsoleRules(), true);
        ASSERT_NE(core.core.Native, nullptr);
        SetNativePayLines(*core.core.Native, c.PayLines);
        core.Program({"1 for i=1 to " + std::to_string(c.Count), "2 a=a+i", "3 b=b+a", "4 next i", "5 end"});
        int32_t a = 0;  // as each run leaves them (a run starts from zeros)
        int32_t b = 0;
        for (int32_t i = 1; i <= c.Count; ++i) {
            a += i;
            b += a;
        }
        for (int run = 0; run < c.Runs; ++run) {
            StateDigestHost host(core.core, Inputs, Keys, true);
            EXPECT_EQ(RunProgram(core.core, host), RunEnd::Ended);
            EXPECT_EQ(core.Var('a'), a);
            EXPECT_EQ(core.Var('b'), b);
        }
        EXPECT_EQ(NativeCodeFigures(*core.core.Native).Entries > 0, c.Compiled) << CompiledEntries(core);
    }
}

// An edit rebuilds the cache: the code written before it is forgotten with
// the heat, nothing is written until the lines are hot again, and the edited
// line's new text is what runs, before and after they are.
TEST(NativeCode, AnEditForgetsTheCodeUntilTheLinesAreHotAgain) {
    Core core(ConsoleRules(), true);
    ASSERT_NE(core.core.Native, nullptr);
    SetNativePayLines(*core.core.Native, 20);
    core.Program({"1 b=0", "2 for i=1 to 200", "3 b=b+i", "4 next i", "5 end"});
    auto run = [&core] {
        StateDigestHost host(core.core, Inputs, Keys, true);
        EXPECT_EQ(RunProgram(core.core, host), RunEnd::Ended);
        return core.Var('b');
    };
    EXPECT_EQ(run(), 20100);
    EXPECT_EQ(run(), 20100);
    ASSERT_GT(NativeCodeFigures(*core.core.Native).Entries, 0U);
    core.Store("3 b=b+2*i");
    EXPECT_EQ(run(), 40200);
    EXPECT_EQ(NativeCodeFigures(*core.core.Native).Entries, 0U) << CompiledEntries(core);
    EXPECT_EQ(run(), 40200);
    EXPECT_NE(CompiledEntries(core).find("line 3 "), std::string::npos) << CompiledEntries(core);
    core.Store("3 b=b+3*i");
    EXPECT_EQ(run(), 60300);
    EXPECT_EQ(run(), 60300);
}

// Code written late, wherever a program's lines got hot (mid-run, after a
// budget ran out, after an edit), behaves as the quiet loop: generated
// loop-shaped programs, each with a line changed before its last two runs.
TEST(NativeCode, CodeWrittenAsLinesGetHotBehavesAlike) {
    ProgramGenerator generator(3030);
    const uint32_t payLines[] = {1, 2, 5, 40};
    for (int i = 0; i < 600; ++i) {
        const std::vector<std::string> lines = generator.LoopProgram();
        const std::string change = std::to_string(generator.Pick(0, 30)) + ' ' + generator.LoopStatement();
        RunMode mode;
        mode.AlwaysQuiet = generator.Pick(0, 3) != 0;
        mode.PayLines = payLines[i % 4];
        const auto budget = static_cast<uint64_t>(generator.Pick(1, 3000));
        ExpectSameRuns(ConsoleRules(), lines, change, budget, {}, mode);
        if (HasFatalFailure()) return;
    }
}

// A program of the most lines, each a long sum written at its second run:
// more entries than one region holds (a WebAssembly function's 1,024), 3 to
// 4 MB of code, behaves as the quiet loop.
TEST(NativeCode, ABigProgramsCodeBehavesAlike) {
    std::string sum = "y=y";
    for (int i = 0; i < 24; ++i) sum += i % 2 == 0 ? "+a*3-b" : "-i*7+a";
    std::vector<std::string> program = {"1 for i=1 to 2", "2 a=i+1", "3 b=a*2"};
    for (int line = 4; line < 9004; ++line) program.push_back(std::to_string(line) + " " + sum);
    program.push_back("9004 next i");
    program.push_back("9005 end");
    NativeFigures figures{};
    RunMode quiet;
    quiet.AlwaysQuiet = true;
    ExpectSameRuns(
        ConsoleRules(), program, "9000 rem", 0,
        [&figures](const Core& cached) { figures = NativeCodeFigures(*cached.core.Native); }, quiet);
    EXPECT_GT(figures.Entries, 8000U);  // the sums' code, not the quiet loop's run
}

// A program of more entries than one WebAssembly function holds (1,024) but
// few enough to be written all at once: its code is split into functions,
// and a run comes into them where their dispatch does not go (a line only the
// one before it leads to: the quiet loop takes it on to a line the dispatch
// goes to): where a quiet-loop call had stopped when the code was written,
// where a budget ran out, and where a computed goto from another function
// lands, mid-way through the first function's straight lines.
TEST(NativeCode, ALongStraightProgramsCodeBehavesAlike) {
    std::vector<std::string> program = {"1 for r=1 to 40", "2 goto 3000"};
    for (int line = 3; line < 2999; ++line) {
        program.push_back(std::to_string(line) + (line % 3 == 0   ? " s=s*3+" + std::to_string(line) + "-(s/7)"
                                                  : line % 3 == 1 ? " t=t+s-(t/9)*2"
                                                                  : " s=s-t/" + std::to_string(line % 11 + 2)));
    }
    program.push_back("2999 next r");
    program.push_back("3000 if r>40 then 3002");
    program.push_back("3001 goto 2+r*13");
    program.push_back("3002 print s+t");
    for (const uint32_t payLines : {0U, 1U, 30U}) {
        SCOPED_TRACE(payLines);
        NativeFigures figures{};
        RunMode mode;
        mode.AlwaysQuiet = true;
        mode.PayLines = payLines;
        ExpectSameRuns(
            ConsoleRules(), program, "9000 rem", 0,
            [&figures](const Core& cached) { figures = NativeCodeFigures(*cached.core.Native); }, mode);
        EXPECT_GT(figures.Entries, 2980U);  // all but lines 3 to 14, which no run reaches (never decoded)
#ifdef __EMSCRIPTEN__
        EXPECT_GE(figures.Regions, 3U);  // a function of each 1,024 entries
#endif
        for (const uint64_t budget : {1000U, 4321U, 50000U}) {
            ExpectSameRuns(ConsoleRules(), program, "9000 rem", budget, {}, mode);
        }
    }
}

// A computed jump that lands where the dispatch of the function holding it
// does not go (a line after an assignment, not after a goto or a return):
// the quiet loop takes the run on to the next line the dispatch goes to, in
// every run, with and without a budget, however the run comes there.
TEST(NativeCode, ComputedJumpsBetweenEntryPointsBehaveAlike) {
    const std::vector<std::string> program = {
        "1 for i=1 to 30", "2 k=i-(i/3)*3",     "3 goto 10+k",  "10 s=s+1", "11 s=s*2-(s/5)", "12 t=t+s",
        "13 gosub 20+k",   "14 next i",         "15 print s+t", "16 end",   "20 t=t+1",       "21 t=t*3",
        "22 t=t-i",        "23 if t<0 then 25", "24 t=t/2",     "25 return"};
    for (const uint32_t payLines : {0U, 1U, 9U}) {
        SCOPED_TRACE(payLines);
        RunMode mode;
        mode.AlwaysQuiet = true;
        mode.PayLines = payLines;
        for (uint64_t budget = 1; budget < 400; budget += 3) {
            ExpectSameRuns(ConsoleRules(), program, "9000 rem", budget, {}, mode);
            if (HasFatalFailure()) return;
        }
        RunMode unbounded = mode;
        unbounded.Unbounded = true;
        ExpectSameRuns(ConsoleRules(), program, "9000 rem", 0, {}, unbounded);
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

}  // namespace
}  // namespace marigold
