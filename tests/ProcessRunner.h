// Runs a built program in a fresh temporary folder with a given standard input.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace marigold::testing {

struct ProcessResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
};

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A scratch folder, removed with its contents afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "marigold-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct RunOptions {
    long fileSizeLimit = -1;  // bytes; writes beyond fail (EFBIG) instead of killing the process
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
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (options.fileSizeLimit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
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
    result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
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

}  // namespace marigold::testing
