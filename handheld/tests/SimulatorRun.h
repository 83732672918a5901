// Runs the simulator headless on the built Marigold40 with a key script, as a
// user would, and collects what it leaves: the screen as text and as pixels,
// the device-event log, the platform-call trace and the closing report.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace marigold::handheld::test {

struct SimulatorRun {
    int Status = -1;
    std::vector<std::string> Screen;  // text rows, top first, trailing blanks cut
    std::vector<std::string> Pixels;  // rows of '#' and '.'
    std::vector<std::string> Events;  // device-event log lines
    std::vector<std::string> Trace;   // platform calls, without their running numbers
    std::string Report;

    // The screen's rows from the first non-empty one down to the last non-empty one.
    std::vector<std::string> Text() const;
    // The last `count` non-empty-trimmed rows of Text().
    std::vector<std::string> LastRows(std::size_t count) const;
    // Trace lines of the application thread ("app ...") with the prefix cut.
    std::vector<std::string> AppCalls() const;
    long CountCalls(const std::string& call) const;
    bool HasEvent(const std::string& prefix) const;
};

// The library the runs load (MARIGOLD40_LIBRARY, else the ELF twin).
std::string LibraryUnderTest();

// A fresh, empty file-store folder for one test.
std::filesystem::path FreshStore(const std::string& name);

SimulatorRun RunSimulator(const std::string& keys, const std::filesystem::path& store,
                          const std::vector<std::string>& extraArguments = {});

}  // namespace marigold::handheld::test
