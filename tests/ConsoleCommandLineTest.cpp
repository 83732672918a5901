// The built marigold with arguments: scripts, -i, --check, help, version and misuse.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ProcessRunner.h"

namespace marigold::test {
namespace {

// The text an interactive session writes before its first prompt. Sessions started with -i or with
// no arguments begin with it; scripts and --check write neither it nor any prompt.
const std::string Banner = "\nMarigold v1.0\n\n";
// One prompt. Each line read at the prompt is followed by one more, so an expectation holds one R
// for the start and one per line read. For example, "list\nrun\n" after -i gives Banner, R, the
// listing, R, "5\n", R.
const std::string R = "Ready\n";

// Runs the built program in the scratch folder with the given arguments, feeding `input` on
// standard input. HOME and XDG_STATE_HOME both point to folders inside it that are never created
// beforehand, so a test can tell afterwards whether the program wrote anything there.
ProcessResult Marigold(const ScratchDir& dir, std::vector<std::string> arguments, const std::string& input = "",
                       RunOptions options = {}) {
    Invocation invocation;
    invocation.arguments = std::move(arguments);
    // The state folder, where a session at a terminal would write, must stay untouched.
    invocation.environment = {{"XDG_STATE_HOME", (dir / "state").string()}, {"HOME", (dir / "home").string()}};
    // The scratch folder is the working directory, so relative names such as prog.bas or fifo
    // resolve inside it.
    return RunProgramIn(MARIGOLD_BINARY, dir.Path(), input, options, invocation);
}

// The --help text as the program itself prints it, so the -h and extra-argument cases compare
// against that output rather than a copy kept here.
std::string Usage() {
    ScratchDir dir;
    return Marigold(dir, {"--help"}).out;
}

// Each case writes prog.bas into a fresh folder and runs it as a script. Status is 1 after a
// run-time error or a line left out, and 0 otherwise, even when input ends while input waits or
// when a hint is printed.
TEST(CommandLine, ScriptsRunAndExitWithTheirStatus) {
    struct Case {
        const char* name;
        std::string file;
        std::string input;
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {"interpreter line skipped", "#!/usr/bin/env marigold\n10 for i=1 to 3\n20 print i*i\n30 next i\n", "",
         "1\n4\n9\n", "", 0},
        {"input from standard input", "10 input x\n20 print x*2\n", "21\n", "42\n", "", 0},
        {"end of input while input waits", "10 input x\n20 print 1\n", "", "", "", 0},
        {"return without gosub", "10 print 1\n20 return\n", "", "1\n", "marigold: line 20: return without gosub\n", 1},
        {"gosub too deep", "10 gosub 10\n", "", "", "marigold: line 10: gosub nested deeper than 999\n", 1},
        {"jump out of range", "10 goto 10000\n", "", "", "marigold: line 10: jump to line 10000, outside 0 to 9999\n",
         1},
        {"a line left out: nothing runs", "10 print 1\n20 " + std::string(1000, 'x') + "\n", "", "",
         "marigold: prog.bas:2: line longer than 997 characters left out\n", 1},
        {"#! later in the file is an ordinary line", "10 print 1\n#!x y\n", "", "1\n", "", 0},
        {"empty file", "", "", "", "", 0},
        {"no line does anything: a hint", "10 PRINT 5\n20 Goto 10\n30 let x=1\n", "", "",
         "marigold: no line of prog.bas does anything when run (statements are lower case); "
         "marigold --check prog.bas tells how each line is read\n",
         0},
        {"one line does something: no hint", "10 PRINT 5\n20 print 6\n", "", "6\n", "", 0},
        {"line 0 never runs: no hint", "0 print 5\n", "", "", "", 0},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteWholeFile(dir / "prog.bas", c.file);
        const ProcessResult result = Marigold(dir, {"prog.bas"}, c.input);
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        // Whatever way the script ends, it never creates the state folder.
        EXPECT_FALSE(std::filesystem::exists(dir / "state")) << c.name;
    }
}

// Status 2 marks misuse of the arguments, 1 a file that cannot be opened, and 0 help, version and
// a normal run.
TEST(CommandLine, ArgumentsAndTheirMisuse) {
    const std::string usage = Usage();
    // Without this check, the -h cases would also pass if every form of help printed nothing.
    ASSERT_NE(usage.find("Usage: marigold"), std::string::npos);
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int status;
    };
    const Case cases[] = {
        {{"-h"}, usage, "", 0},
        {{"--help", "whatever"}, usage, "", 0},
        {{"--version"}, "marigold 1.0\n", "", 0},
        {{"-x"}, "", "marigold: unknown option '-x'; try 'marigold --help'\n", 2},
        {{"--x"}, "", "marigold: unknown option '--x'; try 'marigold --help'\n", 2},
        {{"--check"}, "", "marigold: --check needs at least one program file; try 'marigold --help'\n", 2},
        {{"-i"}, "", "marigold: -i takes one program file; try 'marigold --help'\n", 2},
        {{"a.bas", "b.bas"}, "", "marigold: one program file at a time; try 'marigold --help'\n", 2},
        {{"-i", "a.bas", "--check"}, "", "marigold: '--check' with another mode; try 'marigold --help'\n", 2},
        {{"missing.bas"}, "", "marigold: missing.bas: cannot open: No such file or directory\n", 1},
        {{"--", "-dash.bas"}, "3\n", "", 0},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // Every case's folder holds -dash.bas, but only the "--" case names it. It shows that
        // after "--" a name starting with a dash is read as a file, not as an option.
        WriteWholeFile(dir / "-dash.bas", "10 print 3\n");
        const ProcessResult result = Marigold(dir, c.arguments);
        // front() labels each failure; every case has at least one argument.
        EXPECT_EQ(result.out, c.out) << c.arguments.front();
        EXPECT_EQ(result.err, c.err) << c.arguments.front();
        EXPECT_EQ(result.status, c.status) << c.arguments.front();
    }
}

TEST(CommandLine, LoadAndStayAtThePrompt) {
    ScratchDir dir;
    WriteWholeFile(dir / "prog.bas", "#!/usr/bin/env marigold\n10 print 5\n");
    const ProcessResult result = Marigold(dir, {"-i", "prog.bas"}, "list\nrun\n");
    EXPECT_EQ(result.out, Banner + R + "10 print 5\n" + R + "5\n" + R);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);

