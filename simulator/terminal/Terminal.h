// The terminal front end: the display drawn with braille characters when the
// terminal is large enough, else as text (the 40-column character grid read
// back from the screen), with a status line for the speaker and the alert.
// Keys are read in raw mode, and a key script goes in as in the other front
// ends; the view follows the terminal's size. Ctrl-Q (or Ctrl-C) leaves the
// simulator.
#pragma once

#include <string>
#include <vector>

#include "DeviceControl.h"
#include "HomeScreen.h"
#include "Script.h"
#include "Session.h"

namespace rimsim {

enum class TerminalView { Auto, Picture, Text };

struct TerminalOptions {
    bool AutoStart = true;
    TerminalView View = TerminalView::Auto;
    // Keys fed like the headless front end's, each when the application waits.
    std::vector<ScriptItem> Script;
    // Leave once the script is used up and the application waits.
    bool CloseAfterScript = false;
};

// The sizes each view needs, in character cells, the status line included.
constexpr int PictureColumns = Display::Width / 2 + 2;  // 2 pixels a braille cell, a bar each side
constexpr int TextColumns = Display::Width / 4 + 2;     // 40 character cells, a bar each side
constexpr int TextMinimumLines = 2;                     // the bottom text row and the status line
int PictureLines(int displayHeight);                    // 4 pixel rows a braille line, and the status line

enum class TerminalLayout { Picture, Text, TooSmall };

// The view for a terminal of that size: the picture when asked for or (Auto)
// when it fits, else the text; TooSmall when the chosen view does not fit.
TerminalLayout ChooseLayout(TerminalView view, int columns, int lines, int displayHeight);

// The text rows to show in `lines` lines from the screen read back as text
// (one row a line feed): all of them when they fit, else as many as fit, ending
// with the last row that shows something.
std::vector<std::string> TextViewRows(const std::string& screenText, int lines);

// The one line shown when the terminal is too small, cut to its width.
std::string TooSmallMessage(int columns, int lines, int displayHeight);

// Leaves the alternate screen, shows the cursor and ends raw mode if the
// terminal front end has taken the terminal; safe in a signal handler (a
// fault of the application ends the simulator from one).
void RestoreTerminalNow();

// Returns why it stopped: HostQuit, InputClosed or ScriptDone.
StopReason RunTerminal(DeviceControl& device, HomeScreen& home, const TerminalOptions& options);

}  // namespace rimsim
