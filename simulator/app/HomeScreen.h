// The home screen: shows each registered application's icon and name, starts
// the chosen one, and comes back when it quits. It runs on the front end's
// thread and draws while no application runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceControl.h"

namespace rimsim {

class HomeScreen {
public:
    explicit HomeScreen(DeviceControl& device) : device_(device) {}

    void Draw();
    // A key while the home screen shows: Enter starts the selected application,
    // 1 to 9 the one of that number; Tab, j, n or + select the next one, k, p
    // or - the previous one. Returns true when an application was started.
    bool Key(int32_t code);
    void Move(int step);
    std::size_t Selected() const { return selected_; }

private:
    DeviceControl& device_;
    std::size_t selected_ = 0;
};

// Draws a 16×16 icon from its descriptor: rows top to bottom, two bytes a row
// (little-endian), bit 0 the leftmost pixel. A descriptor of any other shape
// draws as a crossed box.
void DrawIcon(Display& display, int x, int y, const IconDescriptor* icon);

}  // namespace rimsim
