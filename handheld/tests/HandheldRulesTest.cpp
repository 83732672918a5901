// The core's handheld rules: base-0 line numbers, base-10 digit runs, the heap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandheldHost.h"
#include "HandheldRules.h"
#include "TestApplication.h"

namespace marigold::handheld {
namespace {

using test::TestApplication;

TEST(HandheldRules, LineNumbersReadAsStrtolInBaseZero) {
    const struct {
        const char* Line;
        int32_t Number;
    } cases[] = {
        {"10 x", 10},
        {"010 x", 8},
        {"08 x", 0},
        {"0x1f y", 31},
        {"0X1F y", 31},
        {" 12 z", 12},
        {"-3 x", -3},
        {"hello world", 0},
        {"", 0},
        {"99999999999 x", INT32_MAX},
        {"-99999999999 x", INT32_MIN},
        {"0x7fffffff", INT32_MAX},
        {"+7", 7},
    };
    // Line numbers follow strtol in base 0. A leading 0 means octal, so "010" is 8, and "08" stops
    // at the 8 and reads 0. A 0x or 0X prefix means hex. Values beyond the int32 range clamp to
    // its ends.
    for (const auto& c : cases) EXPECT_EQ(ReadBase0LineNumber(c.Line), c.Number) << c.Line;
}

TEST(HandheldRules, DigitRunsConvertInBaseTen) {
    const struct {
        const char* Digits;
        int32_t Value;
        std::size_t Length;
    } cases[] = {{"010", 10, 3}, {"0x1f", 0, 1}, {"12+3", 12, 2}, {"99999999999)", INT32_MAX, 11}, {"7", 7, 1}};
    for (const auto& c : cases) {
        const char* end = nullptr;
        // Digit runs inside statements are always base ten. For example, "010" is 10, and "0x1f"
        // stops at the x after one digit. An 11-digit run clamps to INT32_MAX yet still consumes
        // all 11 digits.
        EXPECT_EQ(ConvertBase10Digits(c.Digits, &end), c.Value) << c.Digits;
        EXPECT_EQ(static_cast<std::size_t>(end - c.Digits), c.Length) << c.Digits;
    }
}

TEST(HandheldRules, StoredLinesUseTheKernelHeapAndOctalNumbers) {
    TestApplication t;
    t.Store("010 print 010");
    // The line's text and its zero, in a block of the device's heap.
    EXPECT_EQ(t.device.Calls(), (std::vector<std::string>{"RimMalloc(10) = @1"}));
    EXPECT_EQ(t.device.Control().Heap().LiveBytes, 10U);
    ASSERT_NE(SlotText(t.app.Core, 8), nullptr);
    EXPECT_STREQ(SlotText(t.app.Core, 8), "print 010");
    t.Store("0x1f y");
    EXPECT_STREQ(SlotText(t.app.Core, 31), "y");
    t.Store("08 z");
    EXPECT_STREQ(SlotText(t.app.Core, 0), "z");

    HandheldHost host(t.app);
    EXPECT_TRUE(t.Run(host));
    // The program prints 10, not 8, because digits within a statement are read in base ten.
    EXPECT_EQ(t.device.Count("LcdPutStringXY(0, 154, \"10\", -1, 0)"), 1);

    // Deleting line 8 gives its block back.
    t.device.ClearCalls();
    t.Store("8");
    EXPECT_EQ(t.device.Calls(), (std::vector<std::string>{"RimFree(@1)"}));
    EXPECT_EQ(t.device.Control().Heap().LiveBlocks, 2U);
}

}  // namespace
}  // namespace marigold::handheld
