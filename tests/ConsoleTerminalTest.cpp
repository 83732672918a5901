// The built marigold at a terminal (a pseudo-terminal): line editing, history,
// Ctrl-C at the prompt, key after the editor, and the recovery file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>

#include "ProcessRunner.h"
#include "TerminalSession.h"

namespace marigold::test {
namespace {

namespace fs = std::filesystem;

const std::string Left = "\x1b[D";
const std::string Up = "\x1b[A";
const std::string Home = "\x1b[H";
const std::string CtrlA = "\x01";
const std::string CtrlC = "\x03";
const std::string CtrlD = "\x04";
const std::string CtrlE = "\x05";
const std::string CtrlK = "\x0b";
const std::string CtrlU = "\x15";
const std::string CtrlLeft = "\x1b[1;5D";

// Exit status of a Terminal's witness when a signal reached marigold's whole process group.
constexpr int GroupSignalled = 99;

// marigold on a pseudo-terminal, with its state folder in a scratch folder,
// its output read as written (escape sequences and all), and prompts counted.
// With `groupWitness`, marigold runs as the child of a process that stays in
// its process group: that process ends with marigold's status, or with
// GroupSignalled when a hangup or termination request reached the group.
class Terminal {
public:
    explicit Terminal(const ScratchDir& dir, const std::vector<std::string>& arguments = {}, bool groupWitness = false)
        : pidFile_(dir / ".marigold-pid"), session_(Setup(dir, arguments, groupWitness, pidFile_)) {}
    ~Terminal() {
        // marigold itself, under a witness; the session ends the witness.
        if (session_.Started() && !session_.Ended() && fs::exists(pidFile_)) {
            kill(static_cast<pid_t>(std::atol(ReadWholeFile(pidFile_).c_str())), SIGKILL);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Started() const { return session_.Started(); }

    // marigold's process id, under a witness.
    pid_t ProgramPid() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (!fs::exists(pidFile_) && std::chrono::steady_clock::now() < deadline) session_.ReadSome(10);
        return static_cast<pid_t>(std::atol(ReadWholeFile(pidFile_).c_str()));
    }

    // Waits until the terminal is back in line mode (a run has started after the editor).
    bool WaitForLineMode() { return session_.WaitForLineMode(); }
    const std::string& Output() const { return session_.Output(); }

    // Waits until the output holds `text` at or after `from`.
    bool WaitFor(const std::string& text, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (Output().find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !session_.ReadSome()) return false;
        }
        return true;
    }

    // Waits until the program reads keys one by one (the editor or key is
    // waiting): the terminal has left line mode.
    bool WaitForKeyReading() { return session_.WaitForKeyReading(); }

    // Types `keys` at the next prompt and waits for the prompt after it.
    bool Command(const std::string& keys) {
        if (!WaitForPrompt() || !WaitForKeyReading()) return false;
        Type(keys);
        ++prompts_;
        return WaitForPrompt();
    }

    // Waits for the prompt after keys typed with Type (a run that ends).
    bool NextPrompt() {
        ++prompts_;
        return WaitForPrompt();
    }

    // Waits for the prompt that the commands so far lead to, and for the
    // editor to read keys there.
    bool AtPrompt() { return WaitForPrompt() && WaitForKeyReading(); }

    void Type(const std::string& keys) { ASSERT_TRUE(session_.Type(keys)); }

    // Waits for the program to end; its exit status, or -1 when it has not
    // ended within the bound (the destructor then ends it).
    int Finish() { return session_.Finish(); }

private:
    static constexpr auto Patience = TerminalSession::Patience;

    static TerminalSession::Setup Setup(const ScratchDir& dir, const std::vector<std::string>& arguments,
                                        bool groupWitness, const fs::path& pidFile) {
        TerminalSession::Setup setup;
        setup.command = {MARIGOLD_BINARY};
        setup.command.insert(setup.command.end(), arguments.begin(), arguments.end());
        setup.dir = dir.Path();
        setup.environment = {{"HOME", (dir / "home").string()}, {"XDG_STATE_HOME", (dir / "state").string()}};
        setup.columns = 80;
        if (groupWitness) setup.inChild = [pidFile] { Witness(pidFile); };
        return setup;
    }

