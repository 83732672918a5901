// marigold --trace and --trace=vars: the executed lines on standard error,
// exact, with standard output and the exit status as without the option.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "CommandLoop.h"
#include "InProcessSession.h"
#include "ProcessRunner.h"
#include "TerminalSession.h"
#include "Trace.h"

namespace marigold::test {
namespace {

// Every session begins its standard output with this banner.
const std::string Banner = "\nMarigold v1.0\n\n";
// The prompt a session writes once at its start and again after each input it handles. Five of
// them in the step-budget test stand for the start and four inputs.
const std::string R = "Ready\n";

// Runs the built program in the scratch directory, with its state and home directories inside that
// directory.
ProcessResult Marigold(const ScratchDir& dir, std::vector<std::string> arguments, const std::string& input = "",
                       RunOptions options = {}) {
    Invocation invocation;
    invocation.arguments = std::move(arguments);
    invocation.environment = {{"XDG_STATE_HOME", (dir / "state").string()}, {"HOME", (dir / "home").string()}};
    // A zero time limit becomes 60, so every run here has a limit.
    if (options.timeLimit == 0) options.timeLimit = 60;
    return RunProgramIn(MARIGOLD_BINARY, dir.Path(), input, options, invocation);
}

// Concatenates text the given number of times; a count of zero or less gives an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// One traced program. When the run fails, both expected columns end with the program's "marigold:"
// message, which is also all a plain run writes to standard error.
struct TraceCase {
    const char* name;
    std::string program;
    std::string input;
    std::string lines;      // standard error with --trace
    std::string variables;  // with --trace=vars
};

// Thirty turns of a two-line loop: 60 entries of 4 characters, 19 to a line.
const std::string Turns = Repeat("[10][20]", 9) + "[10]";
// With 19 entries to a line, the second trace line starts at entry 20, a [20]. The lines hold
// entries 1-19, 20-38, 39-57 and 58-60, so they read Turns, TurnsShifted, Turns and then
// "[20][10][20]". Nineteen entries take 76 characters, and a twentieth would make 80.
const std::string TurnsShifted = Repeat("[20][10]", 9) + "[20]";

// In the vars column a variable shows only when its value changed, so "a=0" and a second "b=1" are
// absent. Entries vary in width: six "[10 n=1][20]" turns take 72 characters, and "[10 n=7]" would
// reach 80, so each line holds six turns.
const TraceCase Cases[] = {
    {"assignments", "10 a=5\n20 b=a+1\n30 c=a*b\n", "", "[10][20][30]\n", "[10 a=5][20 b=6][30 c=30]\n"},
    {"a loop and its variable", "10 for i=1 to 3\n20 s=s+i\n30 next i\n40 x=0-s\n", "",
     "[10][20][30][20][30][20][30][40]\n", "[10 i=1][20 s=1][30 i=2][20 s=3][30 i=3][20 s=6][30 i=4][40 x=-6]\n"},
    {"a wait ends the trace line before it", "10 for k=1 to 1\n20 input a\n", "7\n", "[10][20]\n",
     "[10 k=1]\n[20 a=7]\n"},
    {"an output ends the trace line before it", "10 print 1\n20 a=2\n30 print a\n40 print \"x\"\n", "",
     "[10]\n[20][30]\n[40]\n", "[10]\n[20 a=2][30]\n[40]\n"},
    {"gosub and return", "10 gosub 100\n20 end\n100 x=-7\n110 return\n", "", "[10][100][110][20]\n",
     "[10][100 x=-7][110][20]\n"},
    {"an unchanged value is not shown", "10 a=0\n20 b=1\n30 b=1\n", "", "[10][20][30]\n", "[10][20 b=1][30]\n"},
    {"input waits with the trace written; its entry follows", "10 input a\n20 print a\n", "5\n", "[10]\n[20]\n",
     "[10 a=5][20]\n"},
    {"key", "10 key k\n20 print k\n", "A", "[10]\n[20]\n", "[10 k=65][20]\n"},
    {"lines of at most 79 characters", "10 n=n+1\n20 if n<30 then 10\n", "",
     Turns + "\n" + TurnsShifted + "\n" + Turns + "\n[20][10][20]\n",
     "[10 n=1][20][10 n=2][20][10 n=3][20][10 n=4][20][10 n=5][20][10 n=6][20]\n"
     "[10 n=7][20][10 n=8][20][10 n=9][20][10 n=10][20][10 n=11][20][10 n=12][20]\n"
     "[10 n=13][20][10 n=14][20][10 n=15][20][10 n=16][20][10 n=17][20][10 n=18][20]\n"
     "[10 n=19][20][10 n=20][20][10 n=21][20][10 n=22][20][10 n=23][20][10 n=24][20]\n"
     "[10 n=25][20][10 n=26][20][10 n=27][20][10 n=28][20][10 n=29][20][10 n=30][20]\n"},
    {"a run stopped by an error", "10 x=1\n20 return\n", "", "[10][20]\nmarigold: line 20: return without gosub\n",
     "[10 x=1][20]\nmarigold: line 20: return without gosub\n"},
    {"goto 0 ends the run", "10 goto 0\n20 x=1\n", "", "[10]\n", "[10]\n"},
    {"nothing stored: nothing traced", "", "", "", ""},
};

// Each case runs once plainly, then once with each option. The traced runs must match the plain
// one in standard output and exit status.
TEST(Trace, ScriptsWriteTheExecutedLinesToStandardErrorAndNothingElseChanges) {
    for (const TraceCase& c : Cases) {
        ScratchDir dir;
        WriteWholeFile(dir / "p.bas", c.program);
        const ProcessResult plain = Marigold(dir, {"p.bas"}, c.input);
        const std::string plainErr =
            c.lines.substr(c.lines.find("marigold:") == std::string::npos ? c.lines.size() : c.lines.find("marigold:"));
        EXPECT_EQ(plain.err, plainErr) << c.name;
        // Pairs each option with the column of the case it must produce.
        const std::pair<const char*, const std::string*> modes[] = {{"--trace", &c.lines},
                                                                    {"--trace=vars", &c.variables}};
        for (const auto& [option, expected] : modes) {
            const ProcessResult traced = Marigold(dir, {option, "p.bas"}, c.input);
            EXPECT_EQ(traced.err, *expected) << c.name << ' ' << option;
            EXPECT_EQ(traced.out, plain.out) << c.name << ' ' << option;
            EXPECT_EQ(traced.status, plain.status) << c.name << ' ' << option;
        }
    }
}

// In a session each run ends its own trace line, so every run's trace starts on a new line. The
// option may come before or after "-i".
TEST(Trace, SessionsTraceEveryRunAndKeepTheirOutput) {
    ScratchDir dir;
    WriteWholeFile(dir / "p.bas", "10 a=a+1\n20 print a\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string err;
    };
    const Case cases[] = {
        {{"--trace"}, "10 print 1\nrun\n20 x=2\nrun\nlist\n", "[10]\n[10]\n[20]\n"},
        {{"--trace=vars"}, "10 x=3\n20 input y\nrun\n4\nrun\n5\n", "[10 x=3]\n[20 y=4]\n[10 x=3]\n[20 y=5]\n"},
        {{"--trace", "-i", "p.bas"}, "run\nrun\n", "[10][20]\n[10][20]\n"},
        {{"-i", "p.bas", "--trace=vars"}, "run\n", "[10 a=1][20]\n"},
        {{"--trace"}, "10 gosub 10\nrun\n", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> plainArguments;
        for (const std::string& a : c.arguments)
            if (a.rfind("--trace", 0) != 0) plainArguments.push_back(a);
        const ProcessResult plain = Marigold(dir, plainArguments, c.input);
        const ProcessResult traced = Marigold(dir, c.arguments, c.input);
        EXPECT_EQ(traced.out, plain.out) << c.input;
        EXPECT_EQ(traced.status, plain.status) << c.input;
        // "10 gosub 10" recurses until the gosub stack overflows. Its 1000 entries of 4 characters
        // wrap at 76 characters: 52 lines of 19 entries and a last line of 12.
        if (c.input.find("gosub") != std::string::npos) {
            // 999 gosubs and the one too many, then the overflow's message:
            // lines of 19 entries.
            std::string entries = Repeat("[10]", 1000);
            std::string wrapped;
            // The last slice is shorter, since substr stops at the end of the string.
            for (std::size_t at = 0; at < entries.size(); at += 76) wrapped += entries.substr(at, 76) + "\n";
            EXPECT_EQ(traced.err, wrapped + plain.err);
            continue;
        }
        // The trace comes first, followed by whatever the plain run wrote to standard error.
        EXPECT_EQ(traced.err, c.err + plain.err) << c.input;
    }
}

TEST(Trace, OptionsThatRunNothingAndMisuse) {
    ScratchDir dir;
    WriteWholeFile(dir / "p.bas", "10 print 1\n");
    // The usage text is whatever "--help" prints, and it must name the option.
    const std::string usage = Marigold(dir, {"--help"}).out;
    EXPECT_NE(usage.find("--trace"), std::string::npos);
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int status;
    };
    // Options that only print ignore a trace option and exit 0. "--check" with either trace option
    // is a usage error, status 2, in either order. An unknown trace value also gives 2. A file
    // that cannot be opened gives 1 and no trace.
    const Case cases[] = {
        {{"--trace", "--help"}, usage, "", 0},
        {{"--version", "--trace=vars"}, "marigold 1.0\n", "", 0},
        {{"--trace", "--check", "p.bas"}, "", "marigold: --check runs nothing to trace; try 'marigold --help'\n", 2},
        {{"--check", "p.bas", "--trace=vars"},
         "",
         "marigold: --check runs nothing to trace; try 'marigold --help'\n",
         2},
        {{"--trace=all", "p.bas"}, "", "marigold: unknown option '--trace=all'; try 'marigold --help'\n", 2},
        {{"--trace", "missing.bas"}, "", "marigold: missing.bas: cannot open: No such file or directory\n", 1},
    };
    for (const Case& c : cases) {
        const ProcessResult result = Marigold(dir, c.arguments);
        EXPECT_EQ(result.out, c.out) << c.arguments.front();
        EXPECT_EQ(result.err, c.err) << c.arguments.front();
        EXPECT_EQ(result.status, c.status) << c.arguments.front();
    }
}

// Standard error that cannot be written stops even an endless traced run,
// with the status of every failed write.
TEST(Trace, AFailedTraceWriteStopsTheRunWithStatus3) {
    ScratchDir dir;
    WriteWholeFile(dir / "endless.bas", "10 goto 10\n");
    RunOptions full;
    // Every write to /dev/full fails, so the first trace entry cannot be written.
    full.errorTo = "/dev/full";
    for (const char* option : {"--trace", "--trace=vars"}) {
        const ProcessResult script = Marigold(dir, {option, "endless.bas"}, "", full);
        EXPECT_EQ(script.status, 3) << option;
        EXPECT_EQ(script.out, "") << option;
        // The session prints its banner and two prompts, then stops with status 3, and "list"
        // never runs.
        const ProcessResult session = Marigold(dir, {option, "-i", "endless.bas"}, "run\nlist\n", full);
        EXPECT_EQ(session.status, 3) << option;
        EXPECT_EQ(session.out, Banner + R + R) << option;  // the session ends after the lost run
    }
}

// Ctrl-C during a traced script: the trace's last line is whole before the
// message, and the status is 130 as without the trace.
TEST(Trace, CtrlCEndsTheTraceWithAWholeLine) {
    ScratchDir dir;
    WriteWholeFile(dir / "loop.bas", "10 print 1\n20 input x\n30 goto 30\n");
    // The shell gives way to marigold with standard error in a file.
    PipedChild child({"/bin/sh", "-c", "exec \"$0\" --trace loop.bas 2>trace.txt", MARIGOLD_BINARY}, dir.Path());
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.ReadUntil("1\n"));
    ASSERT_TRUE(child.Write("5\n"));
    // Leaves time for a number of [30] entries before the interrupt.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child.Signal(SIGINT);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(child.Output(), "1\n");
    const std::string trace = ReadWholeFile(dir / "trace.txt");
    // [10] is ended by the print and [20] by the input's wait, and at least two [30] entries
    // follow.
    const std::string head = "[10]\n[20]\n[30][30]";
    ASSERT_EQ(trace.compare(0, head.size(), head), 0) << trace.substr(0, 200);
    // The last entry's "]" and a newline come before the message, so the interrupted trace line is
    // complete.
    const std::string tail = "]\nmarigold: stopped before line 30\n";
    ASSERT_GE(trace.size(), tail.size());
    EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
    // Between them, whole lines of line 30 only, 19 entries to each but the last.
    std::istringstream lines(trace.substr(10, trace.size() - tail.size() + 2 - 10));
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    ASSERT_FALSE(all.empty());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Every line but the last must hold exactly 19 entries. The last must consist only of [30]
        // entries, as many as its length over 4.
        EXPECT_EQ(all[i], Repeat("[30]", i + 1 < all.size() ? 19 : static_cast<int>(all[i].size() / 4)));
    }
}

