// The built marigold program, driven through standard input, output compared byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "ProcessRunner.h"
#include "TerminalSession.h"

namespace marigold::test {
namespace {

const std::string Banner = "\nMarigold v1.0\n\n";
const std::string R = "Ready\n";

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// The program under test: the native build, unless the environment names
// another build (MARIGOLD_UNDER_TEST) and the command that starts it
// (MARIGOLD_STARTER, words separated by blanks), as for the Windows build
// under wine. MARIGOLD_TARGET_SYSTEM=windows says the program writes its
// standard streams and program files in text mode, so every line feed it
// writes arrives as CR LF: the one difference allowed. The expectations are
// written with line feeds and passed through Written(). The program has a
// line editor when this build has one, unless MARIGOLD_LINE_EDITOR=none says
// it reads plain lines at a terminal (the WebAssembly twin).
struct ProgramUnderTest {
    std::vector<std::string> command;
    bool windows = false;
    bool lineEditor = false;
};

const ProgramUnderTest& UnderTest() {
    static const ProgramUnderTest program = [] {
        ProgramUnderTest p;
        if (const char* starter = std::getenv("MARIGOLD_STARTER")) {
            std::istringstream words(starter);
            for (std::string word; words >> word;) p.command.push_back(word);
        }
        const char* path = std::getenv("MARIGOLD_UNDER_TEST");
        p.command.push_back(path != nullptr && *path != '\0' ? path : MARIGOLD_BINARY);
        const char* system = std::getenv("MARIGOLD_TARGET_SYSTEM");
        p.windows = system != nullptr && std::string(system) == "windows";
#ifdef MARIGOLD_EDITS_LINES
        p.lineEditor = true;
#endif
        const char* editor = std::getenv("MARIGOLD_LINE_EDITOR");
        if (editor != nullptr && std::string(editor) == "none") p.lineEditor = false;
        return p;
    }();
    return program;
}

bool OnWindows() { return UnderTest().windows; }

// What the program under test writes for `text`: each line feed as CR LF on Windows.
std::string Written(const std::string& text) {
    if (!OnWindows()) return text;
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

ProcessResult RunSession(const ScratchDir& dir, const std::string& input, RunOptions options = {}) {
    return RunProgramIn(UnderTest().command, dir.Path(), input, options);
}

struct SessionCase {
    const char* name;
    std::string input;
    std::string output;  // after the banner
};

TEST(Console, Sessions) {
    const SessionCase cases[] = {
        {"start-up and end of input", "", R},
        {"empty list", "list\n", R + R},
        {"run r rx", "10 print 1\nrun\nr\nrx\n", R + R + "1\n" + R + "1\n" + R + "1\n" + R},
        {"list l lx", "10 print 1\nlist\nl\nlx\n", R + R + Repeat("10 print 1\n" + R, 3)},
        {"quit", "quit\nlist\n", R},
        {"q", "q\n", R},
        {"qx", "qx\n10 x\n", R},
        {"RUN deletes line 0", "0 zero\nRUN\nlist\n", R + R + R + R},
        {"empty line deletes line 0", "0 zero\n\nlist\n", R + R + R + R},
        {"new", "10 print 1\nnew\nlist\nrun\n", R + R + R + R + R},
        {"last line without line feed", "10 print 7\nrun", R + R + "7\n" + R},
        {"CR LF typed lines", "10 print 7\r\nlist\r\n", R + R + "10 print 7\n" + R},
        {"listing after a run shows the rewritten pairs",
         "10 if 1 <> 2 then 30\n20 print 0\n30 print 3 >= 3\nrun\nlist\n",
         R + R + R + R + "1\n" + R + "10 if 1 #  2 then 30\n20 print 0\n30 print 3 !  3\n" + R},
        {"text with percent", "10 print \"100% %d %s\"\nrun\n", R + R + "100% %d %s\n" + R},
        {"device statements are silent", "10 sound 440\n20 vibrate 9\n30 wait 1000\n40 print 1\nrun\n",
         Repeat(R, 5) + "1\n" + R},
        {"random sequence from the start", "10 for i=1 to 4\n20 x=rnd(100)\n30 print x\n40 next i\nrun\nrun\n",
         Repeat(R, 5) + "1\n57\n20\n82\n" + R + "59\n49\n36\n90\n" + R},
        {"input reads the following lines", "10 input x\n20 input y\n30 print x*y\nrun\n6\n7\nlist\n",
         R + R + R + R + "42\n" + R + "10 input x\n20 input y\n30 print x*y\n" + R},
        {"input line over 63 characters", "10 input x\n20 print x\nrun\n" + std::string(63, '0') + "5\n",
         R + R + R + "0\n" + R},
        {"key reads one byte of piped input", "10 key k\n20 print k\nrun\nA", R + R + R + "65\n" + R},
        {"division by zero and the smallest value over -1",
         "10 print 7/0\n20 print (0-2147483647-1)/-1\n30 print (-2147483647-1)/-1\nrun\n",
         R + R + R + R + "0\n2147483646\n-2147483648\n" + R},
        {"a save under a name with a leading blank says nothing when piped", "10 print 1\nsave  x.bas\n", R + R + R},
        {"numbers out of range are not stored", "9999 x\n-1 x\n10000 x\n99999999999 x\n10 y\nlist\nrun\n",
         Repeat(R, 6) + "10 y\n" + R + R},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const ProcessResult result = RunSession(dir, c.input);
        EXPECT_EQ(result.out, Written(Banner + c.output)) << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
    }
}

// Native code for the hot loop changes nothing but the speed: the same
// bytes with it on (the default), off, and dumped (the code goes to standard
// error, for reading with a disassembler).
TEST(Console, NativeCodeIsInvisibleAndCanBeTurnedOff) {
    const std::string program =
        "10 for j=1 to 30\n20 s=0\n30 for i=1 to 100\n40 s=s+i*2-1\n50 gosub 90\n60 next i\n70 next j\n"
        "80 print s\n85 print c\n86 end\n90 c=c+s-(s/8)*8\n95 return\nrun\n";
    ScratchDir dir;
    const ProcessResult plain = RunSession(dir, program);
    EXPECT_EQ(plain.out, Written(Banner + Repeat(R, 13) + "10000\n4500\n" + R));  // 30 times the squares 1..100 mod 8
    EXPECT_EQ(plain.err, "");
    for (const char* setting : {"off", "0", "on", "dump"}) {
        Invocation invocation;
        invocation.environment = {{"MARIGOLD_NATIVE", setting}};
        const ProcessResult result = RunProgramIn(UnderTest().command, dir.Path(), program, {}, invocation);
        EXPECT_EQ(result.out, plain.out) << setting;
        EXPECT_EQ(result.status, 0) << setting;
        if (std::string(setting) != "dump") {
            EXPECT_EQ(result.err, "") << setting;
        } else if (std::getenv("MARIGOLD_UNDER_TEST") == nullptr) {
            // This build's own program has native code: each line's, with its bytes.
            EXPECT_NE(result.err.find("line 40 AssignCode at +0x"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("line 95 Return at +0x"), std::string::npos) << result.err;
        }
    }
}

TEST(Console, SaveAndLoadRoundTripAndMerge) {
    ScratchDir dir;
    const std::string program = "0 zero\n10 print 5\n20  leading blank\n30 \n40 x<>y\n";
    auto result = RunSession(dir, program + "save prog.bas\n");
    EXPECT_EQ(ReadWholeFile(dir / "prog.bas"), Written(program));
    // Load into an emptied program: every line comes back, byte for byte.
    result = RunSession(dir, "load prog.bas\nlist\n");
    EXPECT_EQ(result.out, Written(Banner + R + R + program + R));
    // Merge: lines the file does not mention stay; its lines replace ours.
    result = RunSession(dir, "5 mine\n10 print 6\nlo   prog.bas\nlist\n");
    EXPECT_EQ(result.out,
              Written(Banner + R + R + R + R + "0 zero\n5 mine\n10 print 5\n20  leading blank\n30 \n40 x<>y\n" + R));
    // A saved empty program is an empty file.
    RunSession(dir, "save empty.bas\n");
    EXPECT_EQ(ReadWholeFile(dir / "empty.bas"), "");
    EXPECT_EQ(result.err, "");
}

TEST(Console, LoadReadsLineEndsAsTextModeDoes) {
    ScratchDir dir;
    // CR LF line ends, a later duplicate winning, an empty line deleting line 0,
    // a number alone deleting its line, a byte 26 (which text mode takes for
    // the end of the file on some systems) and a last line without line feed.
    WriteWholeFile(dir / "crlf.bas", "0 zero\r\n10 a\r\n10 b\r\n20 c\r\n\r\n20\r\n25 \x1a\r\n30 last");
    const auto result = RunSession(dir, "5 keep\n20 old\nload crlf.bas\nlist\n");
    EXPECT_EQ(result.out, Written(Banner + R + R + R + R + "5 keep\n10 b\n25 \x1a\n30 last\n" + R));
    EXPECT_EQ(result.err, Written("marigold: crlf.bas:8: the file ends inside this line; it is loaded as it stands\n"));
}

TEST(Console, OverlongLinesAreLeftOutWholeWithAMessage) {
    ScratchDir dir;
    const std::string longest(997 - 3, 'x');  // "10 " and 994 characters: 997 in all
    WriteWholeFile(dir / "long.bas", "10 " + longest + "\n20 " + longest + "y\n30 ok\n");
    const auto result = RunSession(dir, "load long.bas\nlist\n");
    EXPECT_EQ(result.out, Written(Banner + R + R + "10 " + longest + "\n30 ok\n" + R));
    EXPECT_EQ(result.err, Written("marigold: long.bas:2: line longer than 997 characters left out\n"));

    const std::string typed = "40 " + std::string(995, 'z');  // 998 characters: fits
    const auto typedResult = RunSession(dir, typed + "\n50 " + std::string(996, 'z') + "\nlist\n");
    EXPECT_EQ(typedResult.out, Written(Banner + R + R + R + typed + "\n" + R));
    EXPECT_EQ(typedResult.err, Written("marigold: line longer than 998 characters ignored\n"));
}

TEST(Console, FileProblemsAreReportedAndChangeNothing) {
    ScratchDir dir;
    WriteWholeFile(dir / "old.bas", "1 old\n");
    std::filesystem::create_directory(dir / "folder");
    // The message on Windows where its runtime words it differently; empty
    // where the case has no counterpart there (no /dev/full).
    struct Case {
        std::string command;
        std::string message;
        std::string windowsMessage;
    };
    const std::string noName = "marigold: no file name (it starts at the sixth character, as in: save name)\n";
    const std::string noFolder = "marigold: nowhere/x.bas: the folder nowhere does not exist\n";
    const std::string blank = "marigold: ' x.bas': cannot open: No such file or directory\n";
    const Case cases[] = {
        {"load missing.bas", "marigold: missing.bas: cannot open: No such file or directory\n",
         "marigold: missing.bas: cannot open: No such file or directory\n"},
        {"load folder", "marigold: folder: cannot read: Is a directory\n",
         "marigold: folder: cannot open: Permission denied\n"},
        {"load", noName, noName},
        {"save ", noName, noName},
        {"save nowhere/x.bas", noFolder, noFolder},
        {"load nowhere/x.bas", noFolder, noFolder},
        {"load  x.bas", blank, blank},
        {"save /dev/full", "marigold: /dev/full: cannot write: No space left on device\n", ""},
        {"save folder", "marigold: folder: cannot open for writing: Is a directory\n",
         "marigold: folder: cannot open for writing: Permission denied\n"},
    };
    for (const auto& c : cases) {
        const std::string& message = OnWindows() ? c.windowsMessage : c.message;
        if (message.empty()) continue;
        const auto result = RunSession(dir, "10 print 1\n" + c.command + "\nlist\n");
        EXPECT_EQ(result.out, Written(Banner + R + R + R + "10 print 1\n" + R)) << c.command;
        EXPECT_EQ(result.err, Written(message)) << c.command;
        EXPECT_EQ(result.status, 0);
    }
    EXPECT_EQ(ReadWholeFile(dir / "old.bas"), "1 old\n");
}

TEST(Console, AFailedSaveKeepsThePreviousFile) {
    if (OnWindows()) GTEST_SKIP() << "the file size limit that makes the save fail is a POSIX resource limit";
    ScratchDir dir;
    WriteWholeFile(dir / "keep.bas", "1 previous\n");
    std::string program;
    for (int line = 1; line <= 200; ++line) program += std::to_string(line) + " print " + std::string(20, 'x') + "\n";
    // Files may not grow past 2000 bytes: the new content cannot be written whole.
    // The signal that such a write raises is at its default action, which ends
    // a program that does not handle it.
    RunOptions limit;
    limit.fileSizeLimit = 2000;
    const auto result = RunSession(dir, program + "save keep.bas\nlist\n", limit);
    // The listing that follows the failed save is cut at the same limit,
    // which is said, and ends the session.
    EXPECT_EQ(result.err,
              "marigold: keep.bas: cannot write: File too large\n"
              "marigold: standard output: cannot write: File too large\n");
    std::string prompts;
    for (int line = 1; line <= 202; ++line) prompts += R;
    EXPECT_EQ(result.out, (Banner + prompts + program + R).substr(0, 2000));
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(ReadWholeFile(dir / "keep.bas"), "1 previous\n");
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename().string(), "keep.bas") << "temporary file left";
    }
}

// What the program under test wrote to a pipe read only after a while, and
// the pipe's flags on the program's side as they were while it wrote.
struct SlowReading {
    std::string out;
    std::string err;
    int status = -1;
    int flagsBefore = -1;
    int flagsWhileWriting = -1;
};

// Runs the program under test with `arguments` in `dir`, standard input
// empty, standard output a pipe (left non-blocking, as another program may
// leave it, when `nonBlocking`) that is first read after `delay`, then in
// small pieces with pauses.
SlowReading RunIntoSlowPipe(const ScratchDir& dir, const std::vector<std::string>& arguments, bool nonBlocking,
                            std::chrono::milliseconds delay = std::chrono::seconds(1)) {
    SlowReading reading;
    int ends[2];
    if (pipe(ends) != 0) return reading;
    if (nonBlocking) fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    reading.flagsBefore = fcntl(ends[1], F_GETFL);
    const auto errPath = dir / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.Path().c_str()) != 0) _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(ends[1], 1);
        dup2(err, 2);
        close(ends[0]);
        close(ends[1]);
        std::vector<std::string> words = UnderTest().command;
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        alarm(120);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::this_thread::sleep_for(delay);
    reading.flagsWhileWriting = fcntl(ends[1], F_GETFL);
    close(ends[1]);
    char buffer[4096];
    for (int piece = 1;; ++piece) {
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n <= 0) break;
        reading.out.append(buffer, static_cast<std::size_t>(n));
        if (piece % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    reading.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    reading.err = ReadWholeFile(errPath);
    return reading;
}

// Every byte reaches a reader that takes its time, through a pipe that is
// left as it was, also when another program left it non-blocking.
TEST(Console, EveryByteReachesASlowReader) {
    ScratchDir dir;
    WriteWholeFile(dir / "count.bas", "10 for i=1 to 50000\n20 print i\n30 next i\n");
    std::string numbers;
    for (int i = 1; i <= 50000; ++i) numbers += std::to_string(i) + "\n";
    for (const bool nonBlocking : {false, true}) {
        if (nonBlocking && OnWindows()) continue;  // its runtime writes through wine, which waits itself
        const SlowReading reading = RunIntoSlowPipe(dir, {"count.bas"}, nonBlocking);
        EXPECT_TRUE(reading.out == Written(numbers))
            << "non-blocking " << nonBlocking << ": " << reading.out.size() << " bytes of " << Written(numbers).size();
        EXPECT_EQ(reading.err, "") << nonBlocking;
        EXPECT_EQ(reading.status, 0) << nonBlocking;
        EXPECT_EQ(reading.flagsWhileWriting, reading.flagsBefore) << nonBlocking;
    }
}

// A program that prints a lot: an outer loop over statements drawn at random
// (prints of values, of text and of random numbers, sums, conditions, a
// subroutine).
std::string GeneratedPrintingProgram(std::mt19937& random) {
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const auto value = [&]() -> std::string {
        switch (pick(0, 4)) {
        case 0: return "i*" + std::to_string(pick(1, 99));
        case 1: return "x-i";
        case 2: return "(x+i)/" + std::to_string(pick(1, 9));
        case 3: return "rnd(" + std::to_string(pick(1, 1000)) + ")";
        default: return std::to_string(pick(-99999, 99999));
        }
    };
    // A line at least for each of 10000 passes or more: more than a pipe holds.
    std::string program = "10 x=" + std::to_string(pick(0, 99)) + "\n20 for i=1 to " +
                          std::to_string(pick(10000, 20000)) + "\n25 print i*" + std::to_string(pick(1, 99)) + "\n";
    const int statements = pick(1, 5);
    for (int s = 0; s < statements; ++s) {
        const std::string number = std::to_string(30 + s * 10) + " ";
        switch (pick(0, 5)) {
        case 0:
        case 1: program += number + "print " + value() + "\n"; break;
        case 2: program += number + "x=x+" + value() + "\n"; break;
        case 3: program += number + "if i/3*3=i then print \"line " + std::to_string(pick(0, 9)) + "\"\n"; break;
        case 4: program += number + "gosub 500\n"; break;
        default: program += number + "print \"" + std::string(static_cast<std::size_t>(pick(0, 40)), 'w') + "\"\n";
        }
    }
    return program + "200 next i\n210 end\n500 print x\n510 return\n";
}

// Generated programs that print a lot give, into a pipe read slowly, what
// this build's own native marigold writes into a file: when the suite runs
// against the twin or the Windows build, a differential of the two.
TEST(Console, GeneratedProgramsReachASlowReaderAsTheNativeProgramWritesThem) {
    std::mt19937 random(20261214);
    for (int program = 0; program < 12; ++program) {
        ScratchDir dir;
        const std::string text = GeneratedPrintingProgram(random);
        WriteWholeFile(dir / "p.bas", text);
        const auto native = RunProgramIn(MARIGOLD_BINARY, dir.Path(), "", {}, {{"p.bas"}, {}});
        ASSERT_EQ(native.status, 0) << text;
        ASSERT_GT(native.out.size(), 65536u) << text;
        const bool nonBlocking = program % 2 == 1 && !OnWindows();
        const SlowReading reading = RunIntoSlowPipe(dir, {"p.bas"}, nonBlocking, std::chrono::milliseconds(300));
        EXPECT_TRUE(reading.out == Written(native.out))
            << text << reading.out.size() << " bytes of " << Written(native.out).size();
        EXPECT_EQ(reading.err, Written(native.err)) << text;
        EXPECT_EQ(reading.status, 0) << text;
        EXPECT_EQ(reading.flagsWhileWriting, reading.flagsBefore) << text;
    }
}

// A name as long as the file system takes is saved (the temporary file
// beside it has a short name of its own); one character more is refused with
// the file system's reason, and nothing is left behind either way.
TEST(Console, EveryNameTheFileSystemTakesSavesAndNothingIsLeftBehind) {
    ScratchDir dir;
    const std::string longest(255, 'n');
    const std::string over(256, 'o');
    const auto result = RunSession(dir, "10 print 1\nsave " + longest + "\nsave " + over + "\n");
    EXPECT_EQ(result.out, Written(Banner + R + R + R + R));
    // The reason as the C library words it (the twin's says "Filename"; the
    // Windows runtime under wine finds no such file).
    const std::string refused = "marigold: " + over + ": cannot write: ";
    const std::string reasons[] = {"File name too long\n", "Filename too long\n", "No such file or directory\n"};
    EXPECT_TRUE(std::any_of(std::begin(reasons), std::end(reasons), [&](const std::string& reason) {
        return result.err == Written(refused + reason);
    })) << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadWholeFile(dir / longest), Written("10 print 1\n"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename().string(), longest) << "temporary file left";
    }
}

