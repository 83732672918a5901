// End-to-end benchmark: the four comparison workloads run through the built
// console program the way a user runs them (the program's lines, then run, on
// standard input), whole process included. Every run's printed result is
// checked. stmts_per_s counts executed BASIC statements.
//
// usage: marigold_workload_bench [MARIGOLD] [google benchmark options]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string marigoldPath = MARIGOLD_BINARY;
const std::string ProgramDir = WORKLOAD_PROGRAMS;

struct Workload {
    const char* Name;
    long N;
    long long (*Statements)(long n);
    std::string (*Expected)(long n);
};

std::string Pair(long first, long second) { return std::to_string(first) + "\n" + std::to_string(second) + "\n"; }

const Workload Workloads[] = {
    {"loop", 100000, [](long n) { return 203LL * n + 5; }, [](long n) { return Pair(10000, n + 1); }},
    {"gosub", 50000, [](long n) { return 403LL * n + 5; },
     [](long n) { return std::to_string((5050LL * n) % 10007) + "\n"; }},
    {"primes", 2000, [](long n) { return 8835LL * n + 5; }, [](long n) { return Pair(95, n + 1); }},
    {"spaced", 100000, [](long n) { return 203LL * n + 5; }, [](long n) { return Pair(10000, n + 1); }},
    {"startup", 1, [](long n) { return 203LL * n + 5; }, [](long n) { return Pair(10000, n + 1); }},
};

// The workload's program with its N line set, followed by run, in a scratch file.
std::string WriteInput(const Workload& w) {
    const std::string source =
        std::string(ProgramDir) + "/" + (std::string(w.Name) == "startup" ? "loop" : w.Name) + ".marigold.bas";
    std::ifstream in(source);
    std::stringstream text;
    text << in.rdbuf();
    std::string program = text.str();
    std::smatch found;
    if (std::regex_search(program, found, std::regex("^([0-9]+ +n *= *)([0-9]+)", std::regex::multiline))) {
        program.replace(static_cast<std::size_t>(found.position(2)), static_cast<std::size_t>(found.length(2)),
                        std::to_string(w.N));
    }
    char name[] = "/tmp/marigold-workload-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    const std::string input = program + "run\n";
    const bool written = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    return written ? name : std::string();
}

// Runs the console program on `inputFile`; returns the integers it printed, one per line.
bool RunOnce(const std::string& inputFile, std::string& numbers) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    char* const argv[] = {marigoldPath.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, marigoldPath.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipeFds[0]);
    if (spawned != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    numbers.clear();
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("-0123456789") == std::string::npos) numbers += line + "\n";
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Workload(benchmark::State& state, const Workload* w) {
    const std::string input = WriteInput(*w);
    if (input.empty()) {
        state.SkipWithError("cannot write the program");
        return;
    }
    std::string numbers;
    for (auto _ : state) {
        if (!RunOnce(input, numbers) || numbers != w->Expected(w->N)) {
            state.SkipWithError(("wrong result: " + numbers).c_str());
            break;
        }
    }
    std::remove(input.c_str());
    state.counters["N"] = static_cast<double>(w->N);
    state.counters["stmts_per_s"] =
        benchmark::Counter(static_cast<double>(w->Statements(w->N)) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] != '-') {
        marigoldPath = argv[1];
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    for (const Workload& w : Workloads) {
        benchmark::RegisterBenchmark(("BM_Workload/" + std::string(w.Name)).c_str(), BM_Workload, &w)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
