// The display output and the two line editors, on the platform stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Font.h"
#include "TestDevice.h"
#include "TextScreen.h"

namespace marigold::handheld {
namespace {

using Calls = std::vector<std::string>;
using test::Got;
using test::Key;
using test::Message;

// Trace lines; `text` as the trace quotes it.
std::string Put(const std::string& text) { return "LcdPutStringXY(0, 154, \"" + text + "\", -1, 0)"; }
// The expected lines are compared verbatim with TestDevice::Calls, so any change in the arguments
// the screen code passes breaks every test built from them.
const std::string Cursor = "LcdPutStringXY(-1, -1, \" \", 1, 2)";
const std::string Clear = "LcdClearToEndOfLine()";
const std::string Scroll = "LcdScroll(6)";
// One RimGetMessage trace line for a key press from the keyboard.
Calls Get(int32_t code) { return {Got(Key(code))}; }

// After each message the editors draw the text, the cursor mark and a clear of the row's rest. At
// Enter they redraw without the cursor and scroll by 6. The bottom row is the height less 6: 160
// gives 154, and 64 gives 58.
Calls EditRow(const std::string& text) { return {Put(text), Cursor, Clear}; }
Calls FinalRedraw(const std::string& text) { return {Put(text), Clear, Scroll}; }

Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class TextScreenTest : public ::testing::Test {
protected:
    // Both buffers start as '#', so a test can see every byte the editors left unwritten, such as
    // line[128].
    void SetUp() override {
        screen.Display.Height = 160;
        std::memset(line, '#', sizeof line);
        std::memset(input, '#', sizeof input);
    }

    // The editors read messages: they run as the application task.
    EditOutcome CommandLine() {
        // Stays Quit if the body never runs; Run waits for the task to return, so the captured
        // write is done before the read.
        EditOutcome outcome = EditOutcome::Quit;
        EXPECT_TRUE(device.Run([&] { outcome = EditCommandLine(screen, line); }));
        return outcome;
    }
    void InputLine() {
        EXPECT_TRUE(device.Run([&] { EditInputLine(screen, input); }));
    }

    test::TestDevice device;
    Terminal screen{};
    char line[LineBufferSize];
    char input[InputBufferSize];
};

TEST_F(TextScreenTest, PrintLineDrawsOnTheBottomRowAndScrolls) {
    PrintLine(screen, "Ready");
    PrintLine(screen, "");
    // Even an empty line is drawn and followed by a scroll.
    EXPECT_EQ(device.Calls(), (Calls{Put("Ready"), Scroll, Put(""), Scroll}));
}

TEST_F(TextScreenTest, BottomRowFollowsTheDisplayHeight) {
    screen.Display.Height = 64;
    PrintLine(screen, "x");
    EXPECT_EQ(device.Calls().front(), "LcdPutStringXY(0, 58, \"x\", -1, 0)");
}

TEST_F(TextScreenTest, InstallFontReplacesAndSelectsFontTwo) {
    InstallFont();
    // The record's bytes up to its two addresses, which the trace names.
    std::string record = rimsim::HexBytes(&BoldAscii4x6Record, offsetof(FontRecord, Glyphs));
    // The dump's last character becomes a blank, so the expected text can go on with the two
    // address fields, which the trace shows as "*".
    record.back() = ' ';
    EXPECT_EQ(device.Calls(), (Calls{"LcdReplaceFont(2, " + record + "* *})", "LcdSetCurrentFont(2)"}));
    // The device draws with it: the printed row reads back as its text.
    PrintLine(screen, "Ready 10");
    LcdForceRefresh();
    const std::string text = device.Control().VisibleText();
    // After the scroll the printed row sits one above the bottom row, which is blank. That is why
    // the text ends with the row and two line ends.
    EXPECT_EQ(text.substr(text.size() - 11), "\nReady 10\n\n") << text;
}

TEST_F(TextScreenTest, CommandLineRedrawsAfterEveryMessageAndScrollsAtEnter) {
    device.Type("a\r");
    EXPECT_EQ(CommandLine(), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "a");
    // An empty row is drawn before the first read, each read is followed by a redraw, and Enter
    // ends with the final redraw and scroll.
    EXPECT_EQ(device.Calls(), Join({EditRow(""), Get('a'), EditRow("a"), Get(13), FinalRedraw("a")}));
}

TEST_F(TextScreenTest, CommandLineBackspaceRemovesTheLastCharacter) {
    device.Type("xyz\b\r");
    EXPECT_EQ(CommandLine(), EditOutcome::LineEntered);
    EXPECT_EQ(std::string(line, 3), std::string("xy\0", 3));
    const Calls calls = device.Calls();
    // The row after the Backspace: xy, the cursor mark, and nothing after it.
    const Calls afterBackspace = EditRow("xy");
    // The last seven calls are EditRow("xy") (three), Get(13) (one) and FinalRedraw (three), so
    // [end-7, end-4) is the row drawn after the Backspace.
    EXPECT_EQ(Calls(calls.end() - 7, calls.end() - 4), afterBackspace);
}

TEST_F(TextScreenTest, EnterOnAnEmptyCommandLineEntersAnEmptyLine) {
    device.Type("\b\r");
    EXPECT_EQ(CommandLine(), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "");
}

TEST_F(TextScreenTest, EscapeQuitsAtOnceWithTextOnTheLine) {
    device.Type("list\x1b");
    EXPECT_EQ(CommandLine(), EditOutcome::Quit);
    // Nothing is read past the Escape either: the queue is empty because only the Escape was
    // posted after "list".
    EXPECT_EQ(device.Calls().back(), Got(Key(27)));  // nothing drawn after Escape
    EXPECT_EQ(device.Control().PendingMessages(), 0U);
}

TEST_F(TextScreenTest, CommandLineIgnoresOtherDevicesAndEvents) {
    device.Post(Key('a', 3));          // a key from another device
    device.Post(Message(0x202, 'b'));  // another event from the keyboard
    device.Post(Message(0x202, 13));   // not a key press: does not end the line
    device.Post(Key('c'));
    device.Post(Key(13));
    EXPECT_EQ(CommandLine(), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "c");
}

TEST_F(TextScreenTest, CommandLineStoresTheLowByteOfTheCodeWord) {
    // Only the low byte is stored, but Enter and Escape are recognised on the whole code word:
    // 0x141 stores 'A', and 0x10D and 0x11B store 13 and 27 without acting on them.
    device.Post(Key(0x141));  // capital A
    device.Post(Key(0x10D));  // the byte 13, not Enter
    device.Post(Key(0x11B));  // the byte 27, not Escape
    device.Post(Key(13));
    EXPECT_EQ(CommandLine(), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "A\r\x1b");
}

TEST_F(TextScreenTest, AZeroLowByteEndsTheTextButCountsAsACharacter) {
    device.Type("a");
    device.Post(Key(0x100));
    device.Type("b");
    device.Type("\b\bc\r");
    EXPECT_EQ(CommandLine(), EditOutcome::LineEntered);
    EXPECT_STREQ(line, "ac");
    // While the zero byte stood on the line, the row was drawn as "a".
    const Calls calls = device.Calls();
    // The five "a" rows come after 'a', after 0x100 ("a\0"), after 'b' ("a\0b"), after the first
    // Backspace ("a\0") and after the second ("a"). The text reads "a" while the zero stands.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Put("a")), 5);
}

TEST_F(TextScreenTest, CommandLineHoldsAtMost127Characters) {
    // Of 130 keys, 127 are kept and 3 are dropped, and the Backspace leaves 126. The longest
    // text's terminator would sit at index 127, so index 128 must stay '#'.
    device.Type(std::string(130, 'k'));
    device.Type("\b\r");
    EXPECT_EQ(CommandLine(), EditOutcome::LineEntered);
    EXPECT_EQ(std::strlen(line), 126U);
    EXPECT_EQ(line[128], '#');  // nothing written past the line and its zero
}

TEST_F(TextScreenTest, CommandLineAtItsLimitStillTakesEnter) {
    device.Type(std::string(127, 'k') + "\r");
    EXPECT_EQ(CommandLine(), EditOutcome::LineEntered);
    EXPECT_EQ(std::strlen(line), 127U);
}

TEST_F(TextScreenTest, InputLineKeepsTheEnterCode) {
    device.Type("12\r");
    InputLine();
    // The input editor stores the Enter code itself, and the final redraw shows it as the escaped
    // "\r".
    EXPECT_EQ(std::string(input, 4), std::string("12\r\0", 4));
    EXPECT_EQ(device.Calls(),
              Join({EditRow(""), Get('1'), EditRow("1"), Get('2'), EditRow("12"), Get(13), FinalRedraw("12\\r")}));
}

TEST_F(TextScreenTest, EnterOnAnEmptyInputLineLeavesTheEnterCode) {
    device.Type("\r");
    InputLine();
    // Even with nothing typed, Enter's code is stored, followed by the terminator.
    EXPECT_EQ(std::string(input, 2), std::string("\r\0", 2));
}

// Unlike the command line, any device's key counts, and Escape is stored as a character instead of
// ending the edit.
TEST_F(TextScreenTest, InputLineTakesKeysFromAnyDeviceAndStoresEscape) {
    device.Post(Key('7', 5));
    device.Post(Key(27));
    device.Post(Key(13, 9));
    InputLine();
    EXPECT_STREQ(input, "7\x1b\r");
}

TEST_F(TextScreenTest, AnyMessageCarryingThirteenEndsTheInputLine) {
    device.Type("5");
    // Event 0x300 with code 13 ends the edit without storing its 13, unlike a typed Enter; the
    // last call is still the final scroll.
    device.Post(Message(0x300, 13));
    InputLine();
    EXPECT_STREQ(input, "5");
    EXPECT_EQ(device.Calls().back(), Scroll);
}

TEST_F(TextScreenTest, InputLineBackspaceAtTheStartChangesNothing) {
    // Backspaces on an empty line do nothing: "", "9", "", "", "4", then "4\r".
    device.Type("\b9\b\b4\r");
    InputLine();
    EXPECT_STREQ(input, "4\r");
}

TEST_F(TextScreenTest, InputLineHolds62TypedCharactersAndTheEnterCode) {
    // 62 characters, Enter's code and the terminator fill 64 bytes; the other 8 nines are dropped.
    device.Type(std::string(70, '9') + "\r");
    InputLine();
    EXPECT_EQ(std::string(input, 62), std::string(62, '9'));
    EXPECT_EQ(input[62], '\r');
    EXPECT_EQ(input[63], '\0');
}

}  // namespace
}  // namespace marigold::handheld
