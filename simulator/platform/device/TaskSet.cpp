// The device's tasks: each on a thread of its own, started, ended without
// unwinding, joined.
#include "TaskSet.h"

#include <algorithm>
#include <new>
#include <thread>

namespace rimsim {

constinit thread_local TaskSet::Task* TaskSet::current_ = nullptr;

namespace {

// The thread's own stack, as the thread library made it.
void FindStack(uintptr_t* low, uintptr_t* high) {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return;
    }
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
        *low = reinterpret_cast<uintptr_t>(address);
        *high = *low + size;
    }
    pthread_attr_destroy(&attributes);
}

}  // namespace

void* TaskSet::Main(void* argument) {
    auto* const task = static_cast<Task*>(argument);
    current_ = task;
    FindStack(&task->StackLow, &task->StackHigh);
    NoteThread(*task);
    // A fault handler must run even when the task has used up its stack.
    TakeSignalStack(*task);
    // Ending a task returns here with longjmp rather than unwinding: the
    // application's frames may be code whose unwind tables the host does not
    // know (a PE library). The routine's frames are abandoned; the host frames
    // between it and EndCurrent hold nothing that needs cleaning up.
    if (setjmp(task->Start) == 0) {
        task->Routine();
        if (task->How == TaskEnd::Running) {
            task->How = TaskEnd::Returned;
        }
    }
    task->Operation.store(nullptr, std::memory_order_release);
    current_ = nullptr;
    LeaveSignalStack();
    task->Owner->ended_(*task);
    return nullptr;
}

TaskSet::Task* TaskSet::Start(const std::string& name, std::function<void()> routine, bool application) {
    auto task = std::make_unique<Task>();
    task->Owner = this;
    task->Name = name;
    task->Routine = std::move(routine);
    task->Application = application;
    task->SignalStack.reset(new (std::nothrow) uint8_t[SignalStackSize]);
    Task* raw = task.get();
    tasks_.push_back(std::move(task));
    running_.fetch_add(1);
    if (pthread_create(&raw->Thread, nullptr, &TaskSet::Main, raw) != 0) {
        running_.fetch_sub(1);
        raw->Ended = true;
        raw->Joined = true;
        raw->How = TaskEnd::Shutdown;
        return raw;
    }
    raw->Started = true;
    return raw;
}

void TaskSet::MarkEnded(Task& task) {
    if (task.How == TaskEnd::Running) {
        task.How = TaskEnd::Terminated;
    }
    if (!task.Ended) {
        running_.fetch_sub(1);
    }
    task.Ended = true;
}

TaskEnd TaskSet::Join(Task* task, std::unique_lock<std::mutex>& lock) {
    if (task->Started && !task->Joined) {
        task->Joined = true;
        lock.unlock();
        pthread_join(task->Thread, nullptr);
        lock.lock();
    }
    if (!task->Ended) {
        // The thread is gone without coming back to its start: a system call
        // of the application's own ended it.
        task->How = TaskEnd::Lost;
        MarkEnded(*task);
    }
    const TaskEnd how = task->How;
    forgottenCalls_ += task->Calls.Read();
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [task](const auto& t) { return t.get() == task; }),
                 tasks_.end());
    return how;
}

void TaskSet::JoinAll(std::unique_lock<std::mutex>& lock) {
    // The list may change while the lock is given up: look again after each join.
    for (;;) {
        const auto waiting =
            std::find_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return t->Started && !t->Joined; });
        if (waiting == tasks_.end()) {
            return;
        }
        const pthread_t thread = (*waiting)->Thread;
        (*waiting)->Joined = true;
        lock.unlock();
        pthread_join(thread, nullptr);
        lock.lock();
    }
}

std::vector<TaskSet::Task*> TaskSet::Running() const {
    std::vector<Task*> running;
    for (const auto& task : tasks_) {
        if (task->Started && !task->Ended && !task->Abandoned) {
            running.push_back(task.get());
        }
    }
    return running;
}

void TaskSet::Abandon(Task& task) {
    task.Abandoned = true;
    task.Joined = true;
}

void TaskSet::Yield(const Task* caller) const {
    // The calling task counts itself among the running ones.
    if (running_.load(std::memory_order_relaxed) > (caller != nullptr ? 1 : 0)) {
        std::this_thread::yield();
    }
}

uint64_t TaskSet::Calls() const {
    uint64_t calls = forgottenCalls_;
    for (const auto& task : tasks_) {
        calls += task->Calls.Read();
    }
    return calls;
}

const char* TaskSet::CurrentName() { return current_ != nullptr ? current_->Name.c_str() : "host"; }

void TaskSet::EndCurrent(TaskEnd how) {
    Task* const task = current_;
    if (task == nullptr) {
        // Not a task of the device: a thread of the host's own.
        pthread_exit(nullptr);
    }
    if (task->How == TaskEnd::Running) {
        task->How = how;
    }
    std::longjmp(task->Start, 1);
}

}  // namespace rimsim
