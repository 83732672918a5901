// Output on the bottom text row with scrolling, and the two line editors.
//
// Nothing keeps a copy of the screen: the rows above the bottom one are what
// earlier scrolls moved up. The edit row is drawn again, whole, after every
// message, so a Backspace needs no drawing of its own.
#include "TextScreen.h"

#include "Font.h"

namespace marigold::handheld {
namespace {

constexpr int32_t KeyEnter = RIM_KEY_ENTER;
constexpr int32_t KeyBackspace = RIM_KEY_BACKSPACE;
constexpr int32_t KeyEscape = RIM_KEY_ESCAPE;
constexpr int32_t FontNumber = 2;

int32_t BottomRow(const Terminal& screen) {
    const uint16_t height = screen.Display.Height;
    return static_cast<int32_t>(height) - FontHeight;
}

// The line, then the cursor mark where the drawing ended, then whatever was
// left of a longer earlier drawing goes.
void DrawEditRow(const Terminal& screen, const char* buffer) {
    LcdPutStringXY(0, BottomRow(screen), buffer, -1, LCD_MODE_NORMAL);
    LcdPutStringXY(-1, -1, " ", 1, LCD_MODE_INVERTED);
    LcdClearToEndOfLine();
}

// The finished line without its cursor mark, moved up off the bottom row.
void FinalRedraw(const Terminal& screen, const char* buffer) {
    LcdPutStringXY(0, BottomRow(screen), buffer, -1, LCD_MODE_NORMAL);
    LcdClearToEndOfLine();
    LcdScroll(FontHeight);
}

// Stores the low 8 bits of a code word at `length` and ends the text after it.
void Append(char* buffer, int32_t& length, int32_t code) {
    buffer[length] = static_cast<char>(static_cast<uint32_t>(code) & 0xFFU);
    ++length;
    buffer[length] = '\0';
}

void RemoveLast(char* buffer, int32_t& length) {
    if (length == 0) return;
    --length;
    buffer[length] = '\0';
}

}  // namespace

void PrintLine(const Terminal& screen, const char* text) {
    LcdPutStringXY(0, BottomRow(screen), text, -1, LCD_MODE_NORMAL);
    LcdScroll(FontHeight);
}

EditOutcome EditCommandLine(Terminal& screen, char* lineBuffer) {
    int32_t length = 0;
    lineBuffer[0] = '\0';
    for (;;) {
        DrawEditRow(screen, lineBuffer);
        RimGetMessage(&screen.Message);
        if (screen.Message.Device != RIM_DEVICE_KEYBOARD || screen.Message.Event != RIM_EVENT_KEY_DOWN) continue;
        const int32_t code = screen.Message.Code;
        if (code == KeyEnter) {
            FinalRedraw(screen, lineBuffer);
            return EditOutcome::LineEntered;
        }
        if (code == KeyEscape) return EditOutcome::Quit;
        if (code == KeyBackspace) {
            RemoveLast(lineBuffer, length);
        } else if (length < MaxCommandLength) {
            Append(lineBuffer, length, code);
        }
        // A key beyond the limit is ignored: the line stays as it is.
    }
}

void EditInputLine(Terminal& screen, char (&inputBuffer)[InputBufferSize]) {
    int32_t length = 0;
    inputBuffer[0] = '\0';
    do {
        DrawEditRow(screen, inputBuffer);
        RimGetMessage(&screen.Message);
        if (screen.Message.Event == RIM_EVENT_KEY_DOWN) {
            const int32_t code = screen.Message.Code;
            if (code == KeyBackspace) {
                RemoveLast(inputBuffer, length);
            } else if (code == KeyEnter || length < MaxInputTyped) {
                // The Enter code always fits: at most MaxInputTyped characters precede it.
                Append(inputBuffer, length, code);
            }
        }
    } while (screen.Message.Code != KeyEnter);
    FinalRedraw(screen, inputBuffer);
}

void InstallFont() {
    LcdReplaceFont(FontNumber, &BoldAscii4x6Record);
    LcdSetCurrentFont(FontNumber);
}

}  // namespace marigold::handheld
