// The application thread: start-up, the command loop and quit.
#pragma once

#include "Application.h"
#include "HandheldHost.h"

namespace marigold::handheld {

// Hands the line in LineBuffer to the command its first character names, or
// to StoreLine.
void DispatchCommand(Application& app, HandheldHost& host);

// Frees every line and the six blocks, tells the home screen and ends the thread.
[[noreturn]] void QuitApplication(Application& app);

}  // namespace marigold::handheld