    // In the child: forks marigold, which goes on to be started, and stays as
    // the witness in its process group (the session's leader, so that
    // marigold's end sends the group no hangup of its own).
    static void Witness(const fs::path& pidFile) {
        sigset_t watched;
        sigemptyset(&watched);
        sigaddset(&watched, SIGHUP);
        sigaddset(&watched, SIGTERM);
        sigset_t previous;
        sigprocmask(SIG_BLOCK, &watched, &previous);
        const pid_t program = fork();
        if (program == 0) {
            sigprocmask(SIG_SETMASK, &previous, nullptr);
            return;
        }
        const std::string pid = std::to_string(program);
        WriteWholeFile(pidFile.string() + ".new", pid);
        std::filesystem::rename(pidFile.string() + ".new", pidFile);
        int status = 0;
        waitpid(program, &status, 0);
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGHUP) || sigismember(&pending, SIGTERM)) _exit(GroupSignalled);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    bool WaitForPrompt() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (Prompts() < prompts_) {
            if (std::chrono::steady_clock::now() > deadline || !session_.ReadSome()) return false;
        }
        return true;
    }

    std::size_t Prompts() const {
        std::size_t count = 0;
        for (std::size_t at = Output().find("Ready\r\n"); at != std::string::npos;
             at = Output().find("Ready\r\n", at + 1)) {
            ++count;
        }
        return count;
    }

    fs::path pidFile_;
    TerminalSession session_;
    std::size_t prompts_ = 1;  // "Ready" lines due: one after the banner, one after each command
};

fs::path StateFile(const ScratchDir& dir, const char* name) { return dir / "state" / "marigold" / name; }

// The lines the history file keeps, as docs/console.md gives it.
constexpr int HistoryLimitOfTheFile = 1000;

TEST(Terminal, CursorAndEditingKeys) {
    ScratchDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.Started());
    // Insert in the middle, at the start and at the end; kill to the end; kill the line; word moves.
    ASSERT_TRUE(terminal.Command("0 prnt 7" + Left + Left + Left + Left + "i" + CtrlA + "1" + CtrlE + "0\r"));
    ASSERT_TRUE(terminal.Command("20 print 2 junk" + Left + Left + Left + Left + Left + CtrlK + "\r"));
    ASSERT_TRUE(terminal.Command("garbage" + CtrlU + "30 print 3\r"));
    ASSERT_TRUE(terminal.Command("print 4" + CtrlLeft + CtrlLeft + "40 " + Home + "\r"));
    ASSERT_TRUE(terminal.Command("save edited.bas\r"));
    ASSERT_TRUE(terminal.AtPrompt());
    terminal.Type("q\r");
    EXPECT_EQ(terminal.Finish(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "edited.bas"), "10 print 70\n20 print 2\n30 print 3\n40 print 4\n");
}

TEST(Terminal, HistoryIsKeptAcrossSessions) {
    ScratchDir dir;
    {
        Terminal first(dir);
        ASSERT_TRUE(first.Command("10 print 42\r"));
        ASSERT_TRUE(first.Command("list\r"));
        ASSERT_TRUE(first.Command("save one.bas\r"));
        ASSERT_TRUE(first.AtPrompt());
        first.Type("q\r");
        EXPECT_EQ(first.Finish(), 0);
    }
    EXPECT_TRUE(fs::is_regular_file(StateFile(dir, "history")));
    Terminal second(dir);
    // Up thrice passes "q", "save one.bas" and "list": the program line comes back.
    ASSERT_TRUE(second.Command(Up + Up + Up + Up + "\r"));
    ASSERT_TRUE(second.Command("save two.bas\r"));
    ASSERT_TRUE(second.AtPrompt());
    second.Type("q\r");
    EXPECT_EQ(second.Finish(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "two.bas"), "10 print 42\n");
}

TEST(Terminal, CtrlCAtThePromptDropsTheTypedLine) {
    ScratchDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.Command("10 print 1\r"));
    ASSERT_TRUE(terminal.Command("20 junk" + CtrlC));
    ASSERT_TRUE(terminal.Command("save kept.bas\r"));
    ASSERT_TRUE(terminal.AtPrompt());
    terminal.Type("q\r");
    EXPECT_EQ(terminal.Finish(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "kept.bas"), "10 print 1\n") << terminal.Output();
}

