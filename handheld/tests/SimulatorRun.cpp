// Runs the simulator headless and collects its outputs.
#include "SimulatorRun.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ProcessRunner.h"

namespace marigold::handheld::test {
namespace {

using marigold::test::ReadLines;
using marigold::test::ReadWholeFile;

// Runs the simulator as a child process with its headless frontend, feeding it a key script and
// directing its screen text, pixel, event, trace and report dumps into one work folder, then reads
// those files back into a SimulatorRun. The SimulatorRun accessors only filter that captured
// output: screen rows are trimmed, trace lines are narrowed to app calls, and event lines are
// matched after their tick. All runs in a process share the folder and its dump paths. A global
// test environment deletes the folder once every test has ended.
std::string RightTrimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::filesystem::path WorkFolder() {
    // The process id keeps concurrent test processes apart, and create_directories leaves an
    // existing folder alone, so every call in one process returns the same folder.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("marigold-e2e-" + std::to_string(static_cast<long>(::getpid())));
    std::filesystem::create_directories(folder);
    return folder;
}

// Removes this process's work folder when the tests end.
class WorkFolderCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(WorkFolder(), ignored);
    }
};

// Registered during static initialisation, before any test runs; gtest takes ownership of the
// environment object.
const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new WorkFolderCleanup);

}  // namespace

std::vector<std::string> SimulatorRun::Text() const {
    std::vector<std::string> rows;
    for (const std::string& row : Screen) rows.push_back(RightTrimmed(row));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    const auto first = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return !r.empty(); });
    return {first, rows.end()};
}

std::vector<std::string> SimulatorRun::LastRows(std::size_t count) const {
    const std::vector<std::string> rows = Text();
    // Asking for more rows than exist returns them all rather than failing.
    if (rows.size() <= count) return rows;
    return {rows.end() - static_cast<std::ptrdiff_t>(count), rows.end()};
}

std::vector<std::string> SimulatorRun::AppCalls() const {
    std::vector<std::string> calls;
    for (const std::string& line : Trace) {
        // "app " is four characters, so substr(4) keeps only the call itself.
        if (line.rfind("app ", 0) == 0) calls.push_back(line.substr(4));
    }
    return calls;
}

long SimulatorRun::CountCalls(const std::string& call) const {
    const std::vector<std::string> calls = AppCalls();
    return std::count(calls.begin(), calls.end(), call);
}

bool SimulatorRun::HasEvent(const std::string& prefix) const {
    return std::any_of(Events.begin(), Events.end(), [&](const std::string& e) {
        // Event lines begin with the tick count.
        const std::size_t blank = e.find(' ');
        // For "120 SaveFailed x", the prefix "SaveFailed" matches at offset 4. A line with no
        // blank never matches.
        return blank != std::string::npos && e.compare(blank + 1, prefix.size(), prefix) == 0;
    });
}

std::filesystem::path FreshStore(const std::string& name) {
    std::filesystem::path store = WorkFolder() / ("store-" + name);
    // Clears a store left by an earlier test that used the same name, so each test starts from an
    // empty store.
    std::filesystem::remove_all(store);
    std::filesystem::create_directories(store);
    return store;
}

// The library under test: MARIGOLD40_LIBRARY names it (ctest runs the suite
// once for the PE deliverable and once for its ELF twin), else the twin.
std::string LibraryUnderTest() {
    const char* chosen = std::getenv("MARIGOLD40_LIBRARY");
    // An empty variable counts as unset.
    return chosen != nullptr && *chosen != '\0' ? chosen : MARIGOLD40_PATH;
}

SimulatorRun RunSimulator(const std::string& keys, const std::filesystem::path& store,
                          const std::vector<std::string>& extraArguments) {
    const std::filesystem::path work = WorkFolder();
    const std::filesystem::path text = work / "screen.txt", pixels = work / "pixels.txt", events = work / "events.txt",
                                trace = work / "trace.txt", report = work / "report.txt", script = work / "keys.txt";
    // Dumps from the previous run are deleted so they cannot be read back as this run's output.
    // The script is skipped because it is overwritten on the next line.
    for (const auto& path : {text, pixels, events, trace, report}) std::filesystem::remove(path);
    marigold::test::WriteWholeFile(script, keys);

    // RIMSIM_UNDER_TEST: another build of the simulator (the WebAssembly twin).
    const char* underTest = std::getenv("RIMSIM_UNDER_TEST");
    const std::string rimsim = underTest != nullptr && *underTest != '\0' ? underTest : RIMSIM_PATH;
    std::vector<std::string> arguments{rimsim,          "--frontend",    "headless",      "--store",
                                       store.string(),  "--script",      script.string(), "--dump-text",
                                       text.string(),   "--dump-pixels", pixels.string(), "--events",
                                       events.string(), "--trace",       trace.string(),  "--report",
                                       report.string(), "--budget",      "5000000",       LibraryUnderTest()};
    // Extra arguments go in before the last element, so the library path always stays the final
    // argument.
    arguments.insert(arguments.end() - 1, extraArguments.begin(), extraArguments.end());
    SimulatorRun run;
    run.Status = marigold::test::RunProgramIn(arguments, work, "").status;
    run.Screen = ReadLines(text);
    run.Pixels = ReadLines(pixels);
    run.Events = ReadLines(events);
    for (const std::string& line : ReadLines(trace)) {
        const std::size_t blank = line.find(' ');  // cut the running number
        // A trace line without a blank has no running number and is kept whole.
        run.Trace.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    run.Report = ReadWholeFile(report);
    return run;
}

}  // namespace marigold::handheld::test