// A program whose run cache the heap cannot give (9000 lines of 400
// characters want about 60 MiB of it; the WebAssembly build's whole memory
// is 64 MiB) runs all the same, over the lines' text.
TEST(Console, AProgramTooBigForTheRunCacheRunsAll) {
    ScratchDir dir;
    std::string program;
    std::string sum = "a=a";
    for (int term = 0; term < 200; ++term) sum += "+1";
    for (int line = 1; line <= 9000; ++line) program += std::to_string(line) + " " + sum + "\n";
    program += "9001 print a\n9002 end\n";
    WriteWholeFile(dir / "big.bas", program);
    RunOptions options;
    options.timeLimit = 120;
    const auto result = RunProgramIn(UnderTest().command, dir.Path(), "", options, {{"big.bas"}, {}});
    EXPECT_EQ(result.out, Written("1800000\n"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// A load after a large program has run finds the memory its compiled code
// held: where the heap is small and fixed (the twin), a file of several MiB
// loads and runs instead of ending the console.
TEST(Console, ALargeLoadAfterALargeRunFindsRoom) {
    ScratchDir dir;
    const auto sums = [](char variable, int terms, int lines, const char* last) {
        std::string sum(1, variable);
        sum += "=";
        sum += variable;
        for (int term = 0; term < terms; ++term) sum += "+1";
        std::string program;
        for (int line = 1; line <= lines; ++line) program += std::to_string(line) + " " + sum + "\n";
        return program + last;
    };
    WriteWholeFile(dir / "a.bas", sums('a', 199, 7000, "7001 print a\n"));
    WriteWholeFile(dir / "c.bas", sums('b', 475, 9000, "9001 print b\n9002 end\n"));
    RunOptions options;
    options.timeLimit = 180;
    const auto result = RunProgramIn(UnderTest().command, dir.Path(), "load a.bas\nrun\nload c.bas\nrun\n", options);
    EXPECT_NE(result.out.find(Written("Ready\n1393000\nReady\n")), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(Written("Ready\n4275000\nReady\n")), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// Output that cannot be written (a full device, the file-size limit) is said
// once on standard error, in every mode, and gives status 3; a run stops at
// the failed write instead of going on unseen.
TEST(Console, AFailedWriteOfStandardOutputIsSaidOnceWithStatus3) {
    ScratchDir dir;
    WriteWholeFile(dir / "endless.bas", "10 print 1\n20 goto 10\n");
    WriteWholeFile(dir / "finding.bas", "10 PRINT 5\n");
    // Printing, then waiting for input: the flush before the wait fails.
    WriteWholeFile(dir / "asks.bas", "10 print 1\n20 input x\n30 goto 10\n");
    const std::string full = "marigold: standard output: cannot write: No space left on device\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
    };
    const Case cases[] = {
        {{}, "10 print 1\nlist\nrun\n"},
        {{}, "10 print 1\n20 goto 10\nrun\nlist\n"},  // the run stops at the failed write
        {{"endless.bas"}, ""},
        {{"-i", "endless.bas"}, "run\n"},
        {{"asks.bas"}, "1\n2\n3\n"},
        {{"-i", "asks.bas"}, "run\n1\n2\nlist\n"},
        {{"--check", "finding.bas"}, ""},
        {{"--help"}, ""},
        {{"--version"}, ""},
    };
    for (const auto& c : cases) {
        const std::string shown = c.arguments.empty() ? c.input : c.arguments.front();
        RunOptions options;
        options.outputTo = "/dev/full";
        options.timeLimit = 60;
        const auto result = RunProgramIn(UnderTest().command, dir.Path(), c.input, options, {c.arguments, {}});
        // (The Windows runtime under wine does not keep the reason.)
        EXPECT_TRUE(result.err == Written(full) ||
                    (OnWindows() && result.err == Written("marigold: standard output: cannot write\n")))
            << shown << ": " << result.err;
        EXPECT_EQ(result.status, 3) << shown;
    }
    // Standard error that cannot be written: the status alone tells.
    RunOptions errorFull;
    errorFull.errorTo = "/dev/full";
    const auto silent = RunProgramIn(UnderTest().command, dir.Path(), "load missing.bas\nlist\n", errorFull);
    EXPECT_EQ(silent.out, Written(Banner + R + R));  // the session ends after the lost message
    EXPECT_EQ(silent.status, 3);
    if (OnWindows()) return;  // no file-size limit there
    // Past the file-size limit, a script's output stops there, and says so.
    const std::string count = "10 for i=1 to 100000\n20 print i\n30 next i\n";
    WriteWholeFile(dir / "count.bas", count);
    std::string numbers;
    for (int i = 1; i <= 1000; ++i) numbers += std::to_string(i) + "\n";
    RunOptions limit;
    limit.fileSizeLimit = 1000;
    limit.timeLimit = 60;
    const auto limited = RunProgramIn(UnderTest().command, dir.Path(), "", limit, {{"count.bas"}, {}});
    EXPECT_EQ(limited.out, numbers.substr(0, 1000));
    EXPECT_EQ(limited.err, "marigold: standard output: cannot write: File too large\n");
    EXPECT_EQ(limited.status, 3);
}

TEST(Console, RunProblemsEndTheRunWithAMessageAndKeepTheProgram) {
    struct Case {
        std::string program;
        std::string message;
    };
    const Case cases[] = {
        {"10 gosub 10\n", "marigold: line 10: gosub nested deeper than 999\n"},
        {"10 return\n", "marigold: line 10: return without gosub\n"},
        {"10 goto 10000\n", "marigold: line 10: jump to line 10000, outside 0 to 9999\n"},
        {"10 goto -5\n", "marigold: line 10: jump to line -5, outside 0 to 9999\n"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        const auto result = RunSession(dir, c.program + "run\nlist\n");
        EXPECT_EQ(result.out, Written(Banner + R + R + R + c.program + R)) << c.program;
        EXPECT_EQ(result.err, Written(c.message));
    }
}

// Messages on standard error come after the output printed before them when
// both go into one file (2>&1), however much output a buffer holds (the
// WebAssembly twin holds blocks of 64 KiB): a run's problem after a long
// count, at the prompt and in a script, and a file problem between listings.
TEST(Console, MessagesFollowTheOutputBeforeThem) {
    ScratchDir dir;
    const std::string program = "10 for i=1 to 20000\n20 print i\n30 next i\n40 return\n";
    WriteWholeFile(dir / "count.bas", program);
    std::string numbers;
    for (int i = 1; i <= 20000; ++i) numbers += std::to_string(i) + "\n";
    const std::string returned = "marigold: line 40: return without gosub\n";
    const std::string missing = "marigold: missing.bas: cannot open: No such file or directory\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {{}, program + "run\nlist\n", Banner + R + R + R + R + R + numbers + returned + R + program + R},
        {{},
         "10 print 1\nlist\nload missing.bas\nlist\n",
         Banner + R + R + "10 print 1\n" + R + missing + R + "10 print 1\n" + R},
        {{"count.bas"}, "", numbers + returned},
        {{"-i", "count.bas"}, "run\n", Banner + R + numbers + returned + R},
    };
    for (const auto& c : cases) {
        RunOptions merged;
        merged.errorWithOutput = true;
        merged.timeLimit = 60;
        const auto result = RunProgramIn(UnderTest().command, dir.Path(), c.input, merged, {c.arguments, {}});
        EXPECT_TRUE(result.out == Written(c.output))
            << (c.arguments.empty() ? c.input : c.arguments.front()) << ": " << result.out.substr(0, 200);
    }
}

// What a run printed reaches a reader before the run waits for input or a key,
// also when it is more than a buffer holds: the reader sees the last line
// (a program that held it back would wait for the answer in vain), then
// answers.
TEST(Console, OutputIsWrittenBeforeInputAndKeyWait) {
    if (OnWindows()) GTEST_SKIP() << "talks to the program through pipes while it runs";
    const std::string count = "10 for i=1 to 20000\n20 print i\n30 next i\n";
    const struct {
        std::string wait;
        std::string answer;
        std::string shown;
    } cases[] = {{"40 input a\n50 print a*2\n", "21\n", "\n20000\n42\n"},
                 {"40 key k\n50 print k\n", "A", "\n20000\n65\n"}};
    for (const auto& c : cases) {
        PipedChild child(UnderTest().command);
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(child.Write(count + c.wait + "run\n"));
        ASSERT_TRUE(child.ReadUntil("\n20000\n", std::chrono::seconds(60))) << c.wait;
        ASSERT_TRUE(child.Write(c.answer));
        ASSERT_TRUE(child.ReadUntil(c.shown, std::chrono::seconds(60))) << c.wait;
        child.CloseInput();
        child.ReadToEnd();
        EXPECT_EQ(child.Wait(), 0) << c.wait;
    }
}

TEST(Console, EndOfInputWhileAProgramWaitsEndsTheProgram) {
    for (const char* statement : {"10 input x\n", "10 key k\n"}) {
        ScratchDir dir;
        const auto result = RunSession(dir, std::string(statement) + "20 print 1\nrun\n");
        EXPECT_EQ(result.out, Written(Banner + R + R + R));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
}

// Every example in examples/ runs, with input suitable for it, and prints
// what it should; each starts with a comment line saying what it does.
TEST(Console, ExampleProgramsRun) {
    struct Case {
        const char* file;
        std::string input;
        std::string output;
    };
    const std::string guessStart =
        "guess my number from 1 to 100\nfirst type a few letters (they do not show), then press enter\n";
    const std::string ask = "your guess?\n";
    const Case cases[] = {
        {"primes.bas", "", "2\n3\n5\n7\n11\n13\n17\n19\n23\n29\n31\n37\n41\n43\n47\n"},
        {"countdown.bas", "", "5\n4\n3\n2\n1\nliftoff\n"},
        {"guess.bas", "abc\n50\n25\n37\n30\n",
         guessStart + ask + "too high\n" + ask + "too low\n" + ask + "too high\n" + ask +
             "right! number of guesses:\n4\n"},
    };
    std::set<std::string> covered;
    for (const auto& c : cases) {
        ScratchDir dir;
        std::filesystem::copy_file(std::filesystem::path(MARIGOLD_EXAMPLES) / c.file, dir / c.file);
        const auto result = RunSession(dir, std::string("load ") + c.file + "\nrun\n" + c.input);
        EXPECT_EQ(result.out, Written(Banner + R + R + c.output + R)) << c.file;
        EXPECT_EQ(result.err, "") << c.file;
        covered.insert(c.file);
    }
    for (const auto& entry : std::filesystem::directory_iterator(MARIGOLD_EXAMPLES)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(covered.count(name), 1u) << name << " is not run here";
        const std::string text = ReadWholeFile(entry.path());
        EXPECT_EQ(text.compare(0, 7, "10 rem "), 0) << name << " does not start with a comment saying what it does";
    }
}

// guess.bas draws its number after the keys typed first, so other keys give
// another number. Guessing 1, 2, 3, ... finds it: "too low" until it.
TEST(Console, GuessDrawsAnotherNumberAfterOtherKeys) {
    std::string guesses;
    for (int guess = 1; guess <= 100; ++guess) guesses += std::to_string(guess) + "\n";
    std::set<int> numbers;
    for (const char* keys : {"a\n", "b\n", "hello\n"}) {
        ScratchDir dir;
        std::filesystem::copy_file(std::filesystem::path(MARIGOLD_EXAMPLES) / "guess.bas", dir / "guess.bas");
        // Run as a script: the guesses left over after the right one are not read.
        const auto result = RunProgramIn(UnderTest().command, dir.Path(), keys + guesses, {}, {{"guess.bas"}, {}});
        const std::string ending = Written("right! number of guesses:\n");
        const std::size_t at = result.out.find(ending);
        ASSERT_NE(at, std::string::npos) << keys << result.out;
        const int number = std::atoi(result.out.c_str() + at + ending.size());
        ASSERT_GE(number, 1) << keys;
        ASSERT_LE(number, 100) << keys;
        std::string expected =
            "guess my number from 1 to 100\nfirst type a few letters (they do not show), then press enter\n";
        for (int low = 1; low < number; ++low) expected += "your guess?\ntoo low\n";
        expected += "your guess?\nright! number of guesses:\n" + std::to_string(number) + "\n";
        EXPECT_EQ(result.out, Written(expected)) << keys;
        EXPECT_EQ(result.err, "") << keys;
        EXPECT_EQ(result.status, 0) << keys;
        numbers.insert(number);
    }
    EXPECT_EQ(numbers.size(), 3u) << "the same number after other keys";
}

// Ctrl-C during a run stops the run and keeps the program.
TEST(Console, InterruptStopsTheRunAndKeepsTheProgram) {
    if (OnWindows())
        GTEST_SKIP() << "sends SIGINT to the process; a Windows console delivers Ctrl-C as a console event";
    PipedChild child(UnderTest().command);
    ASSERT_TRUE(child.Started());
    // The input statement flushes what the run printed: once "1" arrives, the
    // run (and its Ctrl-C handling) is on, and the answer sends it into the loop.
    ASSERT_TRUE(child.Write("10 print 1\n20 input x\n30 goto 30\nrun\n"));
    ASSERT_TRUE(child.ReadUntil("1\n"));
    ASSERT_TRUE(child.Write("5\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    child.Signal(SIGINT);
    ASSERT_TRUE(child.Write("list\n"));
    child.CloseInput();
    child.ReadToEnd();
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(child.Output(), Banner + R + R + R + R + "1\n" + R + "10 print 1\n20 input x\n30 goto 30\n" + R);
}

// The numbers 1, 2, ... one a line from the start of `text` up to the
// first line that is not the next one; how many there were.
int CountedLines(const std::string& text, std::size_t& end, const std::string& lineEnd = "\n") {
    int count = 0;
    end = 0;
    for (;;) {
        const std::string next = std::to_string(count + 1) + lineEnd;
        if (text.compare(end, next.size(), next) != 0) return count;
        end += next.size();
        ++count;
    }
}

// Print, input, key and rnd in loops run by compiled code, answered line by
// line from a pipe: the same bytes as with the interpreter alone, the
// answers taken in order, and the end of input ending the run at the line
// that waited.
TEST(Console, LoopsThatPrintAndReadGiveTheSameBytesWithAndWithoutNativeCode) {
    const std::string program =
        "10 input x\n20 s=s+x\n30 print s\n40 print \"sum  so far\"\n50 if x<>0 then 10\n60 key k\n"
        "70 print k\n80 if k<>46 then 60\n90 for i=1 to 5\n100 r=rnd(6)\n110 t=t+r\n120 next i\n"
        "130 print t>4\n140 input y\n150 print y\nrun\n1\n2\n3\nx-1\n0\nab.5\n";
    ScratchDir dir;
    const ProcessResult plain = RunSession(dir, program);
    EXPECT_EQ(plain.out, Written(Banner + Repeat(R, 16) + "1\nsum  so far\n3\nsum  so far\n6\nsum  so far\n8\n" +
                                 "sum  so far\n8\nsum  so far\n97\n98\n46\n1\n5\n" + R));
    EXPECT_EQ(plain.err, "");
    for (const char* setting : {"off", "on"}) {
        Invocation invocation;
        invocation.environment = {{"MARIGOLD_NATIVE", setting}};
        const ProcessResult result = RunProgramIn(UnderTest().command, dir.Path(), program, {}, invocation);
        EXPECT_EQ(result.out, plain.out) << setting;
        EXPECT_EQ(result.err, plain.err) << setting;
        EXPECT_EQ(result.status, 0) << setting;
    }
}

// Ctrl-C into a tight loop of prints to a pipe: every number printed before
// it arrives whole and in order, then the run stops and the session goes on.
TEST(Console, InterruptStopsATightPrintLoopAfterWholeLines) {
    if (OnWindows())
        GTEST_SKIP() << "sends SIGINT to the process; a Windows console delivers Ctrl-C as a console event";
    PipedChild child(UnderTest().command);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.Write("10 i=i+1\n20 print i\n30 goto 10\nrun\n"));
    ASSERT_TRUE(child.ReadUntil("\n3000\n"));
    child.Signal(SIGINT);
    ASSERT_TRUE(child.Write("list\n"));
    child.CloseInput();
    child.ReadToEnd();
    const int status = child.Wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string head = Banner + Repeat(R, 4);
    ASSERT_EQ(child.Output().compare(0, head.size(), head), 0) << child.Output().substr(0, 200);
    std::size_t end = 0;
    const std::string rest = child.Output().substr(head.size());
    EXPECT_GE(CountedLines(rest, end), 3000);
    EXPECT_EQ(rest.substr(end), R + "10 i=i+1\n20 print i\n30 goto 10\n" + R);
}

// The program under test at a terminal, its state folder (where the system
// lets it be chosen) in `dir`.
TerminalSession::Setup AtTerminal(const ScratchDir& dir) {
    return {UnderTest().command,
            dir.Path(),
            {{"XDG_STATE_HOME", (dir / "state").string()}, {"HOME", (dir / "home").string()}}};
}

// Types `keys` once the `prompt`th "Ready" has come and, where the terminal
// is taken over to read keys one by one (by a line editor, or by wine's
// console for the whole session), once it is: keys typed before would be
// lost or read in the terminal's line mode (Enter as a line feed).
bool TypeAtPrompt(TerminalSession& terminal, std::size_t prompt, const std::string& keys) {
    if (!terminal.WaitFor("Ready\n", prompt)) return false;
    const bool takenOver = UnderTest().lineEditor || OnWindows();
    if (takenOver && !terminal.WaitForKeyReading()) return false;
    return terminal.Type(keys);
}

// Ctrl-C while key waits stops the run at that line and takes no key: the
// next command arrives whole.
TEST(Console, CtrlCWhileKeyWaitsStopsAtThatLineAndTakesNoKey) {
    ScratchDir dir;
    TerminalSession terminal(AtTerminal(dir));
    ASSERT_TRUE(terminal.Started());
    std::size_t prompt = 1;
    for (const char* line : {"10 print 6*7\r", "20 key k\r", "30 print k\r", "run\r"}) {
        ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, line)) << terminal.Screen();
    }
    ASSERT_TRUE(terminal.WaitFor("\n42\n"));
    if (OnWindows()) {
        // Wine's console keeps the terminal in its own mode throughout, so
        // nothing shows when key begins to wait; the run gets a moment to
        // reach it after printing (a Ctrl-C before would stop it before line 20).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
        ASSERT_TRUE(terminal.WaitForKeyReading());
    }
    ASSERT_TRUE(terminal.Type("\x03"));
    ASSERT_TRUE(terminal.WaitFor("\nmarigold: stopped at line 20, which waited for a key\n")) << terminal.Screen();
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "list\r"));
    EXPECT_TRUE(terminal.WaitFor("\n10 print 6*7\n20 key k\n30 print k\n")) << terminal.Screen();
    // The next key goes to the next key statement.
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "run\r"));
    ASSERT_TRUE(terminal.WaitFor("\n42\n", 2));
    if (!OnWindows()) {
        ASSERT_TRUE(terminal.WaitForKeyReading());  // typed earlier, the key would be echoed
    }
    ASSERT_TRUE(terminal.Type("x"));
    EXPECT_TRUE(terminal.WaitFor("\n120\n")) << terminal.Screen();
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "save p.bas\r"));
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "q\r"));
    EXPECT_EQ(terminal.Finish(), 0);
    // The editor is there, or the console edits lines itself: nothing to tell.
    const bool editing = UnderTest().lineEditor || OnWindows();
    if (editing) {
        EXPECT_EQ(terminal.Count("built without line editing"), 0u);
    }
}