// A typed line that does nothing, or that a command takes although it spells
// another word, gets one line saying so and how to say what was meant; a
// numbered line the checker would flag gets its finding as it is stored. What
// each line does stays as it is: piped, the same lines give the same output
// as before and nothing on standard error.
TEST(Terminal, IgnoredLinesGetAWord) {
    const std::string how =
        ": commands are lower case (run, list, new, load name, save name, quit); "
        "a program line begins with its number: 10 print 2+2, then run\r\n";
    struct Case {
        std::string typed;
        std::string said;  // the line on standard error, without "marigold: "; empty: none
    };
    const Case cases[] = {
        {"help", "'help' is not a command and has no line number, so it does not run" + how},
        {"RUN", "'RUN' is not a command and has no line number, so it does not run" + how},
        {"print 2+2", "'print 2+2' is not a command and has no line number, so it does not run" + how},
        {"x=5", "'x=5' is not a command and has no line number, so it does not run" + how},
        {"10 PRINT \"HELLO\"",
         "line 10: 'P' starts no statement: the line does nothing (statements are lower case)\r\n"},
        {"20 print 1", ""},
        {"30 goto 500", ""},  // the target may be typed later
        {"rem x", "'rem x' was taken as run" + how},
        {"let", "'let' was taken as list" + how},
        {"lost.bas", "'lost.bas' was taken as load" + how},
        {"run", ""},
        {"list", ""},
        {"save kept.bas", ""},
    };
    ScratchDir dir;
    Terminal terminal(dir);
    std::string piped;
    for (const Case& c : cases) {
        const std::size_t from = terminal.Output().size();
        ASSERT_TRUE(terminal.Command(c.typed + "\r")) << c.typed;
        const std::string shown = terminal.Output().substr(from);
        const std::size_t said = shown.find("marigold: ");
        if (c.said.empty()) {
            EXPECT_EQ(said, std::string::npos) << c.typed << shown;
            EXPECT_EQ(shown.find("commands are lower case"), std::string::npos) << c.typed << shown;
        } else {
            ASSERT_NE(said, std::string::npos) << c.typed << shown;
            EXPECT_EQ(shown.substr(said + 10, c.said.size()), c.said) << c.typed;
            // One hint; the command's own messages follow it (load's, here).
            EXPECT_EQ(shown.find("commands are lower case", shown.find("commands are lower case") + 1),
                      std::string::npos)
                << c.typed << shown;
        }
        piped += c.typed + "\n";
    }
    // new on an unchanged program (just saved), taken from "next i": said too.
    const std::size_t from = terminal.Output().size();
    ASSERT_TRUE(terminal.Command("next i\r"));
    EXPECT_NE(terminal.Output().find("marigold: 'next i' was taken as new" + how, from), std::string::npos)
        << terminal.Output().substr(from);
    ASSERT_TRUE(terminal.AtPrompt());
    terminal.Type("q\r");
    EXPECT_EQ(terminal.Finish(), 0);

    ScratchDir pipedDir;
    const ProcessResult result = RunProgramIn(MARIGOLD_BINARY, pipedDir.Path(), piped);
    EXPECT_EQ(result.err, "marigold: bas: cannot open: No such file or directory\n");
    const std::string listing = "10 PRINT \"HELLO\"\n20 print 1\n30 goto 500\n";
    EXPECT_EQ(result.out, "\nMarigold v1.0\n\nReady\nReady\nReady\nReady\nReady\nReady\nReady\nReady\n1\nReady\n" +
                              listing + "Ready\nReady\n1\nReady\n" + listing + "Ready\nReady\n");
}

