// The device's tasks: each runs a routine (the entry routine, an
// application's thread routine) on a thread of its own, and ends when the
// routine returns or, from inside the routine, by going back to the task's
// start without unwinding (EndCurrent). The set has no lock of its own: the
// device calls it under its lock, which the joins give up while they wait.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceEvent.h"

namespace rimsim {

// A task's count of its platform calls, kept by the task's own thread
// without a lock or a 64-bit atomic operation (on an i386 host those cost more
// than the rest of a call), and read by other threads under the owner's lock.
class CallCount {
public:
    explicit CallCount(uint64_t start = 0)
        : low_(static_cast<uint32_t>(start)), high_(static_cast<uint32_t>(start >> 32)) {}

    // On the counting task's own thread. Takes the owner's lock once in 2^32 calls.
    uint64_t Add(std::mutex& ownerLock) {
        const uint32_t low = low_.load(std::memory_order_relaxed) + 1;
        if (low != 0) {
            low_.store(low, std::memory_order_relaxed);
            return (static_cast<uint64_t>(high_) << 32) | low;
        }
        std::lock_guard lock(ownerLock);
        ++high_;
        low_.store(0, std::memory_order_relaxed);
        return static_cast<uint64_t>(high_) << 32;
    }
    // Under the owner's lock (or on the counting thread).
    uint64_t Read() const { return (static_cast<uint64_t>(high_) << 32) | low_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> low_{0};
    uint32_t high_ = 0;  // changed only under the owner's lock
};

// Marks the calling task as inside a platform operation while it lives (a
// fault there is reported with the operation's name, and the watchdog does
// not count the time as the application's own). Cheap: two stores.
class OperationScope;

class TaskSet {
public:
    struct Task {
        TaskSet* Owner = nullptr;
        std::string Name;
        std::function<void()> Routine;
        pthread_t Thread{};
        bool Started = false;
        bool Ended = false;
        bool Joined = false;
        bool Abandoned = false;  // its thread would not end: never joined
        TaskEnd How = TaskEnd::Running;
        // The application's task: its calls are the steps that the budget and
        // messages posted after calls count.
        bool Application = false;
        CallCount Calls;
        // Where the task's thread comes back to when it is ended from inside
        // its routine (RimTerminateThread, a spent budget, a shutdown).
        std::jmp_buf Start{};
        // The platform operation the task is inside (its name), or null while
        // the task runs its own code; and the address it was called from.
        // Written by the task's own thread, read by the watchdog and by a
        // fault handler on that thread.
        std::atomic<const char*> Operation{nullptr};
        std::atomic<const void*> Caller{nullptr};
        // The thread's stack, [StackLow, StackHigh), to tell an overflow from
        // other faults; and the alternate stack its signal handlers run on.
        uintptr_t StackLow = 0;
        uintptr_t StackHigh = 0;
        std::unique_ptr<uint8_t[]> SignalStack;
        // Set by the watchdog before it signals the thread (EndSignal).
        std::atomic<TaskEnd> EndRequest{TaskEnd::Running};
        // The thread's processor-time clock, known once its thread has started
        // (NoteThread): the watchdog measures the task's own time with it, and
        // finds it gone when the thread ended without returning to its start.
        clockid_t CpuClock{};
        std::atomic<bool> ClockKnown{false};
        // Processor time the task ran without calling the platform, in whole
        // milliseconds: each counts as one step of the budget. Written by
        // the watchdog, read by the task's own calls.
        std::atomic<uint64_t> SilentSteps{0};
        // The watchdog's own notes, under the owner's lock.
        struct {
            bool Seen = false;
            bool Ending = false;  // its end was asked for and logged
            uint64_t Calls = 0;
            uint64_t Cpu = 0;      // ns of processor time at the last look
            uint64_t Stretch = 0;  // ns run since the last call
            uint64_t Silent = 0;   // ns run without calls, in all
            uint64_t Asked = 0;    // ns of processor time when its end was asked for; 0: not asked
        } Watch;
    };

    // The size of each task's alternate signal stack.
    static constexpr std::size_t SignalStackSize = 64 * 1024;

