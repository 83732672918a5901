// The README's tour, typed into the built marigold: it must print what the README shows.
#include <gtest/gtest.h>

#include <sstream>

#include "ProcessRunner.h"

namespace marigold::test {
namespace {

// The first fenced block after the heading "## A short tour": a transcript
// in which every line right after a "Ready" line is typed and the rest is
// output.
std::string TourTranscript() {
    const std::string readme = ReadWholeFile(MARIGOLD_README);
    const std::size_t heading = readme.find("\n## A short tour\n");
    if (heading == std::string::npos) return {};
    const std::size_t open = readme.find("```\n", heading);
    if (open == std::string::npos) return {};
    const std::size_t close = readme.find("```\n", open + 4);
    if (close == std::string::npos) return {};
    return readme.substr(open + 4, close - open - 4);
}

TEST(Readme, TheTourRunsAsPrinted) {
    const std::string transcript = TourTranscript();
    ASSERT_FALSE(transcript.empty()) << "no tour found in " << MARIGOLD_README;
    std::istringstream lines(transcript);
    std::string line;
    std::string typed;
    std::string shown;
    bool afterReady = false;
    while (std::getline(lines, line)) {
        if (afterReady) {
            typed += line + "\n";
        } else {
            shown += line + "\n";
        }
        afterReady = line == "Ready";
    }
    ASSERT_NE(typed.find("run\n"), std::string::npos) << "the tour runs nothing";
    ScratchDir dir;
    const ProcessResult result = RunProgramIn(MARIGOLD_BINARY, dir.Path(), typed);
    EXPECT_EQ(result.out, shown);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

}  // namespace
}  // namespace marigold::test