// Ctrl-C while input waits stops the run at that line; the answer typed
// after it is the next command.
TEST(Console, CtrlCWhileInputWaitsStopsAtThatLine) {
    if (OnWindows()) GTEST_SKIP() << "under wine a Ctrl-C leaves the console's line reading waiting (docs/console.md)";
    ScratchDir dir;
    TerminalSession terminal(AtTerminal(dir));
    ASSERT_TRUE(terminal.Started());
    std::size_t prompt = 1;
    for (const char* line : {"10 print 6*7\r", "20 input x\r", "30 print x\r", "run\r"}) {
        ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, line)) << terminal.Screen();
    }
    ASSERT_TRUE(terminal.WaitFor("\n42\n"));
    if (UnderTest().lineEditor) {
        ASSERT_TRUE(terminal.WaitForKeyReading());  // the editor reads the answer
    }
    ASSERT_TRUE(terminal.Type("\x03"));
    ASSERT_TRUE(terminal.WaitFor("\nmarigold: stopped at line 20, which waited for an input line\n"))
        << terminal.Screen();
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "list\r"));
    EXPECT_TRUE(terminal.WaitFor("\n10 print 6*7\n20 input x\n30 print x\n")) << terminal.Screen();
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "save p.bas\r"));
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "q\r"));
    EXPECT_EQ(terminal.Finish(), 0);
}