// At a terminal the trace and the program's output alternate by whole lines:
// each trace line is written as it ends, and ends before the program prints.
TEST(Trace, AtATerminalTraceAndOutputAlternateByWholeLines) {
    ScratchDir dir;
    WriteWholeFile(dir / "p.bas", "10 print 1\n20 a=2\n30 print a\n40 input b\n50 print b\n");
    TerminalSession::Setup setup;
    setup.command = {MARIGOLD_BINARY, "--trace", "p.bas"};
    setup.dir = dir.Path();
    setup.environment = {{"HOME", (dir / "home").string()}, {"XDG_STATE_HOME", (dir / "state").string()}};
    TerminalSession terminal(setup);
    ASSERT_TRUE(terminal.Started());
    // The trace up to the wait is there before the answer is typed.
    ASSERT_TRUE(terminal.WaitFor("[40]\n"));
    // Each trace line ends just before the program prints: "[20][30]" shares a line, then "2"
    // follows it.
    const std::string before = "[10]\n1\n[20][30]\n2\n[40]\n";
    EXPECT_EQ(terminal.Screen().substr(0, before.size()), before);
#ifdef MARIGOLD_EDITS_LINES
    // With the line editor, typing before it reads keys could be lost.
    ASSERT_TRUE(terminal.WaitForKeyReading());  // the editor has taken the terminal over
#endif
    // A carriage return is what Enter sends at a terminal.
    ASSERT_TRUE(terminal.Type("7\r"));
    EXPECT_EQ(terminal.Finish(), 0);
    // (How the answer shows is the line editor's; the rest is fixed.)
    const std::string screen = terminal.Screen();
    const std::string end = "[50]\n7\n";
    ASSERT_GE(screen.size(), end.size());
    EXPECT_EQ(screen.substr(screen.size() - end.size()), end) << screen;
}

