// The built marigold at a terminal (a pseudo-terminal): line editing, history,
// Ctrl-C at the prompt, key after the editor, and the recovery file.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "ProcessRunner.h"

namespace marigold::test {
namespace {

namespace fs = std::filesystem;

// Waits have a generous bound only so that a broken build fails instead of hanging.
constexpr auto Patience = std::chrono::seconds(30);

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

// marigold on a pseudo-terminal, with its state folder in a scratch folder.
class Terminal {
public:
    explicit Terminal(const ScratchDir& dir, const std::vector<std::string>& arguments = {}) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(dir.Path().c_str()) != 0) _exit(126);
            setenv("HOME", (dir / "home").c_str(), 1);
            setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
            setenv("TERM", "xterm", 1);
            std::vector<char*> argv{const_cast<char*>(MARIGOLD_BINARY)};
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(MARIGOLD_BINARY, argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool Started() const { return pid_ > 0 && master_ >= 0; }
    const std::string& Output() const { return output_; }

    // Waits until the output holds `text` at or after `from`.
    bool WaitFor(const std::string& text, std::size_t from = 0) {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (output_.find(text, from) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
        }
        return true;
    }

    // Waits until the program reads keys one by one (the editor or key is
    // waiting): the terminal has left line mode.
    bool WaitForKeyReading() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        for (;;) {
            struct termios mode {};
            if (tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            ReadSome(10);
        }
    }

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

    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Waits for the program to end; its exit status.
    int Finish() {
        while (ReadSome()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    bool WaitForPrompt() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (Prompts() < prompts_) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
        }
        return true;
    }

    std::size_t Prompts() const {
        std::size_t count = 0;
        for (std::size_t at = output_.find("Ready\r\n"); at != std::string::npos;
             at = output_.find("Ready\r\n", at + 1)) {
            ++count;
        }
        return count;
    }

    // Reads what has arrived within `ms`; false at the end of the output.
    bool ReadSome(int ms = 1000) {
        struct pollfd wait {
            master_, POLLIN, 0
        };
        if (poll(&wait, 1, ms) <= 0) return true;
        char buffer[4096];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return false;  // EIO once the program has closed the terminal
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::size_t prompts_ = 1;  // "Ready" lines due: one after the banner, one after each command
    std::string output_;
};

fs::path StateFile(const ScratchDir& dir, const char* name) { return dir / "state" / "marigold" / name; }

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

// key reads single unechoed keys after the editor has had the terminal (Enter
// and Backspace included, with the codes the README gives), and input answers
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
    };
    const Case cases[] = {
        {"new", {"10 print 1\r", "new\r"}, "q\r", "10 print 1\n"},
        {"n...", {"10 print 1\r", "next i\r"}, "q\r", "10 print 1\n"},
        {"quit", {"10 print 2\r"}, "quit\r", "10 print 2\n"},
        {"q...", {"10 print 2\r"}, "q print 3\r", "10 print 2\n"},
        {"end of input", {"10 print 3\r"}, CtrlD, "10 print 3\n"},
        {"saved", {"10 print 4\r", "save p.bas\r"}, "q\r", nullptr},
        {"loaded and run, pairs rewritten", {"load pairs.bas\r", "run\r"}, "q\r", nullptr},
        {"changed after a load", {"load pairs.bas\r", "20 print 5\r"}, "q\r", "10 if 1<>2 then 20\n20 print 5\n"},
        {"merged into changes", {"30 print 6\r", "load pairs.bas\r"}, "q\r", "10 if 1<>2 then 20\n30 print 6\n"},
        {"cleared", {"10 print 4\r", "save p.bas\r", "new\r"}, "q\r", nullptr},
        {"emptied line by line", {"10 print 4\r", "10\r"}, "q\r", nullptr},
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
            EXPECT_NE(terminal.Output().find("marigold: the unsaved program was written to " + recovered.string()),
                      std::string::npos)
                << c.name;
        }
    }
}

// Where the recovery file cannot be written, new and quit keep the program
// once; given again, they go ahead.
TEST(Terminal, AProgramThatCannotBeKeptIsNotDroppedAtOnce) {
    ScratchDir dir;
    WriteWholeFile(dir / "state", "a file where the state folder would be");
    Terminal terminal(dir);
    ASSERT_TRUE(terminal.Command("10 print 1\r"));
    ASSERT_TRUE(terminal.Command("new\r"));
    ASSERT_TRUE(terminal.Command("list\r"));
    EXPECT_NE(terminal.Output().find("10 print 1\r\n"), std::string::npos);
    EXPECT_NE(terminal.Output().find("marigold: the unsaved program is still here"), std::string::npos);
    ASSERT_TRUE(terminal.Command("new\r"));
    ASSERT_TRUE(terminal.Command("save empty.bas\r"));
    ASSERT_TRUE(terminal.AtPrompt());
    terminal.Type("q\r");
    EXPECT_EQ(terminal.Finish(), 0);
    EXPECT_EQ(ReadWholeFile(dir / "empty.bas"), "");
}

}  // namespace
}  // namespace marigold::test