// key reads single unechoed keys after the editor has had the terminal (Enter
// and Backspace included, with the codes docs/language.md gives), and input answers
// are edited.
TEST(Terminal, KeyAndInputInARun) {
    ScratchDir dir;
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.Command("10 print 7\r"));
    ASSERT_TRUE(terminal.Command("20 key k\r"));
    ASSERT_TRUE(terminal.Command("30 print k\r"));
    const struct {
        std::string key;
        std::string code;
    } keys[] = {{"x", "120"}, {"\r", "10"}, {"\x7f", "127"}};
    for (const auto& k : keys) {
        ASSERT_TRUE(terminal.AtPrompt());
        const std::size_t start = terminal.Output().size();
        terminal.Type("run\r");
        ASSERT_TRUE(terminal.WaitFor("7\r\n", start));  // the run is on: the next key reading is key's
        ASSERT_TRUE(terminal.WaitForKeyReading());
        terminal.Type(k.key);
        ASSERT_TRUE(terminal.NextPrompt());
        EXPECT_NE(terminal.Output().find("7\r\n" + k.code + "\r\nReady\r\n", start), std::string::npos)
            << terminal.Output().substr(start);
    }
    ASSERT_TRUE(terminal.Command("20 input x\r"));
    ASSERT_TRUE(terminal.Command("30 print x*2\r"));
    ASSERT_TRUE(terminal.AtPrompt());
    const std::size_t start = terminal.Output().size();
    terminal.Type("run\r");
    ASSERT_TRUE(terminal.WaitFor("7\r\n", start));
    ASSERT_TRUE(terminal.WaitForKeyReading());
    terminal.Type("1" + Left + "2\r");
    ASSERT_TRUE(terminal.NextPrompt());
    EXPECT_NE(terminal.Output().find("42\r\nReady\r\n", start), std::string::npos) << terminal.Output().substr(start);
    ASSERT_TRUE(terminal.Command("new\r"));
    ASSERT_TRUE(terminal.AtPrompt());
    terminal.Type("q\r");
    EXPECT_EQ(terminal.Finish(), 0);
}

