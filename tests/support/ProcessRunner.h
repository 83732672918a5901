// Runs a built program in a fresh temporary folder with a given standard input.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestFiles.h"

namespace marigold::test {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

struct RunOptions {
    // Bytes a file may grow to; beyond, a write raises SIGXFSZ, which the child
    // starts with at its default action (ending the process), as a shell gives it.
    long fileSizeLimit = -1;
    // Seconds after which the child is ended by SIGALRM (0: never), so that a
    // program that waits where it should not fails the test instead of hanging it.
    unsigned timeLimit = 0;
    // Where standard output goes instead of a file that is captured (such as
    // /dev/full); the result's `out` is then empty.
    std::string outputTo{};
    std::string errorTo{};  // the same for standard error
    // Standard error into the same file as standard output (2>&1); the
    // result's `out` holds both, in the order they were written.
    bool errorWithOutput = false;
};

// What the program is started with besides its standard input.
struct Invocation {
    std::vector<std::string> arguments;                            // after the program name
    std::vector<std::pair<std::string, std::string>> environment;  // set in the child
};

// Runs `command` (the program and its arguments, or a starter such as an
// emulator followed by the program) in `dir` with `input` as standard input;
// the invocation's arguments follow the command. Standard output and error are
// captured to files, so no pipe can fill up.
inline ProcessResult RunProgramIn(const std::vector<std::string>& command, const std::filesystem::path& dir,
                                  const std::string& input, RunOptions options = {},
                                  const Invocation& invocation = {}) {
    const auto inPath = dir / ".stdin";
    const auto outPath = dir / ".stdout";
    const auto errPath = dir / ".stderr";
    WriteWholeFile(inPath, input);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int in = open(inPath.c_str(), O_RDONLY);
        const int out = options.outputTo.empty() ? open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                                 : open(options.outputTo.c_str(), O_WRONLY);
        const int err = options.errorWithOutput   ? dup(out)
                        : options.errorTo.empty() ? open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                                  : open(options.errorTo.c_str(), O_WRONLY);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (options.fileSizeLimit >= 0) {
            signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.timeLimit > 0) alarm(options.timeLimit);
        for (const auto& [name, value] : invocation.environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        for (const std::string& argument : invocation.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProcessResult result;
    if (options.outputTo.empty()) result.out = ReadWholeFile(outPath);
    if (options.errorTo.empty() && !options.errorWithOutput) result.err = ReadWholeFile(errPath);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::filesystem::remove(inPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return result;
}

inline ProcessResult RunProgramIn(const std::string& program, const std::filesystem::path& dir,
                                  const std::string& input, RunOptions options = {},
                                  const Invocation& invocation = {}) {
    return RunProgramIn(std::vector<std::string>{program}, dir, input, options, invocation);
}

// A program started with pipes on its standard input and output, for a test
// that talks to it while it runs and may signal it. Its standard error stays
// the test's own.
class PipedChild {
public:
    // Starts `command` (a program's path and its arguments) in `dir`, or in the
    // test's working folder when `dir` is empty.
    explicit PipedChild(const std::vector<std::string>& command, const std::filesystem::path& dir = {}) {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0) return;
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            std::vector<char*> argv;
            for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
    }
    // A test that stopped early leaves no program running.
    ~PipedChild() {
        if (pid_ <= 0 || waited_) return;
        kill(pid_, SIGKILL);
        Wait();
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    bool Started() const { return pid_ > 0; }
    // Writes all of `bytes` to its standard input.
    bool Write(const std::string& bytes) {
        return input_ >= 0 && write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads its output until what was read holds `marker`; false if the output ends first.
    bool ReadUntil(const std::string& marker) {
        while (outputText_.find(marker) == std::string::npos) {
            if (!ReadSome()) return false;
        }
        return true;
    }
    // The same, giving up (false) when `limit` passes first: for output that
    // a wrong program would hold back while it waits for what comes next.
    bool ReadUntil(const std::string& marker, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (outputText_.find(marker) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
            if (!ReadSome()) return false;
        }
        return true;
    }
    void CloseInput() { CloseEnd(input_); }
    // Reads its output to the end.
    void ReadToEnd() {
        while (ReadSome()) {
        }
    }
    void Signal(int signal) { kill(pid_, signal); }
    // Closes both pipes and waits for it: the status as waitpid gives it.
    int Wait() {
        CloseEnd(input_);
        CloseEnd(output_);
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        return status;
    }
    // Everything read from its output so far.
    const std::string& Output() const { return outputText_; }

private:
    bool ReadSome() {
        char buffer[256];
        const ssize_t n = output_ >= 0 ? read(output_, buffer, sizeof buffer) : -1;
        if (n <= 0) return false;
        outputText_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    static void CloseEnd(int& end) {
        if (end >= 0) close(end);
        end = -1;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool waited_ = false;
    std::string outputText_;
};

}  // namespace marigold::test
