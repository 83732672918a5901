// The window front end (SDL2): the display scaled up, keyboard input, the
// speaker's tone and a visible alert. Closing the window or Ctrl-Q leaves the
// simulator.
#pragma once

#include <string>
#include <vector>

#include "DeviceControl.h"
#include "HomeScreen.h"
#include "Script.h"
#include "Session.h"

namespace rimsim {

struct WindowOptions {
    int Scale = 4;
    bool AutoStart = true;
    // Keys fed like the headless front end's, each when the application waits.
    std::vector<ScriptItem> Script;
    // Leave once the script is used up and the application waits (for tests).
    bool CloseAfterScript = false;
};

// Returns why it stopped: HostQuit, ScriptDone, or NoWindow when no window
// could be opened.
StopReason RunWindow(DeviceControl& device, HomeScreen& home, const WindowOptions& options);

}  // namespace rimsim
