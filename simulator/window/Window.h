// The window front end (SDL2): the display scaled up, keyboard input, the
// speaker's tone and a visible alert. Closing the window leaves the simulator.
#pragma once

#include <string>

#include "Device.h"
#include "HomeScreen.h"

namespace rimsim {

std::string RunWindow(Device& device, HomeScreen& home, bool autoStart);

}  // namespace rimsim
