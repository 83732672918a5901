// The simulated device behind the platform stand-in: message queue, heap,
// clock, display, file store, tasks, the event log and the call trace. It has
// two faces: DeviceControl, through which the simulator's front ends and the
// tests drive it, and the kernel face below, which the kernel module's
// operations (RimOs.h) use on the one current Device. The application never
// sees this header.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BlockHeap.h"
#include "DeviceControl.h"
#include "DeviceEvent.h"
#include "Display.h"
#include "FileStore.h"
#include "MessageQueue.h"
#include "RimOs.h"
#include "TaskSet.h"
#include "Trace.h"

// Marks the platform operations that application code calls. The device's
// code keeps the stack only 4-byte aligned, while the host's i386 code assumes
// 16, so each operation realigns the stack on entry.
#if defined(__i386__)
#define RIM_ENTRY_POINT __attribute__((force_align_arg_pointer))
#else
#define RIM_ENTRY_POINT
#endif

namespace rimsim {

class Device final : public DeviceControl {
public:
    explicit Device(DeviceOptions options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The device that the kernel operations act on (the most recent one made).
    static Device* Current();
    // Current(), with the calling operation counted (EnterCall) when there is
    // one: a kernel operation's first step, in one call.
    static Device* EnterCurrent();

    // ---- The control face (DeviceControl.h) ----
    const DeviceOptions& Options() const override { return options_; }
    TaskEnd RunEntry(void (*entry)(void)) override;
    TaskEnd RunTask(const std::string& name, std::function<void()> routine) override;
    bool StartApplication(std::size_t index) override;
    bool ApplicationRunning() const override;
    TaskEnd ReapApplication() override;
    bool Shutdown() override;
    std::vector<Registration> Registrations() const override;
    void Post(const MessageRecord& message) override;
    void PostKey(int32_t code) override;
    void PostAfterCalls(uint64_t calls, const MessageRecord& message) override;
    void PostWithLater(const MessageRecord& message, const std::vector<LaterMessage>& later) override;
    bool TakeMessage(MessageRecord* message) override;
    std::size_t PendingMessages() const override;
    bool ApplicationIdle() const override;
    uint64_t WaitForChange(uint64_t seen, int timeoutMilliseconds) const override;
    uint64_t ChangeCount() const override;
    std::vector<uint8_t> VisiblePixels() const override;
    uint64_t FrameCount() const override;
    int Height() const override;
    std::string VisibleText(const TextCells& cells = {}) const override;
    void WithDisplay(const std::function<void(Display&)>& draw) override;
    void Present() override;
    HeapAccount Heap() const override;
    std::vector<std::string> Events() const override;
    uint64_t Calls() const override;
    uint64_t MisalignedCalls() const override;
    uint32_t Ticks() const override;
    void SetEventListener(std::function<void(const DeviceEvent&)> listener) override;

    // ---- The kernel face: what the C entry points (RIMOS.EXE, ribbon.dll) use ----
    void LogEvent(DeviceEvent event);
    void EnterCall();  // counts the call; may end the calling task
    void TraceCall(const std::string& line);
    // Writes the call's trace line (CallLine) when tracing; without a trace
    // it costs a test, the line's making being out of the operation's way.
    template <typename... Arguments, typename... Outcome>
    void Trace(const char* name, const std::tuple<Arguments...>& arguments, const Outcome&... outcome) {
        if (options_.Trace != nullptr) [[unlikely]] {
            TraceLine(name, arguments, outcome...);
        }
    }
    template <typename... Arguments, typename... Outcome>
    [[gnu::noinline, gnu::cold]] void TraceLine(const char* name, const std::tuple<Arguments...>& arguments,
                                                const Outcome&... outcome) {
        TraceCall(CallLine([this](const void* address) { return Describe(address); }, name, arguments, outcome...));
    }
    std::string Describe(const void* address) const;  // "@n", "@n+k", "0" or "*"
    void Yield() {
        if (!options_.VirtualClock) {
            tasks_.Yield(TaskSet::Current());
        }
    }
    // LcdForceRefresh: Present, its test inline (most refreshes find nothing new drawn).
    void Refresh() {
        if (!visibleIsDisplay_.load(std::memory_order_acquire)) {
            Present();
        }
    }
    // Ends the calling task: its thread goes back to the task's start
    // without unwinding, so nothing between may need cleaning up.
    [[noreturn]] void TerminateCurrent(TaskEnd how);
    int32_t GetMessage(MessageRecord* message);
    int32_t PeekMessage();
    void* Malloc(uint32_t size);
    void Free(void* block);
    uint32_t GetTicks();
    void Sleep(int32_t milliseconds);
    void Beep(int32_t value, int32_t a, int32_t b, int32_t c);
    void Alert(int32_t count, const uint8_t* alert);
    void SetProcess(const RimProcessRecord* record);
    void Register(const Registration& registration);
    void Closing();
    void WithFiles(const std::function<void(FileStore&)>& use);

private:
    using Task = TaskSet::Task;

    TaskEnd CountCall();
    [[gnu::noinline]] void ReleaseDue(uint64_t calls);  // CountCall's rare cases, out of its way
    [[gnu::noinline]] TaskEnd SpendBudget();
    [[gnu::noinline]] void NoteMisaligned();
    void EnterCallInline();  // EnterCall's work, inlined into EnterCurrent
    int32_t TakeMessageWaiting(MessageRecord* message, TaskEnd* end);
    bool SleepFor(int32_t milliseconds);  // true: the device shuts down under the calling task
    void TaskEnded(Task& task);
    uint32_t TicksLocked() const;
    void PresentLocked();
    void ScheduledLocked();  // after the queue's scheduled messages changed
    uint64_t AppCallsLocked() const;
    void KeepVisibleLocked();  // copies the visible frame out of the display before it changes
    void ChangedLocked();
    void LogEventLocked(DeviceEvent event);
    void Watch();  // the watchdog's thread
    void WatchTask(Task& task);
    void TaskLostLocked(Task& task);

    DeviceOptions options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint64_t changes_ = 0;
    std::atomic<bool> shutdown_{false};  // written under the lock; CountCall reads it without

    MessageQueue queue_;
    bool appWaiting_ = false;

    BlockHeap heap_;

    uint64_t virtualTicks_ = 0;
    std::chrono::steady_clock::time_point started_;

    Display display_;
    // The visible frame: the display itself while nothing was drawn since the
    // last refresh (visibleIsDisplay_), else these copies.
    std::atomic<bool> visibleIsDisplay_{false};  // written under the lock; Present reads it without
    std::vector<uint8_t> visible_;
    std::vector<uint8_t> visibleMarks_;  // the display's glyphless marks, as visible_
    uint64_t frames_ = 0;
    FileStore files_;

    std::vector<DeviceEvent> events_;
    std::function<void(const DeviceEvent&)> listener_;
    std::vector<Registration> registrations_;

    TaskSet tasks_;
    Task* app_ = nullptr;
    TaskEnd appEnd_ = TaskEnd::Running;
    // Every platform call counts: a task's in its own CallCount (the
    // application's are its steps), a host thread's here. The application's
    // calls take no lock unless messages are scheduled or the budget is spent.
    std::atomic<uint64_t> hostCalls_{0};
    uint64_t misalignedCalls_ = 0;
    uint64_t lastAppCalls_ = 0;           // the steps of the application reaped last
    std::atomic<bool> scheduled_{false};  // the queue holds scheduled messages; changed under the lock
    uint64_t traceCount_ = 0;
    std::mutex traceMutex_;
    // The watchdog: every few milliseconds it looks whether each running task
    // has made a call since, and how much processor time it has used; silent
    // time counts toward the budget (Task::SilentSteps). It also finds a task
    // whose thread ended by a system call of the application's own.
    std::condition_variable watchdogWake_;
    std::thread watchdog_;
};

}  // namespace rimsim
