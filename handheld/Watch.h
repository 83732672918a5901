// The handheld page's window on a run (its trace and Variables panel): a
// function that the page's front end sets while someone watches, called on
// the application's thread before every line, with nothing set otherwise.
// Only the web build has it (MARIGOLD_HANDHELD_WATCH); the application built
// for the device makes no such call, and its calls to the device's system
// are the same in both.
#pragma once

#if MARIGOLD_HANDHELD_WATCH
#include <atomic>

#include "CoreState.h"

namespace marigold::handheld {

using LineWatcher = void (*)(const CoreState&);
extern std::atomic<LineWatcher> WatchLines;

}  // namespace marigold::handheld
#endif
