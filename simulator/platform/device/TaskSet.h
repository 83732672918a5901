// The device's tasks: each runs a routine (the entry routine, an
// application's thread routine) on a thread of its own, and ends when the
// routine returns or, from inside the routine, by going back to the task's
// start without unwinding (EndCurrent). The set has no lock of its own: the
// device calls it under its lock, which the joins give up while they wait.
#pragma once

#include <pthread.h>

#include <atomic>
#include <csetjmp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceEvent.h"

namespace rimsim {

class TaskSet {
public:
    struct Task {
        TaskSet* Owner = nullptr;
        std::string Name;
        void (*Routine)(void) = nullptr;
        pthread_t Thread{};
        bool Started = false;
        bool Ended = false;
        bool Joined = false;
        TaskEnd How = TaskEnd::Running;
        // Where the task's thread comes back to when it is ended from inside
        // its routine (RimTerminateThread, a spent budget, a shutdown).
        std::jmp_buf Start{};
    };

    // `ended` is called on a task's own thread once its routine is over
    // (returned or ended), without the owner's lock; it takes the lock and
    // calls MarkEnded.
    explicit TaskSet(std::function<void(Task&)> ended) : ended_(std::move(ended)) {}
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    // Starts `routine` on a thread of its own. A task whose thread cannot be
    // made comes back ended (Shutdown) and not started.
    Task* Start(const std::string& name, void (*routine)(void));
    // Records the end of a task whose routine is over.
    void MarkEnded(Task& task);
    // Waits for the task's thread (giving up `lock` meanwhile) and forgets
    // the task. Returns how it ended.
    TaskEnd Join(Task* task, std::unique_lock<std::mutex>& lock);
    // Waits for the thread of every started task not yet joined.
    void JoinAll(std::unique_lock<std::mutex>& lock);

    // Gives up the processor, but only while another task of the set runs:
    // with none, returns at once without a thread switch.
    void Yield(const Task* caller) const;

    // The task whose thread calls; null on a thread of the host's own.
    static Task* Current();
    // The calling task's name, or "host".
    static const char* CurrentName();
    // Ends the calling task: its thread goes back to the task's start
    // without unwinding, so nothing between may need cleaning up. On a host
    // thread, ends the thread.
    [[noreturn]] static void EndCurrent(TaskEnd how);

private:
    static void* Main(void* task);

    std::function<void(Task&)> ended_;
    std::vector<std::unique_ptr<Task>> tasks_;
    // Tasks started and not yet ended; Yield reads it without the lock.
    std::atomic<int> running_{0};
};

}  // namespace rimsim
