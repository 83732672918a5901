// The tasks' signals in the WebAssembly build, whose threads take none: no
// fault handler runs, so no task needs an alternate stack; and a task cannot
// be ended from another thread by a signal (a thread signalled there is
// killed outright, its joiners left waiting), so the request is only stored.
// A spent budget still ends the application at its next platform call, as
// the device counts the silent time into the budget; code that never calls
// the platform again runs on.
#include <chrono>

#include "TaskSet.h"

namespace rimsim {

void TaskSet::TakeSignalStack(Task&) {}

void TaskSet::LeaveSignalStack() {}

void TaskSet::InstallEndSignal() {}

void TaskSet::RequestEnd(Task& task, TaskEnd how) { task.EndRequest.store(how, std::memory_order_release); }

// No thread clocks here: the watchdog measures the time that passes.
void TaskSet::NoteThread(Task&) {}

bool TaskSet::ThreadTime(const Task&, uint64_t* nanoseconds) {
    *nanoseconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    return true;
}

}  // namespace rimsim
