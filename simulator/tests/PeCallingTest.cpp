// The calling boundary between code in the device's own format and the
// stand-in: a PE test application built to keep only 4-byte stack alignment
// (peapp/AlignmentProbe.cpp) calls every operation from stacks misaligned by
// 0, 4, 8 and 12 bytes, through the real rimsim. Every argument and result
// must cross intact, RimSprintf must format each of the application's formats,
// and no host code may run on a misaligned stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ProcessRunner.h"

namespace {

using Lines = std::vector<std::string>;
using marigold::test::ProcessResult;
using marigold::test::ReadLines;
using marigold::test::RunProgramIn;
using marigold::test::ScratchDir;

// The application's calls in one round, `round` counted from 0.
Lines RoundCalls(int round) {
    const std::string ticks = std::to_string(5 * round), key = std::to_string(97 + round);
    const std::string block = "@" + std::to_string(round + 1);
    return {
        "RimSetPID(",  // the record's bytes hold an address
        "LcdGetConfig({00 00 00 00 00 00 a0 00})",
        "RimMalloc(64) = " + block,
        "RimFree(" + block + ")",
        "RimGetTicks() = " + ticks,
        "RimSprintf(*, 64, \"%d\", ...) = " + std::to_string(ticks.size()) + " \"" + ticks + "\"",
        "RimSleep(5)",
        "RimSpeakerBeep(440, 50, 50, 100)",
        "RimTestAlert(1, {32 01 01 01 0a 01 02 02 00})",
        "RimSprintf(*, 64, \"%d\", ...) = 11 \"-2147483648\"",
        "RimSprintf(*, 64, \"%d %s\\n\", ...) = 11 \"10 print 1\\n\"",
        "RimSprintf(*, 64, \"%d \", ...) = 3 \"20 \"",
        "RimSprintf(*, 64, \" %d %s\\n\", ...) = 6 \" 30 x\\n\"",
        "RimSprintf(*, 40, \"%5d %s\", ...) = 11 \"  123 a.bas\"",
        "RimSprintf(*, 64, \"strtol %d %d\", ...) = 11 \"strtol 31 6\"",
        "LcdReplaceFont(2, {00 41 41 06 06 04 ",  // then the glyphs' and offsets' addresses
        "LcdSetCurrentFont(2)",
        "LcdPutStringXY(0, 154, \"A\", -1, 0)",
        "LcdPutStringXY(-1, -1, \" \", 1, 2)",
        "LcdClearToEndOfLine()",
        "LcdScroll(6)",
        "LcdForceRefresh()",
        "RimPeekMessage() = 0",
        "RimSprintf(*, 64, \"peek %d\", ...) = 6 \"peek 0\"",
        "RimGetMessage(",
        "RimSprintf(*, 64, \"message %d %d %d %d\", ...) = " + std::to_string(16 + key.size()) + " \"message 0 2 513 " +
            key + "\"",
        "DbGetHandle(\"probe.bas\") = 0",
        "DbFileOpen(0, 256) = 0",
        "DbFileWrite(0, \"ab\", 2) = 2",
        "DbFileClose(0, 1) = 0",
        "DbFindNext(-1, \"*.bas\") = 0",
        "DbFindNext(0, \"*.bas\") = -1",
        "DbSize(0, 1) = 2",
        "DbName(0) = \"probe.bas\"",
        "RimSprintf(*, 64, \"found %s %d %d\", ...) = 20 \"found probe.bas 2 -1\"",
        "DbGetHandle(\"probe.bas\") = 0",
        "DbFileOpen(0, 256) = 0",
        "DbFileRead(0, *, 1) = 1 {61}",
        "DbFileClose(0, 1) = 0",
        "RimSprintf(*, 64, \"read %d %d\", ...) = 9 \"read 1 97\"",
        "DbDelete(\"probe.bas\") = 0",
        "RimSprintf(*, 64, \"delete %d\", ...) = 8 \"delete 0\"",
        "RimTaskYield()",
    };
}

TEST(PeCalling, EveryOperationFromMisalignedStacks) {
    const ScratchDir dir("rimsim-pe-calling");
    const ProcessResult result =
        RunProgramIn({RIMSIM_PATH, "--frontend", "headless", "--store", (dir / "store").string(), "--keys", "abcd",
                      "--trace", (dir / "trace").string(), "--events", (dir / "events").string(), ALIGNMENT_PROBE_PATH},
                     dir.Path(), "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");

    Lines entry, app;
    for (const std::string& line : ReadLines(dir / "trace")) {
        const std::string call = line.substr(line.find(' ') + 1);  // cut the running number
        if (call.rfind("entry ", 0) == 0) entry.push_back(call.substr(6));
        if (call.rfind("app ", 0) == 0) app.push_back(call.substr(4));
    }
    Lines expected;
    for (int round = 0; round < 4; ++round) {
        const Lines calls = RoundCalls(round);
        expected.insert(expected.end(), calls.begin(), calls.end());
    }
    expected.push_back("ribbon#26() = 0");
    expected.push_back("RimTerminateThread()");
    // Where the expected line ends in an address's place, the rest is not compared.
    Lines compared = app;
    for (std::size_t i = 0; i < compared.size() && i < expected.size(); ++i) {
        if (expected[i].back() == ' ' || expected[i].back() == '(') {
            compared[i].resize(std::min(compared[i].size(), expected[i].size()));
        }
    }
    EXPECT_EQ(compared.size(), expected.size());
    for (std::size_t i = 0; i < compared.size() && i < expected.size(); ++i) {
        EXPECT_EQ(compared[i], expected[i]) << "call " << i;
    }

    const std::string registration = "ribbon#30(\"Alignment probe\", {01 00 10 00 10 00 ";  // then the bitmap's address
    if (entry.size() > 1) entry[1].resize(std::min(entry[1].size(), registration.size()));
    EXPECT_EQ(entry, (Lines{"RimTaskYield()", registration, "RimTerminateThread()"}));

    const Lines events = ReadLines(dir / "events");
    for (const std::string& event : events) EXPECT_EQ(event.find("stack-misaligned"), std::string::npos) << event;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "20 end terminated heap-live-blocks=0 heap-live-bytes=0");
}

}  // namespace
