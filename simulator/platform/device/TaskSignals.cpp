// The tasks' signals: the alternate stack each task's fault handler runs on,
// and ending a task from another thread (the watchdog) by a signal that the
// task's own thread turns into EndCurrent; and each task's processor-time
// clock, which the watchdog reads. (The WebAssembly build, whose
// threads take no signals, has stand-ins of its own:
// simulator/web/TaskSignalsNone.cpp.)
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "TaskSet.h"

namespace rimsim {

namespace {

// The signal RequestEnd sends; harmless to a thread without the handler.
constexpr int EndSignal = SIGURG;

void OnEndSignal(int) {
    TaskSet::Task* const task = TaskSet::Current();
    if (task == nullptr) {
        return;
    }
    const TaskEnd how = task->EndRequest.load(std::memory_order_acquire);
    // Inside an operation the task may hold the device's lock: it is left to
    // run; the watchdog asks again if it goes on without calling.
    if (how == TaskEnd::Running || task->Operation.load(std::memory_order_acquire) != nullptr) {
        return;
    }
    TaskSet::EndCurrent(how);
}

}  // namespace

void TaskSet::TakeSignalStack(Task& task) {
    if (task.SignalStack != nullptr) {
        stack_t alternate{};
        alternate.ss_sp = task.SignalStack.get();
        alternate.ss_size = SignalStackSize;
        sigaltstack(&alternate, nullptr);
    }
}

void TaskSet::LeaveSignalStack() {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
}

void TaskSet::InstallEndSignal() {
    struct sigaction action {};
    action.sa_handler = &OnEndSignal;
    // Restarted: the signal may reach a task inside an operation's system call.
    action.sa_flags = SA_NODEFER | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(EndSignal, &action, nullptr);
}

void TaskSet::NoteThread(Task& task) {
    // The clock names the thread by its kernel id, so it stays the thread's
    // own (and fails once the thread is gone) whatever becomes of pthread_t.
    if (pthread_getcpuclockid(pthread_self(), &task.CpuClock) == 0) {
        task.ClockKnown.store(true, std::memory_order_release);
    }
}

bool TaskSet::ThreadTime(const Task& task, uint64_t* nanoseconds) {
    if (!task.ClockKnown.load(std::memory_order_acquire)) {
        *nanoseconds = 0;
        return true;  // not yet running its routine
    }
    timespec now{};
    if (clock_gettime(task.CpuClock, &now) != 0) {
        return false;
    }
    *nanoseconds = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
    return true;
}

void TaskSet::RequestEnd(Task& task, TaskEnd how) {
    task.EndRequest.store(how, std::memory_order_release);
    if (task.Started && !task.Ended) {
        pthread_kill(task.Thread, EndSignal);
    }
}

}  // namespace rimsim
