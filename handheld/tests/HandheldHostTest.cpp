// The handheld Host's platform calls, alone and through runs of the core.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "HandheldHost.h"
#include "TestApplication.h"

namespace marigold::handheld {
namespace {

using Calls = std::vector<std::string>;
using rimsim::DeviceEventKind;
using test::Got;
using test::Key;
using test::Message;
using test::TestApplication;
using test::TestDevice;

// The lines that PrintLine drew, as the trace quotes them.
Calls Printed(TestDevice& device) {
    // The trace quotes each call with its arguments. A printed line is a draw at column 0, row 154
    // followed at once by LcdScroll(6), so cutting this prefix and suffix off such a draw leaves
    // only the text.
    const std::string prefix = "LcdPutStringXY(0, 154, \"";
    const std::string suffix = "\", -1, 0)";
    Calls printed;
    const Calls calls = device.Calls();
    // Each match also looks at the call after it, so the loop stops one short of the end. A draw
    // that is the last call in the trace is never counted.
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        if (calls[i].rfind(prefix, 0) == 0 && calls[i + 1] == "LcdScroll(6)") {
            // The kept length is the call's length less both frames. For example,
            // LcdPutStringXY(0, 154, "-7", -1, 0) keeps -7.
            printed.push_back(calls[i].substr(prefix.size(), calls[i].size() - prefix.size() - suffix.size()));
        }
    }
    return printed;
}

// The nine bytes of each alert, in order.
Calls Alerts(const TestDevice& device) {
    Calls alerts;
    for (const auto& event : device.Events(DeviceEventKind::Alert)) {
        // Values[0] is the record count given to RimTestAlert. Text holds the nine bytes the way
        // the trace writes them.
        EXPECT_EQ(event.Values[0], 1);  // one record
        alerts.push_back(event.Text);
    }
    return alerts;
}

class HandheldHostTest : public ::testing::Test {
protected:
    // This is EXPECT rather than ASSERT, so a failed run is reported and the test still goes on to
    // check what the run left in the trace.
    void Run() { EXPECT_TRUE(t.Run(host)); }
    long Count(const std::string& call) { return t.device.Count(call); }

    // t must come first. Members are built in declaration order, so device and host bind to a
    // TestApplication that already exists.
    TestApplication t;
    TestDevice& device = t.device;
    HandheldHost host{t.app};
};

TEST_F(HandheldHostTest, PrintNumberFormatsIntoTheInputBuffer) {
    // Each number goes through %d into the 64-byte input buffer and is then printed like a line.
    // The buffer therefore ends up holding the last number, "0".
    host.PrintNumber(-7);
    host.PrintNumber(0);
    EXPECT_EQ(
        device.Calls(),
        (Calls{"RimSprintf(*, 64, \"%d\", ...) = 2 \"-7\"", "LcdPutStringXY(0, 154, \"-7\", -1, 0)", "LcdScroll(6)",
               "RimSprintf(*, 64, \"%d\", ...) = 1 \"0\"", "LcdPutStringXY(0, 154, \"0\", -1, 0)", "LcdScroll(6)"}));
    EXPECT_STREQ(t.app.Core.InputBuffer, "0");
}

TEST_F(HandheldHostTest, DevicesReceiveTheValuesUnchanged) {
    host.Sound(-5);
    host.Wait(0);
    // Neither sleep is clipped. Together they move the device clock from 0 to 70000 ticks.
    host.Wait(70000);
    host.BeforeStatement();
    EXPECT_EQ(device.Calls(), (Calls{"RimSpeakerBeep(-5, 50, 50, 100)", "RimSleep(0)", "RimSleep(70000)",
                                     "LcdForceRefresh()", "RimTaskYield()"}));
    const auto beeps = device.Events(DeviceEventKind::Beep);
    ASSERT_EQ(beeps.size(), 1U);
    EXPECT_EQ(beeps[0].Values, (std::array<int64_t, 4>{-5, 50, 50, 100}));
    EXPECT_EQ(device.Control().Ticks(), 70000U);  // the sleeps passed on the device's clock
}

TEST_F(HandheldHostTest, VibrateReplacesByteFourOfTheTemplate) {
    const struct {
        int32_t Value;
        const char* Record;
    } cases[] = {{266, "{32 01 01 01 0a 01 02 02 00}"},
                 {256, "{32 01 01 01 00 01 02 02 00}"},
                 {-1, "{32 01 01 01 ff 01 02 02 00}"},
                 {10, "{32 01 01 01 0a 01 02 02 00}"},
                 {0x7fffff80, "{32 01 01 01 80 01 02 02 00}"}};
    Calls expected;
    for (const auto& c : cases) {
        // Only the value's low byte goes into byte four of the record. For example, 266 is 0x10a
        // and gives 0a, 256 gives 00, -1 gives ff, and 0x7fffff80 gives 80.
        host.Vibrate(c.Value);
        expected.push_back(c.Record);
    }
    EXPECT_EQ(Alerts(device), expected);
    // Both 266 and 10 end in 0x0a, so that exact alert shows up twice.
    EXPECT_EQ(Count("RimTestAlert(1, {32 01 01 01 0a 01 02 02 00})"), 2);
    EXPECT_EQ(AlertTemplate[4], 0x0a);  // the template itself is never written
}

TEST_F(HandheldHostTest, ReadKeyWaitsForAKeyPressFromAnyDevice) {
    // ReadKey consumes the message that is not a key press and skips it. It returns the key's code
    // word 0x141, which is 321; the second argument plays no part in the result.
    device.Post(Message(0x300, 'x'));
    device.Post(Key(0x141, 9));
    int32_t key = 0;
    EXPECT_TRUE(device.Run([&] { key = host.ReadKey(); }));
    EXPECT_EQ(key, 321);
    // No prompt, no echo.
    EXPECT_EQ(device.Calls(), (Calls{Got(Message(0x300, 'x')), Got(Key(0x141, 9))}));
}

TEST_F(HandheldHostTest, BeforeStatementRunsOncePerExecutedLine) {
    const struct {
        std::vector<const char*> Lines;
        long Executed;
    } cases[] = {
        {{"10 rem hello", "20 'note", "30 end"}, 3},
        {{"100 end"}, 1},
        {{}, 1},  // the end sentinel alone
        {{"10 x=1", "20 ", "9000 y=2"}, 4},
        {{"10 for i=1 to 3", "20 next i"}, 5},
    };
    for (const auto& c : cases) {
        // The program is cleared between cases, so each case runs only its own lines.
        ClearProgram(t.app.Core);
        for (const char* line : c.Lines) t.Store(line);
        Run();
        EXPECT_EQ(Count("LcdForceRefresh()"), c.Executed) << c.Lines.size();
        EXPECT_EQ(Count("RimTaskYield()"), c.Executed);
        const Calls calls = device.Calls();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == "LcdForceRefresh()") {
                // at() throws instead of reading past the trace, so a refresh that comes as the
                // very last call fails the test.
                EXPECT_EQ(calls.at(i + 1), "RimTaskYield()");
            }
        }
    }
}