    // Unlike a script, which ends with status 1, a missing file under -i is reported and the
    // session still starts with an empty program and ends with status 0.
    const ProcessResult missing = Marigold(dir, {"-i", "missing.bas"}, "list\n");
    // The first prompt, then the one after list, which printed nothing because the program is
    // empty.
    EXPECT_EQ(missing.out, Banner + R + R);
    EXPECT_EQ(missing.err, "marigold: missing.bas: cannot open: No such file or directory\n");
    EXPECT_EQ(missing.status, 0);
}

// A piped session never writes a recovery file or a history, whatever it throws away.
TEST(CommandLine, PipedSessionsKeepNoStateFiles) {
    // One folder serves all four inputs, so a file left by any earlier input also fails every
    // later check.
    ScratchDir dir;
    // The four inputs discard an unsaved line in different ways: with new, with q, by the end of
    // input, and by a run whose input statement meets the end of input.
    for (const char* input : {"10 print 1\nnew\n", "10 print 1\nq\n", "10 print 1\n", "10 input x\nrun\n"}) {
        const ProcessResult result = Marigold(dir, {}, input);
        EXPECT_EQ(result.err, "") << input;
        EXPECT_FALSE(std::filesystem::exists(dir / "state")) << input;
        EXPECT_FALSE(std::filesystem::exists(dir / "home")) << input;
    }
}

// Ctrl-C during a script's run: the run stops with a message and status 130.
TEST(CommandLine, InterruptedScriptExitsWith130) {
    ScratchDir dir;
    WriteWholeFile(dir / "loop.bas", "10 print 1\n20 input x\n30 goto 30\n");
    PipedChild child({MARIGOLD_BINARY, "loop.bas"}, dir.Path());
    ASSERT_TRUE(child.Started());
    // "1" arrives when input flushes the output: the run is on; the answer sends it into the loop.
    ASSERT_TRUE(child.ReadUntil("1\n"));
    ASSERT_TRUE(child.Write("5\n"));
    // A short pause so the signal comes after the answer has been taken, while the run is in the
    // loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child.Signal(SIGINT);
    const int status = child.Wait();
    // The program must exit with 130 by itself rather than die from the signal, so WIFEXITED has
    // to hold.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // A script writes no banner or prompts, and nothing about the interruption reaches standard
    // output.
    EXPECT_EQ(child.Output(), "1\n");
}

