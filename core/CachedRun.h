// The run loop over the run cache (see RunCache.h).
#pragma once

#include "CoreState.h"
#include "Host.h"
#include "RunCache.h"

namespace marigold {

// RunProgram for a state that has a run cache; behaves exactly as the plain loop.
StopReason RunProgramCached(CoreState& core, Host& host);

}  // namespace marigold