// Input in a loop, answered at the terminal line by line (from the second
// round on the loop runs compiled), then Ctrl-C while it waits: the run
// stops at that line, as outside a loop.
TEST(Console, CtrlCWhileInputWaitsInALoopStopsAtThatLine) {
    if (OnWindows()) GTEST_SKIP() << "under wine a Ctrl-C leaves the console's line reading waiting (docs/console.md)";
    ScratchDir dir;
    TerminalSession terminal(AtTerminal(dir));
    ASSERT_TRUE(terminal.Started());
    std::size_t prompt = 1;
    for (const char* line : {"10 input x\r", "20 print x*2\r", "30 goto 10\r", "run\r"}) {
        ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, line)) << terminal.Screen();
    }
    // The answer is an expression over the variables: x+1 reads the x before.
    const struct {
        std::string answer;
        std::string printed;
    } rounds[] = {{"3", "\n6\n"}, {"21", "\n42\n"}, {"x+1", "\n44\n"}};
    for (const auto& round : rounds) {
        if (UnderTest().lineEditor) {
            ASSERT_TRUE(terminal.WaitForKeyReading());  // the editor reads the answer
        }
        ASSERT_TRUE(terminal.Type(round.answer + "\r"));
        ASSERT_TRUE(terminal.WaitFor(round.printed)) << terminal.Screen();
    }
    if (UnderTest().lineEditor) {
        ASSERT_TRUE(terminal.WaitForKeyReading());
    }
    ASSERT_TRUE(terminal.Type("\x03"));
    ASSERT_TRUE(terminal.WaitFor("\nmarigold: stopped at line 10, which waited for an input line\n"))
        << terminal.Screen();
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "save p.bas\r"));
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "q\r"));
    EXPECT_EQ(terminal.Finish(), 0);
    // The answers printed in order, each doubled, nothing between.
    EXPECT_NE(terminal.Screen().find("\n6\n"), std::string::npos);
    EXPECT_LT(terminal.Screen().find("\n6\n"), terminal.Screen().find("\n42\n"));
    EXPECT_LT(terminal.Screen().find("\n42\n"), terminal.Screen().find("\n44\n"));
}

