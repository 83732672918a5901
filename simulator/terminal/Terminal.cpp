#include "Terminal.h"

std::string rimsim::RunTerminal(Device&, HomeScreen&, bool) {
    return "host-quit";
}
