// The headless front end: feeds a key script to the device, one item each time
// the application waits for a message with nothing to read, so a run is the
// same every time. It stops when the script is used up and the application (or
// the home screen) waits, or when the application spends its step budget.
#pragma once

#include <string>
#include <vector>

#include "DeviceControl.h"
#include "HomeScreen.h"
#include "Script.h"
#include "Session.h"

namespace rimsim {

// Why the run stopped: ScriptDone or Budget.
StopReason RunHeadless(DeviceControl& device, HomeScreen& home, const std::vector<ScriptItem>& items, bool autoStart);

}  // namespace rimsim