// Ctrl-C during a run: the message starts a line of its own, after the
// terminal's "^C".
TEST(Console, CtrlCDuringARunIsReportedOnALineOfItsOwn) {
    ScratchDir dir;
    TerminalSession terminal(AtTerminal(dir));
    ASSERT_TRUE(terminal.Started());
    std::size_t prompt = 1;
    for (const char* line : {"10 print 6*7\r", "20 goto 20\r", "run\r"}) {
        ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, line)) << terminal.Screen();
    }
    ASSERT_TRUE(terminal.WaitFor("\n42\n"));
    ASSERT_TRUE(terminal.Type("\x03"));
    ASSERT_TRUE(terminal.WaitFor("marigold: stopped before line 20\n")) << terminal.Screen();
    EXPECT_TRUE(terminal.WaitFor("\nmarigold: stopped before line 20\n")) << terminal.Screen();
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "save p.bas\r"));
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "q\r"));
    EXPECT_EQ(terminal.Finish(), 0);
}

// Whether `line` is all digits, few enough for a long.
bool IsSmallNumber(const std::string& line) {
    return !line.empty() && line.size() <= 9 && line.find_first_not_of("0123456789") == std::string::npos;
}

// Whether `line` can be what a terminal shows of wine's console output when
// it dropped the bytes between two numbers: a start of `before`, then what
// is left of the cursor sequences (ESC [ ? 2 5 h or l) the console wraps
// every character in, then an end of `after` (any digits when `after` is
// empty: the line the output stopped in).
bool JoinsAcrossACut(const std::string& line, const std::string& before, const std::string& after) {
    for (std::size_t start = 0; start <= before.size() && start <= line.size(); ++start) {
        if (line.compare(0, start, before, 0, start) != 0) break;
        for (std::size_t end = start; end <= line.size(); ++end) {
            const std::string left = line.substr(start, end - start);
            const std::string tail = line.substr(end);
            const bool leftOfSequences = left.find_first_not_of("\x1b[?25hl") == std::string::npos;
            const bool endOfAfter =
                after.empty() ? tail.find_first_not_of("0123456789") == std::string::npos : after.ends_with(tail);
            if (leftOfSequences && endOfAfter) return true;
        }
    }
    return false;
}

