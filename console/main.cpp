// marigold: the console interpreter.
#include <cstdlib>

#include "Launch.h"

int main(int argc, char** argv) {
#if defined(__EMSCRIPTEN__)
    // Once the twin's run has given Node.js's event loop a turn, main was
    // taken up again from that turn, and its return goes to no caller that
    // ends the program: it ends here, with the same status.
    std::exit(marigold::console::RunMarigold(argc, argv));
#else
    return marigold::console::RunMarigold(argc, argv);
#endif
}
