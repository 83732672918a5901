// A program on a pseudo-terminal, driven as a person at a terminal drives it:
// keys typed, the screen's text read back.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace marigold::test {

class TerminalSession {
public:
    struct Setup {
        std::vector<std::string> command;  // the program, or a starter followed by it, and its arguments
        std::filesystem::path dir;         // the working folder
        std::vector<std::pair<std::string, std::string>> environment;  // set in the child
        unsigned short columns = 1000;                                 // wide, so that no message is wrapped
        std::function<void()> inChild = nullptr;  // run in the child first, in its working folder (may fork)
    };

    explicit TerminalSession(const Setup& setup) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = setup.columns;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            if (chdir(setup.dir.c_str()) != 0) _exit(126);
            if (setup.inChild) setup.inChild();
            setenv("TERM", "xterm", 1);
            for (const auto& [name, value] : setup.environment) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (const std::string& word : setup.command) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
    }
    ~TerminalSession() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool Started() const { return pid_ > 0 && master_ >= 0; }
    bool Ended() const { return exited_; }

    // Everything the program has written so far, as it wrote it.
    const std::string& Output() const { return output_; }

    // The text the terminal shows, in the order written: CRs dropped, and
    // what a console draws between characters (the cursor hidden and shown,
    // the rest of a line erased) left out, a move right taken as blanks.
    std::string Screen() const {
        std::string text;
        for (std::size_t i = 0; i < output_.size(); ++i) {
            const char c = output_[i];
            if (c == '\r') continue;
            if (c != '\x1b' || i + 1 >= output_.size() || output_[i + 1] != '[') {
                text += c;
                continue;
            }
            std::size_t end = i + 2;
            while (end < output_.size() && output_[end] >= 0x20 && output_[end] <= 0x3F) ++end;
            if (end >= output_.size()) break;
            if (output_[end] == 'C') {
                const std::string count = output_.substr(i + 2, end - i - 2);
                text.append(count.empty() ? 1 : std::stoul(count), ' ');
            }
            i = end;
        }
        return text;
    }

    // Waits until the screen holds `text` `times` times; false if the
    // program ends first (or after a generous bound, so that a broken build
    // fails instead of hanging).
    bool WaitFor(const std::string& text, std::size_t times = 1) {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (Count(text) < times) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(1000)) return false;
        }
        return true;
    }

    std::size_t Count(const std::string& text) const {
        const std::string screen = Screen();
        std::size_t count = 0;
        for (std::size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1)) ++count;
        return count;
    }

    // Waits until the program reads keys one by one (a line editor or key
    // waits): the terminal has left line mode. Typing earlier could be lost
    // when an editor takes the terminal over.
    bool WaitForKeyReading() { return WaitForMode(false); }

    // Waits until the terminal is back in line mode (the editor has handed
    // it back, for a run).
    bool WaitForLineMode() { return WaitForMode(true); }

    bool Type(const std::string& keys) {
        return write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
    }

    // Waits for the program to end; its exit status, or -1 when it has not
    // ended within the bound (the destructor then ends it).
    int Finish() {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (ReadSome(1000)) {  // until the program has closed the terminal
            if (std::chrono::steady_clock::now() > deadline) return -1;
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Reads what arrives within `ms`; false at the end of the output.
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

    // The bound of every wait, so that a broken build fails instead of hanging.
    static constexpr auto Patience = std::chrono::seconds(60);

private:
    bool WaitForMode(bool lineMode) {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        for (;;) {
            struct termios mode {};
            if (tcgetattr(master_, &mode) == 0 && ((mode.c_lflag & ICANON) != 0) == lineMode) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            ReadSome(10);
        }
    }

    pid_t pid_ = -1;
    int master_ = -1;
    bool exited_ = false;
    std::string output_;
};

}  // namespace marigold::test
