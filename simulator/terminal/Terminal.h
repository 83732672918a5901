// The terminal front end: the display drawn with braille characters, keys read
// in raw mode, a status line for the speaker and the alert. Ctrl-Q (or
// Ctrl-C) leaves the simulator.
#pragma once

#include <string>

#include "Device.h"
#include "HomeScreen.h"

namespace rimsim {

// Returns why it stopped: "host-quit" or "input-closed".
std::string RunTerminal(Device& device, HomeScreen& home, bool autoStart);

}  // namespace rimsim
