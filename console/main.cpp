// marigold: the console interpreter.
#include <cstdio>

#include "CommandLoop.h"

int main() { return marigold::console::RunConsole(stdin, stdout, stderr); }
