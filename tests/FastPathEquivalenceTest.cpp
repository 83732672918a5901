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
#include "ProgramGenerator.h"
#include "ProgramStore.h"
#include "RunCache.h"
#include "RunLoop.h"
#include "SameRuns.h"
#include "TestCore.h"

namespace marigold {
namespace {
using namespace test;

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

// The same shapes of loops in a cached core whose runs pause every few
// lines and go on (ContinueProgram), and whose runs a host stopped go on
// from where they stopped: every run ends as the plain core's, which runs
// without a pause or a stop, with the same output, calls, variables, line
// and steps.
TEST(FastPathEquivalence, RunsThatPauseOrStopAndGoOnBehaveAlike) {
    ProgramGenerator generator(4409);
    for (int i = 0; i < 800; ++i) {
        const std::vector<std::string> lines = i % 2 == 0 ? generator.LoopProgram() : generator.WideLoopProgram();
        const std::string change = std::to_string(generator.Pick(0, 30)) + ' ' + generator.LoopStatement();
        const auto budget = static_cast<uint64_t>(generator.Pick(1, 1500));
        RunMode mode;
        mode.AlwaysQuiet = generator.Pick(0, 3) != 0;
        mode.PauseLines =
            static_cast<uint64_t>(generator.Pick(0, 2) == 0 ? generator.Pick(1, 3) : generator.Pick(4, 90));
        mode.GoOnAfterStop = generator.Pick(0, 1) == 0;
        mode.StopAtCall = mode.GoOnAfterStop ? generator.Pick(1, 3) : 0;
        ExpectSameRuns(ConsoleRules(), lines, change, budget, {}, mode);
        if (HasFatalFailure()) return;
    }
}

// Loops over more variables than native code keeps in registers, with
// subroutines far below them reached by constant and computed gosubs and
// gotos, run by quiet hosts with budgets that end anywhere and stop
// requests raised during host calls; and in a run without a budget (in
// which native code keeps one variable more in registers) where the
// program ends.
TEST(FastPathEquivalence, GeneratedLoopsOverManyVariablesBehaveAlike) {
    ProgramGenerator generator(3031);
    for (int i = 0; i < 800; ++i) {
        const std::vector<std::string> lines = generator.WideLoopProgram();
        const std::string change = std::to_string(generator.Pick(0, 30)) + ' ' + generator.LoopStatement();
        const auto budget = static_cast<uint64_t>(generator.Pick(1, 1500));
        RunMode mode;
        mode.AlwaysQuiet = generator.Pick(0, 3) != 0;
        mode.StopAtCall = generator.Pick(0, 1) == 0 ? 0 : generator.Pick(1, 3);
        ExpectSameRuns(ConsoleRules(), lines, change, budget, {}, mode);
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

// A loop over more variables than native code keeps in registers that
// calls a subroutine of its own for each round (lines 110 to 340, reached
// by a computed gosub), so that code is written afresh as each is first
// reached, past the rewrites of all code there are.
std::vector<std::string> WideSubroutines() {
    std::vector<std::string> lines = {"1 for r=1 to 24",
                                      "2 a=a+r",
                                      "3 b=b+a-r",
                                      "4 c=c+b/3",
                                      "5 d=d+c-(c/7)*7",
                                      "6 e=e+d*3",
                                      "7 f=f+e-d",
                                      "8 g=g+f/5",
                                      "9 h=h+g-a",
                                      "10 gosub 100+r*10",
                                      "11 k=k+h-(h/9)*9",
                                      "12 next r",
                                      "13 print a+b+c+d+e+f+g+h+k+m",
                                      "14 end"};
    const char* const names = "abcdefghkm";
    for (int r = 1; r <= 24; ++r) {
        const int line = 100 + r * 10;
        const char v = names[r % 10];
        lines.push_back(std::to_string(line) + " m=m+" + v + "-(" + v + "/" + std::to_string(r + 1) + ")");
        if (r % 5 == 0) lines.push_back(std::to_string(line + 1) + " print m");
        if (r % 7 == 0) lines.push_back(std::to_string(line + 2) + " input " + v);
        lines.push_back(std::to_string(line + 3) + " return");
    }
    return lines;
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
        {"a loop whose variable stays in memory (more variables than registers, used more than it)",
         {"1 for i=1 to 6", "2 a=a+b+c+d+e+f+g+h+k+m", "3 b=b+a+c+d+e+f+g+h+k+m", "4 c=c+a+b+d+e+f+g+h+k+m",
          "5 d=d+a+b+c+e+f+g+h+k+m", "6 e=e+a+b+c+d+f+g+h+k+m+1", "7 f=f+a+b+c+d+e+g+h+k+m", "8 g=g+a+b+c+d+e+f+h+k+m",
          "9 h=h+a+b+c+d+e+f+g+k+m", "10 k=k+a+b+c+d+e+f+g+h+m", "11 m=m+a+b+c+d+e+f+g+h+k", "12 next i",
          "13 print a+b+c+d+e+f+g+h+k+m+i"},
         90,
         1},
        {"computed jumps and power-of-two divisions",
         {"1 a=-2147483647-1", "2 k=0", "3 b=a/4", "4 c=a-(a/8)*8", "5 d=a/-16", "6 e=a-(a/-2)*-2", "7 goto 10+k*10",
          "10 a=a+987654321", "11 k=k+1", "12 if k<3 then 3", "20 print b+c+d+e", "30 if a/2>0 then 40", "31 a=a-1",
          "32 goto 3", "40 print a"},
         160,
         1,
         false},
        {"print, input, key and rnd in loops, with the variables they read and write in registers",
         {"1 for i=1 to 4", "2 a=rnd(6)", "3 print a+i", "4 b=b+a", "5 input c", "6 print \"got  it\"", "7 s=s+c+b",
          "8 key k", "9 if k=65 then 11", "10 x=rnd(x-3)", "11 next i", "12 t=t+1", "13 print s", "14 if t<3 then 1",
          "15 print\"end\""},
         150,
         1},
        {"a tight print loop", {"1 i=i+1", "2 print i", "3 if i<30 then 1", "4 print \"done\""}, 100, 1},
        {"subroutines first reached one by one by a computed gosub (code written after all its rewrites, in "
         "regions of their own), over more variables than registers, input and print among them",
         WideSubroutines(), 420, 3},
        {"computed gotos between pieces of a loop over more variables than registers",
         {"1 for r=1 to 12",
          "2 a=a+r",
          "3 b=b+a-r",
          "4 c=c+b/3",
          "5 d=d+c-(c/7)*7",
          "6 e=e+d*3",
          "7 f=f+e-d",
          "8 goto 100+(r-(r/3)*3)*100",
          "9 next r",
          "10 print a+b+c+d+e+f+g+h+k+m",
          "11 end",
          "100 g=g+f/5",
          "101 h=h+g-a",
          "102 goto 9",
          "200 k=k+h-(h/9)*9",
          "201 input m",
          "202 goto 9",
          "300 m=m+k*2-g",
          "301 print m",
          "302 if m>100 then 9",
          "303 goto 100"},
         200,
         1},
        {"print, input and key in a subroutine's copy and after computed jumps",
         {"1 for i=1 to 3", "2 gosub 20", "3 goto 10+(i-(i/2)*2)*5", "10 key k", "11 goto 16", "15 input a",
          "16 next i", "17 print a+k+s", "18 end", "20 print i", "21 s=s+i*k", "22 print \"sub\"", "23 return"},
         120,
         1},
        {"nested loops over more variables than there are registers, printing and drawing from the innermost",
         {"1 for a=0 to 3", "2 u=9-a*2", "3 for b=0 to u/3", "4 v=u-b*3", "5 for d=0 to v/2", "6 w=v-d*2", "7 c=c+1",
          "8 k=k+w-d+rnd(3)", "9 print k+c", "10 next d", "11 next b", "12 next a", "13 print c+k"},
         200,
         1},
    };
    RunMode quiet;
    quiet.AlwaysQuiet = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (uint64_t budget = 1; budget <= c.Longest; budget += c.Stride) {
            ExpectSameRuns(ConsoleRules(), c.Lines, "9000 rem", budget, {}, quiet);
            if (HasFatalFailure()) return;
        }
        // A stop request raised during each of the first host calls.
        for (int call = 1; call <= 12; ++call) {
            RunMode stopping = quiet;
            stopping.StopAtCall = call;
            ExpectSameRuns(ConsoleRules(), c.Lines, "9000 rem", 0, {}, stopping);
            if (HasFatalFailure()) return;
        }
        // Pausing after every line, every second, third and seventh, with
        // and without a budget, and going on after each stop request.
        for (const uint64_t pause : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{7}}) {
            RunMode pausing = quiet;
            pausing.PauseLines = pause;
            ExpectSameRuns(ConsoleRules(), c.Lines, "9000 rem", c.Longest / 2 + 1, {}, pausing);
            if (HasFatalFailure()) return;
            pausing.Unbounded = c.Ends;
            ExpectSameRuns(ConsoleRules(), c.Lines, "9000 rem", 0, {}, pausing);
            if (HasFatalFailure()) return;
        }
        for (int call = 1; call <= 12; ++call) {
            RunMode goingOn = quiet;
            goingOn.StopAtCall = call;
            goingOn.GoOnAfterStop = true;
            ExpectSameRuns(ConsoleRules(), c.Lines, "9000 rem", 0, {}, goingOn);
            if (HasFatalFailure()) return;
        }
        // And with no budget, which runs need not count.
        if (!c.Ends) continue;
        RunMode unbounded = quiet;
        unbounded.Unbounded = true;
        ExpectSameRuns(ConsoleRules(), c.Lines, "9000 rem", 0, {}, unbounded);
    }
}

// Divisions and remainders by constants of every class (0, 1 and -1, powers
// of two of both signs, the most negative value, and the rest, which divide
// by a multiplier), each as an assignment, the remainder idiom, inside a
// longer expression and in an if, over a table of dividends (both signs,
// the ends of the range, multiples of the divisors and their neighbours),
// then over dividends from the smallest value up in large steps.
TEST(FastPathEquivalence, DivisionsByConstantsBehaveAlike) {
    const char* const divisors[] = {"1",
                                    "-1",
                                    "2",
                                    "-2",
                                    "4",
                                    "-4",
                                    "3",
                                    "-3",
                                    "7",
                                    "-7",
                                    "10",
                                    "-10",
                                    "641",
                                    "1024",
                                    "-1024",
                                    "1073741824",
                                    "-1073741824",
                                    "0",
                                    "10007",
                                    "2147483647",
                                    "-2147483647",
                                    "1431655765",
                                    "(-2147483647-1)"};
    const char* const dividends[] = {"-2147483647-1",
                                     "-2147483647",
                                     "2147483647",
                                     "2147483646",
                                     "0",
                                     "1",
                                     "-1",
                                     "2",
                                     "-2",
                                     "6",
                                     "-6",
                                     "7",
                                     "-7",
                                     "9",
                                     "-9",
                                     "10",
                                     "-10",
                                     "11",
                                     "-11",
                                     "640",
                                     "641",
                                     "-641",
                                     "-642",
                                     "1073741823",
                                     "-1073741824",
                                     "715827882",
                                     "-715827883",
                                     "99999",
                                     "-99999"};
    // Line 2 goes to the k-th dividend's line, a computed goto, and that
    // line on to the divisions; past the table, from the smallest value up.
    std::vector<std::string> lines = {"1 k=0", "2 goto 3000+k*10"};
    for (std::size_t i = 0; i < std::size(dividends); ++i) {
        lines.push_back(std::to_string(3000 + 10 * i) + " a=" + dividends[i]);
        lines.push_back(std::to_string(3001 + 10 * i) + " goto 1000");
    }
    int line = 100;
    for (const char* d : divisors) {
        const std::string remainder = std::string("a-(a/") + d + ")*" + d;
        const std::string n = std::to_string(line);
        lines.push_back(n + "0 b=a/" + d);
        lines.push_back(n + "1 print b");
        lines.push_back(n + "2 c=" + remainder);
        lines.push_back(n + "3 print c");
        lines.push_back(n + "4 if " + remainder + "<0 then " + n + "6");
        lines.push_back(n + "5 print 1+(a/" + d + ")*3-(" + remainder + ")");
        lines.push_back(n + "6 if a/" + d + ">1 then " + n + "8");
        lines.push_back(n + "7 print 0");
        ++line;
    }
    lines.push_back("1900 if k>=1000 then 1910");
    lines.push_back("1901 k=k+1");
    lines.push_back("1902 if k<" + std::to_string(std::size(dividends)) + " then 2");
    for (const char* l : {"1903 a=-2147483647-1", "1904 k=1000", "1905 goto 1000", "1910 if a=2147483647 then 1950",
                          "1911 a=a+268435455", "1912 if a<2147483647-268435455 then 1000", "1913 a=2147483647",
                          "1914 goto 1000", "1950 print a", "1951 end"}) {
        lines.emplace_back(l);
    }
    ExpectSameRuns(ConsoleRules(), lines, "1 k=3", 0, {}, RunMode{.AlwaysQuiet = true});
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

}  // namespace
}  // namespace marigold
