// marigold: the console interpreter.
#include "Launch.h"

int main(int argc, char** argv) { return marigold::console::RunMarigold(argc, argv); }