// Ctrl-C into a tight loop of prints at a terminal: the numbers printed
// before it, whole and in order, then the message on a line of its own,
// naming a line of the loop.
TEST(Console, CtrlCDuringATightPrintLoopIsReportedAfterItsNumbers) {
    ScratchDir dir;
    TerminalSession terminal(AtTerminal(dir));
    ASSERT_TRUE(terminal.Started());
    std::size_t prompt = 1;
    for (const char* line : {"10 i=i+1\r", "20 print i\r", "30 goto 10\r", "run\r"}) {
        ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, line)) << terminal.Screen();
    }
    ASSERT_TRUE(terminal.WaitFor("\n2000\n"));
    ASSERT_TRUE(terminal.Type("\x03"));
    ASSERT_TRUE(terminal.WaitFor("marigold: stopped before line ")) << terminal.Screen();
    ASSERT_TRUE(TypeAtPrompt(terminal, prompt++, "q\r"));
    EXPECT_EQ(terminal.Finish(), 0);
    // The screen's text, from the first number on. (The
    // terminal drops what it had not shown yet when the Ctrl-C came, and
    // shows "^C" where it came: the numbers only rise, one a line, but the
    // last may be cut.)
    const std::string text = terminal.Screen();
    const std::size_t first = text.find("\n1\n");
    ASSERT_NE(first, std::string::npos) << terminal.Screen();
    const std::size_t message = text.find("\nmarigold: stopped before line ", first);
    ASSERT_NE(message, std::string::npos) << terminal.Screen();
    std::istringstream screenLines(text.substr(first + 1, message - first));
    std::vector<std::string> lines;
    for (std::string line; std::getline(screenLines, line);) {
        for (std::size_t at = line.find("^C"); at != std::string::npos; at = line.find("^C")) line.erase(at, 2);
        if (!line.empty()) lines.push_back(line);
    }
    if (UnderTest().command.size() > 1) {
        // Started through another runtime (wine; Node.js for the twin), the
        // program learns of the Ctrl-C only later, from that runtime (wine's
        // console leaves the terminal's Ctrl-C handling on; the twin hears of
        // it when its run next gives Node's event loop a turn), and prints
        // on until then, while the terminal drops the output it holds when
        // the key comes. So the drop may fall in the middle: the numbers count
        // up from 1, then at most one line joins a start of the next number
        // to an end of a later one (with what is left of the console's cursor
        // sequences cut there), then they count up again from that later
        // number; the last may be cut.
        std::size_t k = 0;
        while (k < lines.size() && lines[k] == std::to_string(k + 1)) ++k;
        ASSERT_GE(k, 2000U) << (k < lines.size() ? lines[k] : "");
        const std::string next = std::to_string(k + 1);
        const auto countsUpFrom = [&lines](std::size_t at) -> std::optional<long> {
            if (at >= lines.size() || !IsSmallNumber(lines[at])) return std::nullopt;
            const long start = std::stol(lines[at]);
            for (std::size_t t = at + 1; t < lines.size(); ++t) {
                const std::string expected = std::to_string(start + static_cast<long>(t - at));
                const bool cutLast = t + 1 == lines.size() && expected.starts_with(lines[t]);
                if (lines[t] != expected && !cutLast) return std::nullopt;
            }
            return start;
        };
        const std::optional<long> afterJump = countsUpFrom(k);
        const std::optional<long> afterCut = countsUpFrom(k + 1);
        const long nextNumber = static_cast<long>(k) + 1;
        const bool whole =
            k == lines.size() || (k + 1 == lines.size() && JoinsAcrossACut(lines[k], next, "")) ||
            (afterJump && *afterJump > nextNumber) ||
            (afterCut && *afterCut > nextNumber && JoinsAcrossACut(lines[k], next, std::to_string(*afterCut - 1)));
        EXPECT_TRUE(whole) << "after " << k << ": " << lines[k] << " | " << (k + 1 < lines.size() ? lines[k + 1] : "")
                           << " | " << (k + 2 < lines.size() ? lines[k + 2] : "");
    } else {
        std::vector<long> numbers;
        for (const std::string& line : lines) {
            ASSERT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
            numbers.push_back(std::stol(line));
        }
        ASSERT_GE(numbers.size(), 2000U);
        for (std::size_t k = 1; k + 1 < numbers.size(); ++k) EXPECT_GT(numbers[k], numbers[k - 1]) << k;
    }
    const std::string named = text.substr(message + 31, 3);
    EXPECT_TRUE(named == "10\n" || named == "20\n" || named == "30\n") << named;
}

