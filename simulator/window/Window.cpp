#include "Window.h"

std::string rimsim::RunWindow(Device&, HomeScreen&, bool) {
    return "host-quit";
}
