// The run loop.
#pragma once

#include "CoreState.h"
#include "Host.h"

namespace marigold {

// Runs the program from line 1 until it ends; returns why it ended (also kept
// in core.Run.Stop). The program, Variables and the for tables stay as the
// run left them. With a run cache (core.Cache) lines are decoded once instead
// of on every execution; nothing else differs.
RunEnd RunProgram(CoreState& core, Host& host);

// Goes on with the run that the last RunProgram or ContinueProgram left
// paused (RunEnd::Paused) or stopped at a stop request (RunEnd::Interrupted),
// from the line it stopped before, with the variables, loops, gosubs and
// step count as it left them: the lines run in all, their output and the
// end are those of one run that never paused. The program must not have
// changed meanwhile, and the stop request must have been cleared.
RunEnd ContinueProgram(CoreState& core, Host& host);

// A host that declares BeforeStatement empty has lines run by the quiet loop
// (QuietLoop.h) at most this many at a time: a long quiet stretch is then a
// series of calls, so that an engine that compiles a function anew while it
// runs (V8's tiers for WebAssembly) goes over to the new code at the next
// call instead of keeping the code the run began in. The general loop takes
// the line after each slice, as the quiet loop allows; nothing else differs.
constexpr uint64_t QuietSlice = uint64_t{1} << 16;

}  // namespace marigold