TEST(Terminal, AnUnsavedProgramIsKeptBeforeItIsThrownAway) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;  // each answered by a prompt
        std::string last;                   // ends the session
        const char* recovered;              // expected content; null: no file
        const char* takenAs;                // what the message says the line was taken as, if anything
    };
    const Case cases[] = {
        {"new", {"10 print 1\r", "new\r"}, "q\r", "10 print 1\n", ""},
        {"n...", {"10 print 1\r", "next i\r"}, "q\r", "10 print 1\n", "'next i' was taken as new; "},
        {"quit", {"10 print 2\r"}, "quit\r", "10 print 2\n", ""},
        {"q...", {"10 print 2\r"}, "q print 3\r", "10 print 2\n", "'q print 3' was taken as quit; "},
        {"end of input", {"10 print 3\r"}, CtrlD, "10 print 3\n", ""},
        {"saved", {"10 print 4\r", "save p.bas\r"}, "q\r", nullptr, ""},
        {"loaded and run, pairs rewritten", {"load pairs.bas\r", "run\r"}, "q\r", nullptr, ""},
        {"changed after a load", {"load pairs.bas\r", "20 print 5\r"}, "q\r", "10 if 1<>2 then 20\n20 print 5\n", ""},
        {"merged into changes", {"30 print 6\r", "load pairs.bas\r"}, "q\r", "10 if 1<>2 then 20\n30 print 6\n", ""},
        {"cleared", {"10 print 4\r", "save p.bas\r", "new\r"}, "q\r", nullptr, ""},
        {"emptied line by line", {"10 print 4\r", "10\r"}, "q\r", nullptr, ""},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteWholeFile(dir / "pairs.bas", "10 if 1<>2 then 20\n");
        Terminal terminal(dir);
        for (const std::string& command : c.commands) ASSERT_TRUE(terminal.Command(command)) << c.name;
        ASSERT_TRUE(terminal.AtPrompt());
        terminal.Type(c.last);
        EXPECT_EQ(terminal.Finish(), 0) << c.name;
        const fs::path recovered = StateFile(dir, "recovered.bas");
        if (c.recovered == nullptr) {
            EXPECT_FALSE(fs::exists(recovered)) << c.name;
            EXPECT_EQ(terminal.Output().find("recovered.bas"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(ReadWholeFile(recovered), c.recovered) << c.name;
            const std::string file = recovered.string();
            EXPECT_NE(
                terminal.Output().find(std::string("marigold: ") + c.takenAs + "the unsaved program was written to " +
                                       file + "; type 'load " + file + "' to get it back\r\n"),
                std::string::npos)
                << c.name << terminal.Output();
        }
    }
}

// A person at a terminal whose standard output cannot be written (sent to a
// full device) is told so there, on standard error, and the session ends at
// once with status 3 instead of reading commands whose output is lost.
TEST(Terminal, OutputThatCannotBeWrittenEndsTheSessionWithAMessage) {
    ScratchDir dir;
    TerminalSession::Setup setup;
    setup.command = {MARIGOLD_BINARY};
    setup.dir = dir.Path();
    setup.environment = {{"HOME", (dir / "home").string()}, {"XDG_STATE_HOME", (dir / "state").string()}};
    setup.inChild = [] {
        const int full = open("/dev/full", O_WRONLY);
        if (full < 0 || dup2(full, 1) < 0) _exit(126);
    };
    TerminalSession terminal(setup);
    ASSERT_TRUE(terminal.Started());
    EXPECT_EQ(terminal.Finish(), 3) << terminal.Output();
    EXPECT_NE(terminal.Output().find("marigold: standard output: cannot write: No space left on device\r\n"),
              std::string::npos)
        << terminal.Output();
}

// Where the recovery file cannot be written, new and quit keep the program
// once; only the same command given again goes ahead: any other command that
// would throw the program away is refused once in its turn. The end of
// input goes ahead.
TEST(Terminal, AProgramThatCannotBeKeptIsNotDroppedAtOnce) {
    ScratchDir dir;
    WriteWholeFile(dir / "state", "a file where the state folder would be");
    const std::string kept = "the unsaved program is still here";
    {
        Terminal terminal(dir);
        ASSERT_TRUE(terminal.Command("10 print 1\r"));
        ASSERT_TRUE(terminal.Command("new\r"));
        ASSERT_TRUE(terminal.Command("list\r"));
        EXPECT_NE(terminal.Output().find("10 print 1\r\n"), std::string::npos);
        EXPECT_NE(terminal.Output().find(kept), std::string::npos);
        ASSERT_TRUE(terminal.Command("new\r"));
        ASSERT_TRUE(terminal.Command("save empty.bas\r"));
        ASSERT_TRUE(terminal.AtPrompt());
        terminal.Type("q\r");
        EXPECT_EQ(terminal.Finish(), 0);
        EXPECT_EQ(ReadWholeFile(dir / "empty.bas"), "");
    }
    // One command refused, then another: each is refused once, and the
    // program is still there after both.
    const struct {
        const char* first;
        const char* second;
    } pairs[] = {{"new\r", "q\r"}, {"quit\r", "new\r"}, {"next i\r", "quit\r"}};
    for (const auto& c : pairs) {
        Terminal terminal(dir);
        ASSERT_TRUE(terminal.Command("10 print 1\r")) << c.first;
        ASSERT_TRUE(terminal.Command(c.first)) << c.first;
        ASSERT_TRUE(terminal.Command(c.second)) << c.first;
        ASSERT_TRUE(terminal.Command("list\r")) << c.first;
        const std::string& output = terminal.Output();
        const std::size_t first = output.find(kept);
        ASSERT_NE(first, std::string::npos) << c.first << output;
        EXPECT_NE(output.find(kept, first + 1), std::string::npos) << c.first << output;
        EXPECT_NE(output.find("10 print 1\r\n", output.rfind("list")), std::string::npos) << c.first << output;
        // The second command given again goes ahead.
        ASSERT_TRUE(terminal.AtPrompt()) << c.first;
        terminal.Type("quit\r");
        if (std::string(c.second) != "quit\r" && std::string(c.second) != "q\r") {
            ASSERT_TRUE(terminal.NextPrompt()) << c.first;
            ASSERT_TRUE(terminal.AtPrompt()) << c.first;
            terminal.Type("quit\r");
        }
        EXPECT_EQ(terminal.Finish(), 0) << c.first;
    }
    // The end of input after a refusal goes ahead.
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.Command("10 print 1\r"));
    ASSERT_TRUE(terminal.Command("new\r"));
    ASSERT_TRUE(terminal.AtPrompt());
    terminal.Type(CtrlD);
    EXPECT_EQ(terminal.Finish(), 0);
}

