// The handheld Host's platform calls, alone and through runs of the core.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HandheldHost.h"
#include "RunLoop.h"
#include "TestApplication.h"

namespace marigold::handheld {
namespace {

using Calls = std::vector<std::string>;
using test::TestApplication;

// Counts exact matches in the shared fake's trace. The trace keeps growing across calls until
// something clears it.
long Count(const std::string& call) {
    const Calls& calls = fake::Current().Calls;
    return std::count(calls.begin(), calls.end(), call);
}

// The lines that PrintLine drew.
Calls Printed() {
    Calls printed;
    const Calls& calls = fake::Current().Calls;
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
        // This prefix has no spaces because the fake writes its calls without them, unlike the
        // device trace.
        const std::string prefix = "LcdPutStringXY(0,154,\"";
        if (calls[i].rfind(prefix, 0) == 0 && calls[i + 1] == "LcdScroll(6)") {
            // The 7 is the length of the closing `",-1,0)` that follows the text.
            printed.push_back(calls[i].substr(prefix.size(), calls[i].size() - prefix.size() - 7));
        }
    }
    return printed;
}

class HostTest : public ::testing::Test {
protected:
    void Run() {
        // Clearing the trace first means counts and Printed see only this run, not calls made by
        // an earlier run or by Store.
        fake::Current().Calls.clear();
        RunProgram(t.app.Core, host);
    }

    // t must come before host, because host is built from t.app during member initialization.
    TestApplication t;
    HandheldHost host{t.app};
};

TEST_F(HostTest, PrintNumberFormatsIntoTheInputBuffer) {
    host.PrintNumber(-7);
    host.PrintNumber(0);
    // The fake records RimSprintf without its result or its output. The input buffer still keeps
    // the last number formatted, "0".
    EXPECT_EQ(fake::Current().Calls,
              (Calls{"RimSprintf(64,\"%d\")", "LcdPutStringXY(0,154,\"-7\",-1,0)", "LcdScroll(6)", "RimSprintf(64,\"%d\")",
                     "LcdPutStringXY(0,154,\"0\",-1,0)", "LcdScroll(6)"}));
    EXPECT_STREQ(t.app.Core.InputBuffer, "0");
}

TEST_F(HostTest, DevicesReceiveTheValuesUnchanged) {
    host.Sound(-5);
    host.Wait(0);
    host.Wait(70000);
    host.BeforeStatement();
    EXPECT_EQ(fake::Current().Calls, (Calls{"RimSpeakerBeep(-5,50,50,100)", "RimSleep(0)", "RimSleep(70000)",
                                            "LcdForceRefresh()", "RimTaskYield()"}));
}

TEST_F(HostTest, VibrateReplacesByteFourOfTheTemplate) {
    const struct {
        int32_t Value;
        uint8_t Byte4;
    } cases[] = {{266, 10}, {256, 0}, {-1, 255}, {10, 10}, {0x7fffff80, 0x80}};
    for (const auto& c : cases) {
        // Alerts are cleared for each case, so front() is this call's record. The call trace is
        // not cleared, so RimTestAlert(1) adds up to 5 across the cases.
        fake::Current().Alerts.clear();
        host.Vibrate(c.Value);
        ASSERT_EQ(fake::Current().Alerts.size(), 1U);
        // Byte four is the value's low byte: 266 becomes 0x0a and -1 becomes 0xff. The other eight
        // bytes stay as they are in the template.
        const std::vector<uint8_t> expected{0x32, 0x01, 0x01, 0x01, c.Byte4, 0x01, 0x02, 0x02, 0x00};
        EXPECT_EQ(fake::Current().Alerts.front(), expected) << c.Value;
    }
    EXPECT_EQ(Count("RimTestAlert(1)"), 5);
    EXPECT_EQ(AlertTemplate[4], 0x0a);  // the template itself is never written
}

TEST_F(HostTest, ReadKeyWaitsForAKeyPressFromAnyDevice) {
    auto& messages = fake::Current().Messages;
    messages.push_back(fake::Other(0x300, 'x'));
    messages.push_back(fake::Key(0x141, 9));
    // ReadKey fetches both messages and skips the one that is not a key, then returns 0x141, which
    // is 321.
    EXPECT_EQ(host.ReadKey(), 321);
    EXPECT_EQ(fake::Current().Calls, (Calls{"RimGetMessage", "RimGetMessage"}));  // no prompt, no echo
}

TEST_F(HostTest, BeforeStatementRunsOncePerExecutedLine) {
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
        ClearProgram(t.app.Core);
        for (const char* line : c.Lines) t.Store(line);
        Run();
        EXPECT_EQ(Count("LcdForceRefresh()"), c.Executed) << c.Lines.size();
        EXPECT_EQ(Count("RimTaskYield()"), c.Executed);
        const Calls& calls = fake::Current().Calls;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] == "LcdForceRefresh()") {
                EXPECT_EQ(calls.at(i + 1), "RimTaskYield()");
            }
        }
    }
}

