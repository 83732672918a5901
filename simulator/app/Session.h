// What the three front ends do alike around the device: start the first
// application or show the home screen, send a key to whichever has the
// keyboard, feed a key script one item each time the application (or the
// home screen) waits, and go back to the home screen when the application's
// task ends. Each front end adds only its own input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DeviceControl.h"
#include "HomeScreen.h"
#include "Script.h"

namespace rimsim {

// Why a front end stopped; the report's "stop=" word is StopReasonName.
enum class StopReason : uint8_t {
    ScriptDone,   // the key script is used up and the application (or the home screen) waits
    Budget,       // the application spent its step budget
    Timeout,      // the application ran --timeout seconds without calling the platform
    HostQuit,     // the person left the simulator (Ctrl-Q, a signal, the window closed)
    InputClosed,  // the terminal's input ended
    NoWindow,     // no window could be opened
};
const char* StopReasonName(StopReason reason);

class Session {
public:
    Session(DeviceControl& device, HomeScreen& home) : device_(device), home_(home) {}

    // Starts the first application when asked and it can be started; else
    // draws the home screen.
    void Begin(bool startFirst);

    // A key press: to the application while it runs, else to the home screen.
    void SendKey(int32_t code);

    // Joins the application's task if it has ended and draws the home screen
    // in its place (not after a spent budget when keepScreenOnBudget).
    // Returns how it ended, or Running.
    TaskEnd ReapAndRedrawHome(bool keepScreenOnBudget = false);

    // Gives key presses waiting in the queue to the home screen while no
    // application runs. Returns true when there was a message.
    bool ServeHome();

    // Posts the script's next item if the application waits for a message
    // (with the {after N} items behind it), or, while no application runs and
    // nothing is waiting, for the home screen. Returns true when an item went in.
    bool FeedScript(const std::vector<ScriptItem>& items, std::size_t* next);

    // True while the application waits for a message, or no application runs.
    bool Waiting() const;

private:
    DeviceControl& device_;
    HomeScreen& home_;
};

}  // namespace rimsim
