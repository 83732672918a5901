// Statements at their fixed positions, jumps, loops, the stack limits and the random form.
#include <gtest/gtest.h>

#include <cstring>

#include "Random.h"
#include "RunLoop.h"
#include "TestCore.h"

namespace marigold::test {
namespace {

// A named program and the exact printed lines it must produce, checked by RunAndCollect.
struct ProgramCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> output;
};

// Loads the lines into a fresh TestCore, runs them against the caller's host, checks the end
// reason, and returns what was printed. The host comes in by reference so callers can preset its
// inputs and keys and read its log afterwards.
std::vector<std::string> RunAndCollect(const std::vector<std::string>& lines, CallLogHost& host,
                                       RunEnd expected = RunEnd::Ended) {
    TestCore t;
    t.Program(lines);
    // A budget keeps an endless case from hanging the suite: it ends with StepBudgetSpent, and the
    // check on the end reason then fails.
    t.core.StepBudget = 100000;
    EXPECT_EQ(RunProgram(t.core, host), expected);
    return host.Output();
}

TEST(RunLoop, Statements) {
    const ProgramCase cases[] = {
        {"print", {"10 print 2*3"}, {"6"}},
        {"no end statement", {"10 print 1", "20 print 2"}, {"1", "2"}},
        {"any e ends", {"10 print 1", "20 exit", "30 print 2"}, {"1"}},
        {"e= assigns", {"10 e=5", "20 print e"}, {"5"}},
        {"goto between lines", {"10 goto 15", "12 print 12", "20 print 20"}, {"20"}},
        {"goto 0 ends", {"10 goto 0", "20 print 20"}, {}},
        {"line 0 never runs", {"0 print 0", "10 print 10"}, {"10"}},
        {"if then 0 ends", {"10 x=1", "20 if x then 0", "30 print 30"}, {}},
        {"for next", {"10 for i=1 to 3", "20 print i", "30 next i", "40 print i"}, {"1", "2", "3", "4"}},
        {"for runs once", {"10 for i=5 to 1", "20 print i", "30 next i", "40 print i"}, {"5", "6"}},
        {"bare next uses t", {"10 for t=1 to 2", "20 print t", "30 next"}, {"1", "2"}},
        {"gosub return", {"10 gosub 100", "20 print 20", "30 end", "100 print 100", "110 return"}, {"100", "20"}},
        {"go sub", {"10 go sub 100", "20 end", "100 print 7", "110 return"}, {"7"}},
        {"then statement jumps to variable p", {"10 x=9", "20 if x>5 then print 1", "30 print 30"}, {}},
        {"plot", {"10 plot 17"}, {"7"}},
        {"upper case does nothing", {"10 PRINT 5", "20 print 1"}, {"1"}},
        {"comment after print", {"10 print 5'comment"}, {"5"}},
        {"comparison", {"10 print 3>2"}, {"1"}},
        {"text", {"10 print \"hello,  world %d\""}, {"hello,  world %d"}},
        {"text without closing quote loses its last character", {"10 print \"abc"}, {"ab"}},
        {"computed goto", {"10 x=3", "20 goto x*10", "25 print 25", "30 print 30"}, {"30"}},
        {"rewritten pairs", {"10 x=2", "20 if x <> 3 then 40", "30 print 30", "40 print x >= 2"}, {"1"}},
        {"rem and apostrophe", {"10 rem print", "20 ' print", "30 print 1"}, {"1"}},
        {"return goes above the gosub line", {"10 gosub 100", "15 print 15", "20 end", "100 return"}, {"15"}},
        {"next from an earlier for on the same variable",
         {"10 for i=1 to 2", "20 for i=7 to 8", "30 print i", "40 next i"},
         {"7", "8"}},
        {"bare p prints an empty expression", {"10 p"}, {"0"}},
        {"print with nothing after the keyword", {"10 print"}, {"0"}},
        {"bare g is a goto 0", {"10 g", "20 print 1"}, {}},
        {"for without to has limit 0", {"10 for i=3", "20 print i", "30 next i"}, {"3"}},
        {"if without th ends on a true condition", {"10 if 1", "20 print 1"}, {}},
        {"if without th on a false condition goes on", {"10 if 0", "20 print 1"}, {"1"}},
        {"high variable names", {"10 \xE9=4", "20 print \xE9*2"}, {"8"}},
    };
    // Each case gets its own core and host, so one case's variables or output cannot leak into the
    // next.
    for (const auto& c : cases) {
        // The trace names the case in any failure message from the check below.
        SCOPED_TRACE(c.name);
        CallLogHost host;
        EXPECT_EQ(RunAndCollect(c.lines, host), c.output);
    }
}

// Each short or empty statement runs three times, after different text was left in the line
// buffer. All three results must match, so the statement must not read characters past its own
// end.
TEST(RunLoop, ShortStatementsIgnoreWhatEarlierLinesLeftInTheBuffer) {
    for (const char* shortLine : {"10 p", "10 g", "10 r", "10 ", "10 i", "10 f", "10 s", "10 v", "10 w", "10 x"}) {
        std::vector<std::string> results;
        for (const char* garbage : {"", "xs=5\"mnnnnnnnnnnnnnn", "gosub 9000 rem then to 99999"}) {
            TestCore t;
            // The buffer is zeroed and then the garbage is copied in before the short line is
            // stored. Any byte past the stored line's own text therefore differs between the three
            // runs.
            std::memset(t.core.LineBuffer, 0, LineBufferSize);
            std::memcpy(t.core.LineBuffer, garbage, std::strlen(garbage));
            t.Store(shortLine);
            // A small budget bounds any short statement that loops, such as a bare jump back to
            // its own line.
            t.core.StepBudget = 1000;
            CallLogHost host;
            RunProgram(t.core, host);
            // The result joins the stop reason with every host call in order, so a difference in
            // either one shows up.
            std::string result = std::to_string(static_cast<int>(t.core.Run.Stop));
            for (const auto& entry : host.log) result += "|" + entry;
            results.push_back(result);
        }
        // The empty-buffer run is the reference for the other two.
        EXPECT_EQ(results[0], results[1]) << shortLine;
        EXPECT_EQ(results[0], results[2]) << shortLine;
    }
}

TEST(RunLoop, InputAndKeyUseTheLastCharacterAndEvaluateTheTypedText) {
    CallLogHost host;
    // The answers are evaluated as expressions, and the last one is eighty sevens.
    host.inputs = {"12", "-3", "x+1", "1 + 2", "2*3", "", std::string(80, '7')};
    host.keys = {65, 321};
    const auto out = RunAndCollect({"10 input x", "11 print x", "12 input x", "13 print x", "14 input y", "15 print y",
                                    "16 input y", "17 print y", "18 input", "19 print t", "20 input z", "21 print z",
                                    "22 input z", "23 print z", "30 key k", "40 print k", "50 key", "60 print y"},
                                   host);
    // Traced: 12; -3; "x+1" with x=-3 gives -2; "1 + 2" gives 1; "2*3" into t gives 6; an empty
    // answer gives 0; the long run of sevens gives 2147483647; then the two keys, 65 and 321.
    EXPECT_EQ(out, (std::vector<std::string>{"12", "-3", "-2", "1", "6", "0", "2147483647", "65", "321"}));
}

// The key code is written out as signed decimal text and read back by the
// evaluator, so each code comes back as itself.
TEST(RunLoop, KeyCodesComeBackThroughTheirDecimalText) {
    // The codes cover zero, control codes, codes above the byte range, negatives and the largest
    // int32.
    const int32_t codes[] = {0, 7, 10, 27, 321, 65535, -1, -5, -321, 2147483647, -2147483647};
    for (const int32_t code : codes) {
        CallLogHost host;
        host.keys = {code};
        const auto out = RunAndCollect({"10 key k", "20 print k"}, host);
        EXPECT_EQ(out, (std::vector<std::string>{std::to_string(code)})) << code;
    }
}

// The host's statement count goes up once for each line run, including the end sentinel when the
// program falls off its end. For example, "for i=1 to 3" and "next i" give 10, then 20 three
// times, then the sentinel: 5. An empty program runs only the sentinel: 1. A program that ends
// with end never reaches the sentinel.
TEST(RunLoop, BeforeStatementOncePerExecutedLine) {
    struct Case {
        std::vector<std::string> lines;
        int statements;
    };
    const Case cases[] = {
        {{"10 rem", "20 ' c", "30 end"}, 3},   {{"100 end"}, 1}, {{}, 1}, {{"10 ", "20 x=1"}, 3},
        {{"10 for i=1 to 3", "20 next i"}, 5},
    };
    for (const auto& c : cases) {
        CallLogHost host;
        RunAndCollect(c.lines, host);
        EXPECT_EQ(host.statements, c.statements);
    }
}

TEST(RunLoop, RandomSequenceAndTheRandomForm) {
    TestCore t;
    // A fresh core's first draw is 41.
    EXPECT_EQ(RandomNext(t.core), 41);
    TestCore r;
    r.Program({"10 x=rnd(100)", "20 print x"});
    CallLogHost host;
    // The four runs share one core, so the generator carries on across runs instead of restarting,
    // and each run prints the next value.
    for (int i = 0; i < 4; ++i) RunProgram(r.core, host);
    EXPECT_EQ(host.Output(), (std::vector<std::string>{"1", "57", "20", "82"}));
    // x=-n*2 takes the random form (its fourth character is n) and gives 1 to 3.
    TestCore n;
    n.Program({"10 x=-n*2", "20 print x"});
    CallLogHost nHost;
    for (int i = 0; i < 50; ++i) RunProgram(n.core, nHost);
    for (const auto& value : nHost.Output()) {
        const int v = std::stoi(value);
        EXPECT_TRUE(v >= 1 && v <= 3) << v;
    }
}

TEST(RunLoop, RandomBoundsWithoutADefinedResultGiveOne) {
    // Zero, bounds beyond the int16 range, and -32768 each give 1.
    for (const char* bound : {"0", "32768", "99999", "-32768"}) {
        TestCore t;
        t.Program({std::string("10 x=rnd(") + bound + ")", "20 print x"});
        CallLogHost host;
        RunProgram(t.core, host);
        EXPECT_EQ(host.Output(), std::vector<std::string>{"1"}) << bound;
    }
}

TEST(RunLoop, StackLimitsAndBadTargetsEndTheRunAndKeepTheProgram) {
    struct Case {
        std::vector<std::string> lines;
        RunEnd reason;
        int32_t line;
    };
    // A self-calling gosub overflows, and a return or bare r with nothing on the stack fails.
    // Targets of -1, 10000, -5 and 99999 are out of range, while 9999 ends the run normally.
    const Case cases[] = {
        {{"10 gosub 10"}, RunEnd::GosubOverflow, 10},         {{"10 return"}, RunEnd::ReturnWithoutGosub, 10},
        {{"10 r"}, RunEnd::ReturnWithoutGosub, 10},           {{"10 goto -1"}, RunEnd::LineOutOfRange, 10},
        {{"10 goto 10000"}, RunEnd::LineOutOfRange, 10},      {{"10 gosub 0-5"}, RunEnd::LineOutOfRange, 10},
        {{"10 if 1 then 99999"}, RunEnd::LineOutOfRange, 10}, {{"10 goto 9999", "20 print 1"}, RunEnd::Ended, 0},
    };
    for (const auto& c : cases) {
        TestCore t;
        t.Program(c.lines);
        const std::string before = t.Listing();
        CallLogHost host;
        EXPECT_EQ(RunProgram(t.core, host), c.reason) << c.lines[0];
        // After an error, CurrentLine is the failing line; after a normal end it is 0.
        EXPECT_EQ(t.core.Run.CurrentLine, c.line) << c.lines[0];
        // No failure may change the stored program.
        EXPECT_EQ(t.Listing(), before);
    }
}

TEST(RunLoop, GosubStackHoldsExactly999Entries) {
    TestCore t;
    // d<1000 makes 999 nested gosubs; d<1001 one more.
    t.Program({"10 d=d+1", "20 if d<1000 then 40", "30 goto 50", "40 gosub 10", "50 print d", "60 return"});
    CallLogHost host;
    EXPECT_EQ(RunProgram(t.core, host), RunEnd::ReturnWithoutGosub);
    EXPECT_EQ(host.Output().size(), 1000U);
    // Storing under an existing number replaces the line, so the next run needs a thousandth
    // nested gosub.
    t.Store("20 if d<1001 then 40");
    CallLogHost again;
    EXPECT_EQ(RunProgram(t.core, again), RunEnd::GosubOverflow);
}

TEST(RunLoop, StateAfterARun) {
    TestCore t;
    t.Program({"10 for i=1 to 3", "20 next i", "30 x = 1 <> 2"});
    CallLogHost host;
    RunProgram(t.core, host);
    // The variable ends one past the limit, and the for tables are indexed by the variable's byte
    // value.
    EXPECT_EQ(t.Var('i'), 4);
    EXPECT_EQ(t.Var('x'), 1);
    EXPECT_EQ(t.core.Run.ForLimit[static_cast<unsigned char>('i')], 3);
    EXPECT_EQ(t.core.Run.ForLine[static_cast<unsigned char>('i')], 10);
    // The stored text holds "<>" rewritten as "#" plus a space, which keeps the line length.
    EXPECT_EQ(t.Text(30), "x = 1 #  2");
    // A later run clears variables but keeps the for tables: a next without
    // its for uses what the earlier run stored.
    t.Store("10 rem");
    t.Store("5 i=2");
    CallLogHost second;
    RunProgram(t.core, second);
    EXPECT_EQ(t.Var('i'), 4);
    EXPECT_EQ(second.statements, 6);  // 5, 10, 20, 20, 30 and the sentinel
}

TEST(RunLoop, StopRequestAndStepBudgetEndEndlessPrograms) {
    TestCore t;
    t.Program({"10 goto 10"});
    t.core.StepBudget = 500;
    CallLogHost host;
    EXPECT_EQ(RunProgram(t.core, host), RunEnd::StepBudgetSpent);
    // Exactly 500 lines run before the budget ends the run.
    EXPECT_EQ(host.statements, 500);
    // The flag has the type a signal handler would set, and it is already raised before the run
    // starts.
    volatile std::sig_atomic_t stop = 1;
    t.core.StopRequest = &stop;
    // A budget of 0 sets no budget, so only the stop request can end the endless goto.
    t.core.StepBudget = 0;
    EXPECT_EQ(RunProgram(t.core, host), RunEnd::Interrupted);
}

TEST(RunLoop, DeviceStatementsPassTheirValues) {
    CallLogHost host;
    // Expected: "sxxxx7" acts as sound 7, and "vibrat" with no value acts as vibrate 0.
    RunAndCollect({"10 sound -5", "20 vibrate 266", "30 wait 0", "40 sxxxx7", "50 vibrat"}, host);
    EXPECT_EQ(host.log, (std::vector<std::string>{"sound -5", "vibrate 266", "wait 0", "sound 7", "vibrate 0"}));
}

}  // namespace
}  // namespace marigold::test
