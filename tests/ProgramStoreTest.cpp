// The store's reading rules, deletes, the sentinel and the heap it uses.
#include <gtest/gtest.h>

#include "TestCore.h"

namespace marigold::test {
namespace {

// For each input line, the slot it lands in under console rules and under handheld rules, and the
// text expected in that slot.
struct StoreCase {
    const char* line;
    int32_t consoleSlot;
    int32_t handheldSlot;
    const char* text;
};

// Console rules read the number as decimal, so "010" goes to 10; handheld rules read base 0, so
// "010" is octal 8 and "08" stops after the "0" at slot 0; the stored text always starts after the
// first blank.
TEST(ProgramStore, ReadsTheNumberByEachBuildsRuleAndKeepsTextAfterTheFirstBlank) {
    const StoreCase cases[] = {
        {"10 print 5", 10, 10, "print 5"},
        {"hello world", 0, 0, "world"},
        {" 10 x", 10, 10, "10 x"},  // the number skips the blank; the text starts after it
        {"10print x", 10, 10, "x"},
        {"10\tprint x", 10, 10, "x"},  // a tab is not a blank
        {"010 x", 10, 8, "x"},
        {"08 x", 8, 0, "x"},
        {"0x1f y", 0, 31, "y"},
        {"10 ", 10, 10, ""},
        {"10   two  blanks ", 10, 10, "  two  blanks "},
        {"+12 plus", 12, 12, "plus"},
        {"9998 last", 9998, 9998, "last"},
    };
    for (const auto& c : cases) {
        TestCore console;
        EXPECT_EQ(console.Store(c.line), StoreResult::Stored) << c.line;
        EXPECT_EQ(console.Text(c.consoleSlot), c.text) << c.line;
        TestCore handheld(HandheldNumberRules());
        EXPECT_EQ(handheld.Store(c.line), StoreResult::Stored) << c.line;
        EXPECT_EQ(handheld.Text(c.handheldSlot), c.text) << c.line;
    }
}

// A line with no blank deletes its slot; deleting an empty slot again still reports Emptied.
TEST(ProgramStore, ALineWithoutBlankDeletes) {
    TestCore t;
    t.Program({"10 print 5", "0 zero"});
    EXPECT_EQ(t.Store("10"), StoreResult::Emptied);
    EXPECT_EQ(t.Text(10), "<empty>");
    EXPECT_EQ(t.Store("10"), StoreResult::Emptied);  // again: nothing changes
    EXPECT_EQ(t.Text(10), "<empty>");
    EXPECT_EQ(t.Store(""), StoreResult::Emptied);  // the empty line deletes line 0
    EXPECT_EQ(t.Text(0), "<empty>");
    EXPECT_EQ(t.Listing(), "");
}

// 9999 is the sentinel's line; overlong numbers saturate rather than wrap, so "4294967306" does
// not become 10 and cannot overwrite the slot holding "10 keep".
TEST(ProgramStore, NumbersOutsideTheUserRangeChangeNothing) {
    for (const char* line :
         {"9999 x", "-1 x", "10000 x", "99999999999999999999 x", "-99999999999999999999 x", "4294967306 x"}) {
        for (const CoreRules& rules : {ConsoleRules(), HandheldNumberRules()}) {
            TestCore t(rules);
            t.Program({"10 keep", "9998 top", "0 zero"});
            EXPECT_EQ(t.Store(line), StoreResult::OutOfRange) << line;
            EXPECT_EQ(t.Listing(), "0 zero\n10 keep\n9998 top\n") << line;
            // A rejected line also leaves the sentinel's "e" in place.
            EXPECT_STREQ(SlotText(t.core, SentinelLine), "e") << line;
        }
    }
}

// Where a run's walk lands: the first stored slot at or above a line, the
// sentinel's included; SlotCount when nothing is stored there.
TEST(ProgramStore, FindsTheFirstStoredLineAtOrAbove) {
    TestCore t;
    t.Program({"0 zero", "5 five", "9998 last"});
    TestCore empty;
    struct Case {
        const TestCore* Core;
        int32_t From;
        int32_t Found;
    };
    const Case cases[] = {
        {&t, 0, 0},       {&t, 1, 5},       {&t, 5, 5},        {&t, 6, 9998},
        {&t, 9998, 9998}, {&t, 9999, 9999}, {&empty, 0, 9999}, {&empty, 9999, 9999},
    };
    // From 6 the walk skips the empty slots up to 9998; from 9999, and anywhere in an empty store,
    // it reaches the sentinel.
    for (const Case& c : cases) EXPECT_EQ(FirstStoredAtOrAbove(c.Core->core, c.From), c.Found) << c.From;

    // Without the sentinel nothing is found past the last line.
    t.core.Store.Slots[SentinelLine] = nullptr;
    EXPECT_EQ(FirstStoredAtOrAbove(t.core, 6), 9998);
    EXPECT_EQ(FirstStoredAtOrAbove(t.core, 9999), SlotCount);
    empty.core.Store.Slots[SentinelLine] = nullptr;
    EXPECT_EQ(FirstStoredAtOrAbove(empty.core, 0), SlotCount);
}

TEST(ProgramStore, ClearEmptiesEverySlotButTheSentinel) {
    TestCore t;
    t.Program({"0 a", "1 b", "9998 c"});
    ClearProgram(t.core);
    // Every user line is checked, from 0 up to LastLine.
    for (int32_t line = 0; line <= LastLine; ++line) ASSERT_EQ(SlotText(t.core, line), nullptr) << line;
    EXPECT_STREQ(SlotText(t.core, SentinelLine), "e");
}

TEST(ProgramStore, EachTextTakesExactlyItsLengthPlusOneAndTheOldBlockGoesFirst) {
    CountingHeap::Reset();
    {
        TestCore t(CountingHeap::Rules());
        t.Store("10 print 5");
        t.Store("10 a longer text");
        t.Store("10 ");
        t.Store("20 x");
        // Sizes are text plus terminator: "print 5" takes 8, "a longer text" takes 14, the empty
        // text takes 1 and "x" takes 2; each replaced block is freed before the new one is
        // allocated.
        EXPECT_EQ(CountingHeap::events,
                  (std::vector<std::string>{"alloc 8", "free 8", "alloc 14", "free 14", "alloc 1", "alloc 2"}));
        EXPECT_EQ(CountingHeap::liveBlocks, 2);
        // The two live blocks are the 1-byte and 2-byte ones, giving 3 bytes.
        EXPECT_EQ(CountingHeap::liveBytes, 3);
        ClearProgram(t.core);
        EXPECT_EQ(CountingHeap::liveBlocks, 0);
    }
}

TEST(ProgramStore, AFailedAllocationLeavesTheSlotEmpty) {
    CountingHeap::Reset();
    TestCore t(CountingHeap::Rules());
    t.Store("10 first");
    // With failAt set, the allocation for "second" fails; because the old block was freed first,
    // nothing stays live and the slot is empty.
    CountingHeap::failAt = 1;
    EXPECT_EQ(t.Store("10 second"), StoreResult::OutOfMemory);
    EXPECT_EQ(t.Text(10), "<empty>");
    EXPECT_EQ(CountingHeap::liveBlocks, 0);
    // A later store succeeds again, so the failure does not stick.
    t.Store("10 third");
    EXPECT_EQ(t.Text(10), "third");
    ClearProgram(t.core);
    EXPECT_EQ(CountingHeap::liveBlocks, 0);
}

TEST(ProgramStore, SaturatingReadersNeverWrap) {
    const char* end = nullptr;
    // The reader clamps to INT32_MAX, and end still points past all the digits, at "x".
    EXPECT_EQ(ConvertDecimalDigits("99999999999x", &end), INT32_MAX);
    EXPECT_STREQ(end, "x");
    EXPECT_EQ(ConvertBase10Digits("99999999999x", &end), INT32_MAX);
    EXPECT_STREQ(end, "x");
    EXPECT_EQ(ConvertDecimalDigits("2147483647", &end), INT32_MAX);
    EXPECT_EQ(ConvertDecimalDigits("007", &end), 7);
    EXPECT_EQ(ReadDecimalLineNumber("  -42abc"), -42);
    // Negative overflow clamps to INT32_MIN.
    EXPECT_EQ(ReadDecimalLineNumber("-99999999999"), INT32_MIN);
    EXPECT_EQ(ReadBase0LineNumber("0x1F"), 31);
    // Base 0 reads the leading zero as octal, so "017" gives 15.
    EXPECT_EQ(ReadBase0LineNumber("017"), 15);
}

}  // namespace
}  // namespace marigold::test