// A step budget (tests and fuzzing set one) ends a traced run as it ends
// any: after the last line it allowed, in the trace's last entry.
TEST(Trace, ARunEndedByTheStepBudgetEndsItsTrace) {
    // Each mode runs "run" twice in one in-process session, with a budget of 5 lines per run: 10,
    // 20, 10, 20, 10. Values restart at a=1 in the second run.
    for (const auto& [mode, expected] :
         {std::pair{console::TraceMode::Lines, "[10][20][10][20][10]\n"},
          std::pair{console::TraceMode::Variables, "[10 a=1][20][10 a=2][20][10 a=3]\n"}}) {
        std::FILE* err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        console::TraceWatcher trace(err, mode, false);
        console::SessionOptions options;
        options.StepBudget = 5;
        options.Watcher = &trace;
        const SessionResult result = RunSessionInProcess("10 a=a+1\n20 goto 10\nrun\nrun\n", options);
        // The banner, the first prompt, and one prompt after each of the four inputs. Ending on
        // the budget is not an error, so the status is 0.
        EXPECT_EQ(result.out, Banner + R + R + R + R + R);
        EXPECT_EQ(result.status, 0);
        // The watcher wrote through this same stream, so it is read back from the start.
        std::rewind(err);
        std::string written;
        for (int c; (c = std::fgetc(err)) != EOF;) written += static_cast<char>(c);
        std::fclose(err);
        // Each run's trace ends with its own newline, so the expected text appears once per run.
        EXPECT_EQ(written, std::string(expected) + expected);
    }
}

}  // namespace
}  // namespace marigold::test