// A stray line read as new keeps the program in the state folder (on
// Windows under %LOCALAPPDATA%\marigold), and the message says what the line
// was taken as and the load line that brings the program back: typed as
// shown, it does.
TEST(Console, AStrayLineTakenAsNewSaysHowToGetTheProgramBack) {
    ScratchDir dir;
    TerminalSession terminal(AtTerminal(dir));
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(TypeAtPrompt(terminal, 1, "10 print 6*7\r"));
    ASSERT_TRUE(TypeAtPrompt(terminal, 2, "next i\r"));
    ASSERT_TRUE(terminal.WaitFor("to get it back\n")) << terminal.Screen();
    const std::string screen = terminal.Screen();
    const std::string start = "\nmarigold: 'next i' was taken as new; the unsaved program was written to ";
    const std::size_t at = screen.find(start);
    ASSERT_NE(at, std::string::npos) << screen;
    const std::size_t fileAt = at + start.size();
    const std::string file = screen.substr(fileAt, screen.find("; type 'load ", fileAt) - fileAt);
    EXPECT_EQ(screen.substr(fileAt + file.size(), screen.find('\n', fileAt) - fileAt - file.size()),
              "; type 'load " + file + "' to get it back");
    if (OnWindows()) {
        EXPECT_NE(file.find("\\AppData\\Local\\marigold\\recovered.bas"), std::string::npos) << file;
        EXPECT_EQ(file.find('/'), std::string::npos) << file;
    } else {
        EXPECT_EQ(file, (dir / "state" / "marigold" / "recovered.bas").string());
    }
    ASSERT_TRUE(TypeAtPrompt(terminal, 3, "load " + file + "\r"));
    ASSERT_TRUE(TypeAtPrompt(terminal, 4, "run\r"));
    EXPECT_TRUE(terminal.WaitFor("\n42\n")) << terminal.Screen();
    // A save under a name that starts with a blank says the name it used.
    ASSERT_TRUE(TypeAtPrompt(terminal, 5, "save  x.bas\r"));
    EXPECT_TRUE(
        terminal.WaitFor("\nmarigold: saved as ' x.bas' (the name starts at the sixth character, blanks included)\n"))
        << terminal.Screen();
    ASSERT_TRUE(TypeAtPrompt(terminal, 6, "q\r"));
    EXPECT_EQ(terminal.Finish(), 0);
    EXPECT_EQ(ReadWholeFile(dir / " x.bas"), Written("10 print 6*7\n"));
    // The loaded program was the kept one: quitting wrote nothing more.
    EXPECT_EQ(terminal.Count("the unsaved program"), 1u) << terminal.Screen();
}

}  // namespace
}  // namespace marigold::test