// A hangup (the terminal closed) or a termination request writes an unsaved
// program to the recovery file, then ends marigold by that signal; the
// signal reaches no other process of its group.
TEST(Terminal, HangupAndTerminationKeepTheProgramAndEndByTheSignal) {
    enum class Moment { Prompt, Run, KeyWait };
    const struct {
        const char* name;
        int signal;
        Moment when;
    } cases[] = {
        {"hangup at the prompt", SIGHUP, Moment::Prompt},    {"termination at the prompt", SIGTERM, Moment::Prompt},
        {"hangup during a run", SIGHUP, Moment::Run},        {"termination during a run", SIGTERM, Moment::Run},
        {"hangup while key waits", SIGHUP, Moment::KeyWait}, {"termination while key waits", SIGTERM, Moment::KeyWait},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        Terminal terminal(dir, {}, true);
        const bool key = c.when == Moment::KeyWait;
        ASSERT_TRUE(terminal.Command(key ? "10 print 7\r" : "10 goto 10\r")) << c.name;
        if (key) {
            ASSERT_TRUE(terminal.Command("20 key k\r")) << c.name;
        }
        ASSERT_TRUE(terminal.AtPrompt()) << c.name;
        if (c.when != Moment::Prompt) {
            const std::size_t start = terminal.Output().size();
            terminal.Type("run\r");
            if (key) {
                ASSERT_TRUE(terminal.WaitFor("7\r\n", start)) << c.name;  // the next key reading is key's
                ASSERT_TRUE(terminal.WaitForKeyReading()) << c.name;
            } else {
                ASSERT_TRUE(terminal.WaitFor("run\r\n", start)) << c.name;
                ASSERT_TRUE(terminal.WaitForLineMode()) << c.name;
            }
        }
        const pid_t program = terminal.ProgramPid();
        ASSERT_GT(program, 0) << c.name;
        kill(program, c.signal);
        EXPECT_EQ(terminal.Finish(), 128 + c.signal)
            << c.name << " (" << GroupSignalled << ": the group was signalled)";
        EXPECT_EQ(ReadWholeFile(StateFile(dir, "recovered.bas")), key ? "10 print 7\n20 key k\n" : "10 goto 10\n")
            << c.name;
        EXPECT_NE(terminal.Output().find("marigold: the unsaved program was written to"), std::string::npos) << c.name;
    }
}

// A save into a pipe that is not read waits once the pipe is full; Ctrl-C
// ends the save with a message and keeps the program.
TEST(Terminal, CtrlCEndsASaveThatWaits) {
    ScratchDir dir;
    std::string program;
    for (int line = 1; line <= 100; ++line) program += std::to_string(line) + " print " + std::string(900, 'x') + "\n";
    WriteWholeFile(dir / "big.bas", program);
    const auto fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_LT(capacity, static_cast<int>(program.size()));
    Terminal terminal(dir, {"-i", "big.bas"});
    ASSERT_TRUE(terminal.AtPrompt());
    terminal.Type("save fifo\r");
    const auto deadline = std::chrono::steady_clock::now() + TerminalSession::Patience;
    int queued = 0;
    while ((ioctl(reader, FIONREAD, &queued) != 0 || queued < capacity) &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(10000);
    }
    ASSERT_EQ(queued, capacity) << "the save did not fill the pipe";
    terminal.Type(CtrlC);
    ASSERT_TRUE(terminal.NextPrompt());
    close(reader);
    EXPECT_NE(terminal.Output().find("marigold: fifo: cannot write: Interrupted system call"), std::string::npos)
        << terminal.Output();
    ASSERT_TRUE(terminal.Command("save copy.bas\r"));
    ASSERT_TRUE(terminal.AtPrompt());
    terminal.Type("q\r");
    EXPECT_EQ(terminal.Finish(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "copy.bas"), program);
}