TEST(CommandLine, CheckNamesEachSilentMisreading) {
    ScratchDir dir;
    WriteWholeFile(dir / "slips.bas",
                   "#!/usr/bin/env marigold\n"
                   "10 PRINT 5\n"
                   "20 let x=3\n"
                   "30 x=3:print x\n"
                   "40 print a;b\n"
                   "50 if x>5 then print 1\n"
                   "60 goto 75\n"
                   "70 for i=1\n"
                   "80 next j\n"
                   "90 return\n"
                   "100 gosub 20000\n"
                   "110 plot 17\n"
                   "120 print \"abc\n"
                   "130 x=-n*2\n"
                   "140 input x,y\n"
                   "150 if x then\n"
                   "160 print (1+2\n"
                   "170 exit\n"
                   "180 next\n"
                   "hello world\n"
                   "190print x\n"
                   "200\n"
                   "210 y=1\n"
                   "210 y=2\n"
                   "10000 print 1\n");
    const ProcessResult result = Marigold(dir, {"--check", "slips.bas"});
    EXPECT_EQ(result.out,
              "slips.bas:2: line 10: 'P' starts no statement: the line does nothing (statements are lower case)\n"
              "slips.bas:3: line 20: 'l' starts no statement: the line does nothing (there is no let: write x=3)\n"
              "slips.bas:4: line 30: one statement per line: ':print x' is ignored; x becomes 3\n"
              "slips.bas:5: line 40: print shows one value: ';b' is ignored (give each value a print line of its own)\n"
              "slips.bas:6: line 50: then must be followed by a line number: 'print 1' is not run; a true condition "
              "jumps to the line numbered by the variable 'p'\n"
              "slips.bas:7: line 60: there is no line 75: the run goes on at line 80\n"
              "slips.bas:8: line 70: for without to: the limit is 0\n"
              "slips.bas:8: line 70: for i has no next i that the run can reach after it: the lines after it run "
              "once, not as a loop\n"
              "slips.bas:9: line 80: next j without a for of 'j' in the program: it adds 1 to j and loops by "
              "whatever an earlier run's for left\n"
              "slips.bas:11: line 100: jump to line 20000, outside 0 to 9999: the run stops with a message\n"
              "slips.bas:12: line 110: 'plot' is read as print (a statement is known by its first letter)\n"
              "slips.bas:13: line 120: print with a quote prints the text up to its last character (the closing "
              "double quote is missing): ab\n"
              "slips.bas:14: line 130: the 'n' in the fourth place makes this the random form: a random number "
              "with the bound '2', read from the sixth character; x gets 1 to 3\n"
              "slips.bas:15: line 140: input takes one variable: the last character, 'y', is used\n"
              "slips.bas:16: line 150: the target is missing: it counts as 0; the jump goes to line 0, which ends "
              "the run\n"
              "slips.bas:17: line 160: the '(' in '(1+2' is not closed by ')'; it prints 3\n"
              "slips.bas:18: line 170: 'exit' is read as end: every statement starting with e ends the run\n"
              "slips.bas:19: line 180: next without a variable uses 't', the keyword's last letter\n"
              "slips.bas:19: line 180: next t without a for of 't' in the program: it adds 1 to t and loops by "
              "whatever an earlier run's for left\n"
              "slips.bas:20: does not start with a line number: 'world' is stored as line 0\n"
              "slips.bas:20: line 0 is stored but never runs: a run starts at line 1\n"
              "slips.bas:21: no blank right after the line number: the stored text is only 'x', what follows the "
              "first blank\n"
              "slips.bas:22: a number alone deletes line 200\n"
              "slips.bas:24: line 210 again: it replaces file line 23\n"
              "slips.bas:25: line number 10000 is outside 0 to 9998: the line is not stored\n");
    // Findings go to standard output only; the error stream stays empty and the status is 1.
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
}

