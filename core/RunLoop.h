// The run loop and the statement dispatch.
#pragma once

#include "CoreState.h"
#include "Host.h"

namespace marigold {

// Runs the program from line 1 until it ends; returns why it ended (also kept
// in core.Run.Stop). The program, Variables and the for tables stay as the
// run left them.
StopReason RunProgram(CoreState& core, Host& host);

// Executes the prepared statement in LineBuffer for the line CurrentLine.
void ExecuteStatement(CoreState& core, Host& host);

}  // namespace marigold