// The files marigold writes on its own go only into a state folder of the
// user's own that nobody else may write, and never through a link planted
// there; nothing is written outside the state folder.
TEST(Terminal, StateFilesAreNotTurnedAgainstTheUser) {
    const std::string victim = "not to be overwritten\n";
    const struct {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& victim)> plant;
        const char* refusal;  // the reason the folder is not used; null: it is used
    } cases[] = {
        {"recovered.bas is a link",
         [](const fs::path& folder, const fs::path& target) { fs::create_symlink(target, folder / "recovered.bas"); },
         nullptr},
        {"history is a link",
         [](const fs::path& folder, const fs::path& target) { fs::create_symlink(target, folder / "history"); },
         nullptr},
        {"the folder is another user's",
         [](const fs::path& folder, const fs::path&) { ASSERT_EQ(chown(folder.c_str(), 54321, 54321), 0); },
         "owned by another user"},
        {"others may write the folder",
         [](const fs::path& folder, const fs::path&) { fs::permissions(folder, fs::perms::all); },
         "writable by others"},
    };
    for (const auto& c : cases) {
        if (c.refusal != nullptr && std::string(c.refusal) == "owned by another user" && geteuid() != 0) {
            continue;  // only root can give a folder away
        }
        ScratchDir dir;
        const fs::path folder = dir / "state" / "marigold";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        WriteWholeFile(dir / "victim", victim);
        c.plant(folder, dir / "victim");
        {
            Terminal terminal(dir);
            ASSERT_TRUE(terminal.Command("10 print 1\r")) << c.name;
            ASSERT_TRUE(terminal.Command("new\r")) << c.name;
            if (c.refusal != nullptr) {
                // The new was refused for want of a place to keep the program;
                // quit is refused once too.
                ASSERT_TRUE(terminal.Command("q\r")) << c.name;
            }
            ASSERT_TRUE(terminal.AtPrompt()) << c.name;
            terminal.Type("q\r");
            EXPECT_EQ(terminal.Finish(), 0) << c.name;
            if (c.refusal == nullptr) {
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "recovered.bas"))) << c.name;
                EXPECT_EQ(ReadWholeFile(folder / "recovered.bas"), "10 print 1\n") << c.name;
            } else {
                const std::string refused =
                    "marigold: " + folder.string() + ": " + c.refusal + "; no history and no recovery file";
                EXPECT_NE(terminal.Output().find(refused), std::string::npos) << c.name << terminal.Output();
                EXPECT_NE(terminal.Output().find("marigold: the unsaved program is still here"), std::string::npos)
                    << c.name;
                EXPECT_TRUE(fs::is_empty(folder)) << c.name;
            }
        }
        EXPECT_EQ(ReadWholeFile(dir / "victim"), victim) << c.name;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"state", "victim"})) << c.name;
    }
}

// The history file: a line too long to have been typed is passed over (and
// gone once the file is next written), each session adds its own lines to
// those of sessions at the same time, and the file keeps the last 1000.
TEST(Terminal, HistoryFileIsSharedAndBounded) {
    const std::string mark = "_HiStOrY_V2_\n";
    {
        ScratchDir dir;
        fs::create_directories(dir / "state" / "marigold");
        WriteWholeFile(StateFile(dir, "history"),
                       mark + "10\\040print\\0405\n" + std::string(20 * 1024 * 1024, 'x') + "\nlist\n");
        Terminal terminal(dir);
        ASSERT_TRUE(terminal.Command(Up + Up + "\r"));
        ASSERT_TRUE(terminal.Command("save h.bas\r"));
        ASSERT_TRUE(terminal.AtPrompt());
        terminal.Type("q\r");
        EXPECT_EQ(terminal.Finish(), 0);
        EXPECT_EQ(ReadWholeFile(dir / "h.bas"), "10 print 5\n");
        EXPECT_EQ(ReadWholeFile(StateFile(dir, "history")),
                  mark + "10\\040print\\0405\nlist\n10\\040print\\0405\nsave\\040h.bas\nq\n");
    }
    {
        ScratchDir dir;
        Terminal first(dir);
        Terminal second(dir);
        ASSERT_TRUE(first.Command("10 print 1\r"));
        ASSERT_TRUE(second.Command("20 print 2\r"));
        ASSERT_TRUE(first.Command("list\r"));
        for (Terminal* terminal : {&first, &second}) {
            ASSERT_TRUE(terminal->AtPrompt());
            terminal->Type("q\r");
            EXPECT_EQ(terminal->Finish(), 0);
        }
        EXPECT_EQ(ReadWholeFile(StateFile(dir, "history")),
                  mark + "10\\040print\\0401\n20\\040print\\0402\nlist\nq\nq\n");
    }
    {
        ScratchDir dir;
        fs::create_directories(dir / "state" / "marigold");
        std::string entries;
        for (int n = 1; n <= HistoryLimitOfTheFile; ++n) entries += "a" + std::to_string(n) + "\n";
        WriteWholeFile(StateFile(dir, "history"), mark + entries);
        Terminal terminal(dir);
        ASSERT_TRUE(terminal.Command("list\r"));
        ASSERT_TRUE(terminal.AtPrompt());
        terminal.Type("q\r");
        EXPECT_EQ(terminal.Finish(), 0);
        std::string kept;
        for (int n = 3; n <= HistoryLimitOfTheFile; ++n) kept += "a" + std::to_string(n) + "\n";
        EXPECT_EQ(ReadWholeFile(StateFile(dir, "history")), mark + kept + "list\nq\n");
    }
}

}  // namespace
}  // namespace marigold::test