// For --check, status is 0 with no output when there are no findings, 1 with findings, and 2 when
// a file cannot be opened or read.
TEST(CommandLine, CheckOfCleanAndUnreadableFiles) {
    ScratchDir dir;
    // Every statement in its proper form, a return with a gosub, pairs in comparisons, a comment with anything.
    WriteWholeFile(dir / "clean.bas",
                   "10 for i=1 to 3\n20 gosub 100\n30 next i\n40 if i<>4 then 0\n50 x=rnd(6)\n"
                   "60 print \"done, really\"\n70 key k\n80 input y\n90 end\n"
                   "100 print i*(i+1)\n110 sound 440\n120 vibrate 1\n130 wait 10\n140 ' x:y;z\n150 rem PRINT\n"
                   "160 return\n");
    WriteWholeFile(dir / "other.bas", "10 print 1\n20 goto 5\n30 return\n");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::vector<std::string> arguments;
        std::string out;
        std::string err;
        int status;
    };
    // With two files, the readable one's findings are still printed, but an unreadable file makes
    // the status 2 rather than 1.
    const Case cases[] = {
        {{"--check", "clean.bas"}, "", "", 0},
        {{"--check", "missing.bas"}, "", "marigold: missing.bas: cannot open: No such file or directory\n", 2},
        {{"--check", "folder"}, "", "marigold: folder: cannot read: Is a directory\n", 2},
        {{"--check", "clean.bas", "other.bas"},
         "other.bas:2: line 20: there is no line 5: the run goes on at line 10\n"
         "other.bas:3: line 30: return with no gosub in the program: the run stops with a message\n",
         "",
         1},
        {{"--check", "other.bas", "missing.bas"},
         "other.bas:2: line 20: there is no line 5: the run goes on at line 10\n"
         "other.bas:3: line 30: return with no gosub in the program: the run stops with a message\n",
         "marigold: missing.bas: cannot open: No such file or directory\n",
         2},
    };
    for (const auto& c : cases) {
        const ProcessResult result = Marigold(dir, c.arguments);
        // arguments[1] is the first file name, because every case starts with --check.
        EXPECT_EQ(result.out, c.out) << c.arguments[1];
        EXPECT_EQ(result.err, c.err) << c.arguments[1];
        EXPECT_EQ(result.status, c.status) << c.arguments[1];
    }
    // It explains; it changes nothing.
    EXPECT_EQ(ReadWholeFile(dir / "other.bas"), "10 print 1\n20 goto 5\n30 return\n");
}

// A pipe named as a program file is refused at once: opening one that nobody
// writes (for save: that nobody reads) would wait for ever. The time limit
// turns such a wait into a failure.
TEST(CommandLine, PipesAreRefusedWithoutWaiting) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
        std::string err;
        int status;
    };
    // Load, -i and a script share this message, while --check and save word the refusal their own
    // way.
    const std::string notLoaded = "marigold: fifo: not a regular file, not loaded\n";
    const Case cases[] = {
        {"load", {}, "10 print 1\nload fifo\nlist\n", Banner + R + R + R + "10 print 1\n" + R, notLoaded, 0},
        {"save",
         {},
         "10 print 1\nsave fifo\nlist\n",
         Banner + R + R + R + "10 print 1\n" + R,
         "marigold: fifo: a pipe that nobody reads, not saved\n",
         0},
        {"-i", {"-i", "fifo"}, "list\n", Banner + R + R, notLoaded, 0},
        {"script", {"fifo"}, "", "", notLoaded, 1},
        {"--check", {"--check", "fifo"}, "", "", "marigold: fifo: not a regular file, not checked\n", 2},
    };
    RunOptions limited;
    limited.timeLimit = 20;
    for (const auto& c : cases) {
        ScratchDir dir;
        // A fresh pipe in a fresh folder for each case. The test never opens it, so no one writes
        // to it or reads from it.
        ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
        const ProcessResult result = Marigold(dir, c.arguments, c.input, limited);
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

// A pipe that is read is a target save writes into, as /dev/stdout is.
TEST(CommandLine, SaveWritesIntoAPipeThatIsRead) {
    ScratchDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The read end is opened non-blocking before the program starts, so this open returns at once,
    // and the program's save then finds a reader present.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunOptions limited;
    limited.timeLimit = 20;
    const ProcessResult result = Marigold(dir, {}, "10 print 1\n20 print 2\nsave fifo\n", limited);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // Read only once, after the program has ended. The expected 22 bytes fit within the 64.
    char bytes[64] = {};
    const ssize_t n = read(reader, bytes, sizeof bytes);
    close(reader);
    // A failed or empty read yields an empty string, so the comparison fails instead of building a
    // string from a negative length.
    EXPECT_EQ(std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0), "10 print 1\n20 print 2\n");
}

}  // namespace
}  // namespace marigold::test