    // `ended` is called on a task's own thread once its routine is over
    // (returned or ended), without the owner's lock; it takes the lock and
    // calls MarkEnded.
    explicit TaskSet(std::function<void(Task&)> ended) : ended_(std::move(ended)) {}
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;

    // Starts `routine` on a thread of its own. A task whose thread cannot be
    // made comes back ended (Shutdown) and not started.
    Task* Start(const std::string& name, std::function<void()> routine, bool application = false);
    // Records the end of a task whose routine is over.
    void MarkEnded(Task& task);
    // Waits for the task's thread (giving up `lock` meanwhile) and forgets
    // the task. Returns how it ended (Lost: its thread ended by a system
    // call of the application's own, not through the task's start).
    TaskEnd Join(Task* task, std::unique_lock<std::mutex>& lock);
    // Waits for the thread of every started task not yet joined.
    void JoinAll(std::unique_lock<std::mutex>& lock);
    // The tasks started and not yet ended.
    std::vector<Task*> Running() const;
    // Gives up on a task whose thread will not end: it is never joined.
    void Abandon(Task& task);

    // Gives up the processor, but only while another task of the set runs:
    // with none, returns at once without a thread switch.
    void Yield(const Task* caller) const;

    // The platform calls of every task, those forgotten included.
    uint64_t Calls() const;

    // The task whose thread calls; null on a thread of the host's own.
    static Task* Current() { return current_; }
    // The calling task's name, or "host".
    static const char* CurrentName();
    // Ends the calling task: its thread goes back to the task's start
    // without unwinding, so nothing between may need cleaning up. On a host
    // thread, ends the thread.
    [[noreturn]] static void EndCurrent(TaskEnd how);

    // Ends the task's thread from outside while it runs its own code (not a
    // platform operation): the request is stored and the thread signalled;
    // the thread ends itself at once if it is still outside every operation.
    // Needs InstallEndSignal first.
    static void RequestEnd(Task& task, TaskEnd how);
    // Installs the handler of the signal RequestEnd sends (once a process).
    static void InstallEndSignal();
    // The task's processor time so far, in nanoseconds (of its own thread
    // clock); false when its thread is gone. (The WebAssembly build, which
    // has no thread clocks, gives the time since an arbitrary start.)
    static bool ThreadTime(const Task& task, uint64_t* nanoseconds);

private:
    static void* Main(void* task);
    // The task's alternate stack for signal handlers, taken on by its thread
    // at its start and given up at its end.
    static void TakeSignalStack(Task& task);
    static void LeaveSignalStack();
    // On the task's own thread at its start: finds its clock.
    static void NoteThread(Task& task);

    // Initial-exec: RIMOS.EXE is loaded with the program, and a platform call
    // then reaches its task without a call into the dynamic loader.
    // (constinit: no initialisation wrapper to call either.)
    [[gnu::tls_model("initial-exec")]] static constinit thread_local Task* current_;

    std::function<void(Task&)> ended_;
    std::vector<std::unique_ptr<Task>> tasks_;
    uint64_t forgottenCalls_ = 0;  // of the tasks joined and forgotten
    // Tasks started and not yet ended; Yield reads it without the lock.
    std::atomic<int> running_{0};
};

// The address the running platform operation returns to in the application,
// for naming where a fault happened; written in the operation itself. (The
// WebAssembly build, which has no return addresses to give and no faults to
// name, defines it as null.)
#ifndef RIMSIM_CALLER
#define RIMSIM_CALLER __builtin_return_address(0)
#endif

class OperationScope {
public:
    OperationScope(const char* name, const void* caller) : task_(TaskSet::Current()) {
        if (task_ != nullptr) {
            task_->Caller.store(caller, std::memory_order_relaxed);
            task_->Operation.store(name, std::memory_order_release);
        }
    }
    ~OperationScope() {
        if (task_ != nullptr) {
            task_->Operation.store(nullptr, std::memory_order_release);
        }
    }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    TaskSet::Task* task_;
};

}  // namespace rimsim
