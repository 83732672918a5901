// The text screen: output on the bottom text row with scrolling, and the two line editors.
#pragma once

#include "Application.h"

namespace marigold::handheld {

enum class EditOutcome : uint8_t {
    LineEntered,  // Enter: the line stands above the bottom row
    Quit,         // Escape: nothing further is drawn
};

// Draws the text on the bottom row from the left edge and scrolls up one row.
void PrintLine(const Terminal& screen, const char* text);

// Edits a command line of at most MaxCommandLength characters in lineBuffer
// (LineBufferSize bytes), starting empty. Only keyboard key presses count.
EditOutcome EditCommandLine(Terminal& screen, char* lineBuffer);

// Edits the answer to an input statement, starting empty. Ends on the first
// message whose code word is 13; a key press 13 is stored before the end.
void EditInputLine(Terminal& screen, char (&inputBuffer)[InputBufferSize]);

// Makes Bold_ascii4x6 font 2 and the current font.
void InstallFont();

}  // namespace marigold::handheld