TEST_F(HandheldHostTest, PrintAndDeviceStatementsRun) {
    t.Store("10 print 2*3");
    t.Store("20 print \"hi there\"");
    t.Store("30 sound 440");
    t.Store("40 vibrate 266");
    t.Store("50 wait 25");
    t.Store("60 print -7");
    Run();
    EXPECT_EQ(Printed(device), (Calls{"6", "hi there", "-7"}));
    EXPECT_EQ(Count("RimSpeakerBeep(440, 50, 50, 100)"), 1);
    EXPECT_EQ(Count("RimSleep(25)"), 1);
    EXPECT_EQ(Alerts(device), (Calls{"{32 01 01 01 0a 01 02 02 00}"}));
}

TEST_F(HandheldHostTest, KeyStoresTheWholeCodeWord) {
    t.Store("10 key k");
    t.Store("20 print k");
    // The non-key message is skipped. Key(0x141) puts the whole code word, 321, into k.
    device.Post(Message(0x300, 5));
    device.Post(Key(0x141));
    Run();
    EXPECT_EQ(Printed(device), (Calls{"321"}));
}

TEST_F(HandheldHostTest, InputEvaluatesTheTypedLine) {
    const struct {
        const char* Typed;
        const char* Printed;
    } cases[] = {{"12\r", "24"}, {"1 + 2\r", "2"}, {"2*3\r", "12"}, {"-3\r", "-6"}, {"\r", "0"}, {"a\r", "14"}};
    for (const auto& c : cases) {
        ClearProgram(t.app.Core);
        t.Store("5 a=7");
        t.Store("10 input x");
        t.Store("20 print x*2");
        device.Type(c.Typed);
        Run();
        const Calls printed = Printed(device);
        ASSERT_FALSE(printed.empty()) << c.Typed;
        EXPECT_EQ(printed.back(), c.Printed) << c.Typed;
    }
}

TEST(HandheldHostSeed, RunsContinueTheSeededRandomSequence) {
    TestApplication t(1);  // the tick count the seed is taken from
    HandheldHost host(t.app);
    SeedRandom(t.app.Core);
    t.Store("10 x=rnd(100)");
    t.Store("20 print x");
    // Two runs without reseeding: the first draws 1 and the second carries the sequence on to 57.
    // Only the second run's prints are still in the trace when Printed reads it.
    EXPECT_TRUE(t.Run(host));
    EXPECT_TRUE(t.Run(host));
    EXPECT_EQ(Printed(t.device), (Calls{"57"}));  // the first run drew 1
    // Reseeding from the same tick count starts the sequence over, so this run draws 1 again.
    SeedRandom(t.app.Core);
    EXPECT_TRUE(t.Run(host));
    EXPECT_EQ(Printed(t.device), (Calls{"1"}));
}

TEST_F(HandheldHostTest, NextWithoutForReadsZeroLimits) {
    // The for tables start cleared: a next on a fresh variable falls through.
    t.Store("10 next q");
    t.Store("20 print q");
    Run();
    EXPECT_EQ(Printed(device), (Calls{"1"}));
}

}  // namespace
}  // namespace marigold::handheld