TEST_F(HostTest, PrintAndDeviceStatementsRun) {
    t.Store("10 print 2*3");
    t.Store("20 print \"hi there\"");
    t.Store("30 sound 440");
    t.Store("40 vibrate 266");
    t.Store("50 wait 25");
    t.Store("60 print -7");
    Run();
    EXPECT_EQ(Printed(), (Calls{"6", "hi there", "-7"}));
    EXPECT_EQ(Count("RimSpeakerBeep(440,50,50,100)"), 1);
    EXPECT_EQ(Count("RimSleep(25)"), 1);
    ASSERT_EQ(fake::Current().Alerts.size(), 1U);
    // Byte four of the vibrate 266 alert is 266's low byte, 10.
    EXPECT_EQ(fake::Current().Alerts[0][4], 10);
}

TEST_F(HostTest, KeyStoresTheWholeCodeWord) {
    t.Store("10 key k");
    t.Store("20 print k");
    // The message queue is filled before Run, so the key statement finds both messages waiting and
    // skips the first.
    fake::Current().Messages.push_back(fake::Other(0x300, 5));
    fake::Current().Messages.push_back(fake::Key(0x141));
    Run();
    EXPECT_EQ(Printed(), (Calls{"321"}));
}

TEST_F(HostTest, InputEvaluatesTheTypedLine) {
    const struct {
        const char* Typed;
        const char* Printed;
    } cases[] = {{"12\r", "24"}, {"1 + 2\r", "2"}, {"2*3\r", "12"}, {"-3\r", "-6"}, {"\r", "0"}, {"a\r", "14"}};
    for (const auto& c : cases) {
        ClearProgram(t.app.Core);
        t.Store("5 a=7");
        t.Store("10 input x");
        t.Store("20 print x*2");
        // The typed characters are queued on the fake before the run, and the input statement
        // reads them up to the carriage return.
        fake::Type(c.Typed);
        Run();
        const Calls printed = Printed();
        ASSERT_FALSE(printed.empty()) << c.Typed;
        EXPECT_EQ(printed.back(), c.Printed) << c.Typed;
    }
}

TEST_F(HostTest, RunsContinueTheSeededRandomSequence) {
    // The seed is taken from the tick count, so ticks are set before SeedRandom.
    fake::Current().Ticks = 1;
    SeedRandom(t.app.Core);
    t.Store("10 x=rnd(100)");
    t.Store("20 print x");
    Run();
    // The second run carries on the sequence to 57. Run cleared the first run's print of 1, so
    // Printed sees only the second.
    Run();
    EXPECT_EQ(Printed(), (Calls{"57"}));  // the first run drew 1
    // Setting ticks back to 1 and reseeding starts the sequence over, so the next draw is 1 again.
    fake::Current().Ticks = 1;
    SeedRandom(t.app.Core);
    Run();
    EXPECT_EQ(Printed(), (Calls{"1"}));
}

TEST_F(HostTest, NextWithoutForReadsZeroLimits) {
    // The for tables start cleared: a next on a fresh variable falls through.
    t.Store("10 next q");
    t.Store("20 print q");
    Run();
    EXPECT_EQ(Printed(), (Calls{"1"}));
}

}  // namespace
}  // namespace marigold::handheld
