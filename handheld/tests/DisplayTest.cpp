// The display output and the two line editors, against the fake platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TextScreen.h"
#include "FakePlatform.h"

namespace marigold::handheld {
namespace {

using Calls = std::vector<std::string>;

// Row 154 is the bottom row for the fixture's display height of 160, less the font height of 6
// that Scroll also shows; mode 0 draws normally, and the cursor mark uses mode 2.
std::string Put(const std::string& text) { return "LcdPutStringXY(0,154,\"" + text + "\",-1,0)"; }
const std::string Cursor = "LcdPutStringXY(-1,-1,\" \",1,2)";
const std::string Clear = "LcdClearToEndOfLine()";
const std::string Scroll = "LcdScroll(6)";
const std::string Get = "RimGetMessage";

// One edit-row drawing: the text, then the cursor mark, then clearing the rest of the row.
// FinalRedraw has no cursor mark and scrolls at the end.
Calls EditRow(const std::string& text) { return {Put(text), Cursor, Clear}; }
Calls FinalRedraw(const std::string& text) { return {Put(text), Clear, Scroll}; }

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class DisplayTest : public ::testing::Test {
protected:
    // The buffers are filled with '#' so a test can tell which bytes the editors wrote.
    void SetUp() override {
        fake::Reset();
        screen.Display.Height = 160;
        std::memset(line, '#', sizeof line);
        std::memset(input, '#', sizeof input);
    }

    Terminal screen{};
    char line[LineBufferSize];
    char input[InputBufferSize];
};

TEST_F(DisplayTest, PrintLineDrawsOnTheBottomRowAndScrolls) {
    PrintLine(screen, "Ready");
    PrintLine(screen, "");
    // An empty text is still drawn and still scrolls the screen.
    EXPECT_EQ(fake::Current().Calls, (Calls{Put("Ready"), Scroll, Put(""), Scroll}));
}

TEST_F(DisplayTest, BottomRowFollowsTheDisplayHeight) {
    screen.Display.Height = 64;
    PrintLine(screen, "x");
    // With a height of 64, the bottom row is 64 minus 6, which is 58.
    EXPECT_EQ(fake::Current().Calls.front(), "LcdPutStringXY(0,58,\"x\",-1,0)");
}

TEST_F(DisplayTest, InstallFontReplacesAndSelectsFontTwo) {
    InstallFont();
    EXPECT_EQ(fake::Current().Calls, (Calls{"LcdReplaceFont(2,record)", "LcdSetCurrentFont(2)"}));
}

TEST_F(DisplayTest, CommandLineRedrawsAfterEveryMessageAndScrollsAtEnter) {
    fake::Type("a\r");
    EXPECT_EQ(EditCommandLine(screen, line), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "a");
    // Each pass draws the row before it waits, so two messages give two rows. Enter ends the loop
    // with no further RimGetMessage.
    EXPECT_EQ(fake::Current().Calls, Join({EditRow(""), {Get}, EditRow("a"), {Get}, FinalRedraw("a")}));
}

TEST_F(DisplayTest, CommandLineBackspaceRemovesTheLastCharacter) {
    fake::Type("xyz\b\r");
    EXPECT_EQ(EditCommandLine(screen, line), EditOutcome::LineEntered);
    // Three bytes are compared so that the zero which Backspace writes after "xy" is checked too.
    EXPECT_EQ(std::string(line, 3), std::string("xy\0", 3));
    const Calls& calls = fake::Current().Calls;
    // The row after the Backspace: xy, the cursor mark, and nothing after it.
    const Calls afterBackspace = EditRow("xy");
    // The calls end with EditRow("xy"), Get and the three calls of FinalRedraw. The seven calls
    // from the end back leave the row drawn after Backspace.
    EXPECT_EQ(Calls(calls.end() - 7, calls.end() - 4), afterBackspace);
}

TEST_F(DisplayTest, EnterOnAnEmptyCommandLineEntersAnEmptyLine) {
    fake::Type("\b\r");
    EXPECT_EQ(EditCommandLine(screen, line), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "");
}

TEST_F(DisplayTest, EscapeQuitsAtOnceWithTextOnTheLine) {
    fake::Type("list\x1b");
    EXPECT_EQ(EditCommandLine(screen, line), EditOutcome::Quit);
    // Escape returns straight after its message, and all five typed messages have been taken.
    EXPECT_EQ(fake::Current().Calls.back(), Get);  // nothing drawn after Escape
    EXPECT_TRUE(fake::Current().Messages.empty());
}

TEST_F(DisplayTest, CommandLineIgnoresOtherDevicesAndEvents) {
    auto& messages = fake::Current().Messages;
    messages.push_back(fake::Key('a', 3));           // a key from another device
    messages.push_back(fake::Other(0x202, 'b'));     // another event from the keyboard
    messages.push_back(fake::Other(0x202, 13));      // not a key press: does not end the line
    messages.push_back(fake::Key('c'));
    messages.push_back(fake::Key(13));
    // Only the last two messages count. A 13 that is not a key press leaves the line open.
    EXPECT_EQ(EditCommandLine(screen, line), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "c");
}

TEST_F(DisplayTest, CommandLineStoresTheLowByteOfTheCodeWord) {
    auto& messages = fake::Current().Messages;
    messages.push_back(fake::Key(0x141));  // capital A
    messages.push_back(fake::Key(0x10D));  // the byte 13, not Enter
    messages.push_back(fake::Key(0x11B));  // the byte 27, not Escape
    messages.push_back(fake::Key(13));
    // Only the full code word 13 is Enter. For example, 0x10D & 0xFF stores byte 13 and the editor
    // goes on.
    EXPECT_EQ(EditCommandLine(screen, line), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "A\r\x1b");
}

TEST_F(DisplayTest, AZeroLowByteEndsTheTextButCountsAsACharacter) {
    auto& messages = fake::Current().Messages;
    fake::Type("a");
    messages.push_back(fake::Key(0x100));
    fake::Type("b");
    fake::Type("\b\bc\r");
    EXPECT_EQ(EditCommandLine(screen, line), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "ac");
    // While the zero byte stood on the line, the row was drawn as "a".
    const Calls& calls = fake::Current().Calls;
    // Trace: "a", then zero at index 1, then 'b' at index 2, which still reads as "a". Two
    // Backspaces bring length back to 1, and 'c' gives "ac". The rows drawn after a, zero, b, and
    // each Backspace all show "a", which makes five.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Put("a")), 5);
}

TEST_F(DisplayTest, CommandLineHoldsAtMost127Characters) {
    fake::Type(std::string(130, 'k'));
    fake::Type("\b\r");
    EXPECT_EQ(EditCommandLine(screen, line), EditOutcome::LineEntered);
    // 127 characters are stored and three are ignored; then Backspace leaves 126.
    EXPECT_EQ(std::strlen(line), 126U);
    // The zero goes at index 127 at most, so index 128 keeps its '#'.
    EXPECT_EQ(line[128], '#');  // nothing written past the line and its zero
}

TEST_F(DisplayTest, CommandLineAtItsLimitStillTakesEnter) {
    fake::Type(std::string(127, 'k') + "\r");
    EXPECT_EQ(EditCommandLine(screen, line), EditOutcome::LineEntered);
    // Enter is tested before the length limit, so a full line still ends.
    EXPECT_EQ(std::strlen(line), 127U);
}

TEST_F(DisplayTest, InputLineKeepsTheEnterCode) {
    fake::Type("12\r");
    EditInputLine(screen, input);
    EXPECT_EQ(std::string(input, 4), std::string("12\r\0", 4));
    // The Enter message is not drawn as an edit row; FinalRedraw shows "12\r", code included.
    EXPECT_EQ(fake::Current().Calls,
              Join({EditRow(""), {Get}, EditRow("1"), {Get}, EditRow("12"), {Get}, FinalRedraw("12\r")}));
}

TEST_F(DisplayTest, EnterOnAnEmptyInputLineLeavesTheEnterCode) {
    fake::Type("\r");
    EditInputLine(screen, input);
    EXPECT_EQ(std::string(input, 2), std::string("\r\0", 2));
}

TEST_F(DisplayTest, InputLineTakesKeysFromAnyDeviceAndStoresEscape) {
    auto& messages = fake::Current().Messages;
    messages.push_back(fake::Key('7', 5));
    messages.push_back(fake::Key(27));
    messages.push_back(fake::Key(13, 9));
    EditInputLine(screen, input);
    // Unlike the command line, any device counts here, and Escape is stored as byte 27.
    EXPECT_STREQ(input, "7\x1b\r");
}

TEST_F(DisplayTest, AnyMessageCarryingThirteenEndsTheInputLine) {
    auto& messages = fake::Current().Messages;
    fake::Type("5");
    messages.push_back(fake::Other(0x300, 13));
    EditInputLine(screen, input);
    // The message is not a key press, so nothing is stored. Its code of 13 still ends the loop.
    EXPECT_STREQ(input, "5");
    EXPECT_EQ(fake::Current().Calls.back(), Scroll);
}

TEST_F(DisplayTest, InputLineBackspaceAtTheStartChangesNothing) {
    fake::Type("\b9\b\b4\r");
    EditInputLine(screen, input);
    // The first and third Backspace find length 0 and change nothing.
    EXPECT_STREQ(input, "4\r");
}

TEST_F(DisplayTest, InputLineHolds62TypedCharactersAndTheEnterCode) {
    fake::Type(std::string(70, '9') + "\r");
    EditInputLine(screen, input);
    EXPECT_EQ(std::string(input, 62), std::string(62, '9'));
    EXPECT_EQ(input[62], '\r');
    // 70 nines fill 62 places and the other 8 are ignored. Enter goes at index 62 and the zero at
    // index 63.
    EXPECT_EQ(input[63], '\0');
}

}  // namespace
}  // namespace marigold::handheld
