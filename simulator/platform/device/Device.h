// The simulated device behind the platform stand-in: message queue, heap
// account, clock, display, file store, tasks, the event log and the call
// trace. The kernel module's operations (RimOs.h) act on the one current
// Device; the simulator program and the tests control it through this class.
// The application never sees this header.
#pragma once

#include <pthread.h>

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
#include <vector>

#include "BlockHeap.h"
#include "DeviceEvent.h"
#include "Display.h"
#include "MessageQueue.h"
#include "FileStore.h"
#include "RimOs.h"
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

struct DeviceOptions {
    int Height = 160;
    std::filesystem::path StoreFolder;  // empty: DefaultStoreFolder()
    // Virtual clock: ticks advance only by RimSleep, which returns at once.
    bool VirtualClock = false;
    uint32_t StartTicks = 0;
    // Platform calls an application task may make before it is ended; 0: no limit.
    uint64_t StepBudget = 0;
    // Bytes of RimMalloc blocks that may be live at once.
    uint64_t HeapLimit = 16u << 20;
    // The RimMalloc call (counted from 1) that is refused as if the heap
    // were exhausted, for fault injection; 0: none.
    uint64_t RefuseAllocation = 0;
    // Where the call trace goes; null: no trace.
    std::FILE* Trace = nullptr;
};

struct Registration {
    std::string Name;
    const char* NameAddress = nullptr;
    const IconDescriptor* Icon = nullptr;
    int32_t A = 0;
    int32_t B = 0;
    void (*Thread)(void) = nullptr;
    int32_t C = 0;
};

// A key press: keyboard device, key event, the code in word 2.
MessageRecord KeyMessage(int32_t code);

class Device {
public:
    explicit Device(DeviceOptions options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // The device that the kernel operations act on (the most recent one made).
    static Device* Current();

    const DeviceOptions& Options() const { return options_; }

    // ---- Tasks ----
    // Runs the library's entry routine on a task of its own and waits until
    // that task ends. Returns how it ended.
    TaskEnd RunEntry(void (*entry)(void));
    // Starts a registered application's thread routine as the application task.
    bool StartApplication(std::size_t index);
    bool ApplicationRunning() const;
    // Joins an ended application task; returns how it ended, or Running.
    TaskEnd ReapApplication();
    // Ends every task at its next platform call and waits for them.
    void Shutdown();

    std::vector<Registration> Registrations() const;

    // ---- Messages ----
    void Post(const MessageRecord& message);
    void PostKey(int32_t code);
    // Posts the message when the application task has made `calls` more
    // platform calls, or at once when it waits for a message before then.
    void PostAfterCalls(uint64_t calls, const MessageRecord& message);
    // Posts `message` and schedules `later` (calls counted from now) in one
    // step, so the application cannot run ahead between the two.
    struct LaterMessage {
        uint64_t Calls;
        MessageRecord Message;
    };
    void PostWithLater(const MessageRecord& message, const std::vector<LaterMessage>& later);
    bool TakeMessage(MessageRecord* message);  // for the home screen, no waiting
    std::size_t PendingMessages() const;
    // True while the application task waits in RimGetMessage with nothing to
    // read and nothing scheduled.
    bool ApplicationIdle() const;

    // Waits until something changes (a message is taken, a frame is shown, an
    // event is logged, a task ends) or the timeout passes. Returns the change count.
    uint64_t WaitForChange(uint64_t seen, int timeoutMilliseconds) const;
    uint64_t ChangeCount() const;

    // ---- Display ----
    // The picture as last made visible (refresh, message wait or sleep).
    std::vector<uint8_t> VisiblePixels() const;
    uint64_t FrameCount() const;
    int Height() const;
    // Reads the picture back as text with the last font the application
    // installed (see ScreenText for the cells that are not plain characters).
    std::string VisibleText(const TextCells& cells = {}) const;
    // Draws on the display under the device's lock (the kernel's display
    // calls, and the home screen while no application runs).
    void WithDisplay(const std::function<void(Display&)>& draw);
    void Present();

    // ---- Accounts and logs ----
    HeapAccount Heap() const;
    // The event log, one line an event (FormatEvent).
    std::vector<std::string> Events() const;
    uint64_t Calls() const;
    // Platform calls whose host code ran on a stack that was not 16-byte
    // aligned (an entry point that failed to realign); each is also logged as
    // the event "stack-misaligned". Reliable only without sanitizers, whose
    // instrumented frames realign themselves.
    uint64_t MisalignedCalls() const;
    uint32_t Ticks() const;
    void LogEvent(DeviceEvent event);
    // Called for every event as it is logged (front ends show speaker and alert).
    void SetEventListener(std::function<void(const DeviceEvent&)> listener);

    // ---- The kernel operations (called by the C entry points) ----
    void EnterCall();  // counts the call; may end the calling task
    void TraceCall(const std::string& line);
    // Writes the call's trace line (CallLine) when tracing.
    template <typename... Arguments, typename... Outcome>
    void Trace(const char* name, const std::tuple<Arguments...>& arguments, const Outcome&... outcome) {
        if (options_.Trace != nullptr) {
            TraceCall(CallLine([this](const void* address) { return Describe(address); }, name, arguments,
                               outcome...));
        }
    }
    std::string Describe(const void* address) const;  // "@n", "@n+k", "0" or "*"
    void Yield();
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
    struct Task;

    static void* TaskMain(void* task);
    TaskEnd CountCall();
    int32_t TakeMessageWaiting(MessageRecord* message, TaskEnd* end);
    bool SleepFor(int32_t milliseconds);  // true: the device shuts down under the calling task
    void TaskEnded(Task* task);
    Task* StartTask(const std::string& name, void (*routine)(void));
    uint32_t TicksLocked() const;
    void PresentLocked();
    void ChangedLocked();
    void LogEventLocked(DeviceEvent event);
    void JoinEnded(std::unique_lock<std::mutex>& lock);

    DeviceOptions options_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint64_t changes_ = 0;
    bool shutdown_ = false;

    MessageQueue queue_;
    bool appWaiting_ = false;

    BlockHeap heap_;

    uint64_t virtualTicks_ = 0;
    std::chrono::steady_clock::time_point started_;

    Display display_;
    std::vector<uint8_t> visible_;
    std::vector<uint8_t> visibleMarks_;  // the display's glyphless marks, as visible_
    uint64_t frames_ = 0;
    FileStore files_;

    std::vector<DeviceEvent> events_;
    std::function<void(const DeviceEvent&)> listener_;
    std::vector<Registration> registrations_;

    std::vector<std::unique_ptr<Task>> tasks_;
    Task* app_ = nullptr;
    TaskEnd appEnd_ = TaskEnd::Running;
    uint64_t calls_ = 0;
    uint64_t misalignedCalls_ = 0;
    uint64_t appCalls_ = 0;
    uint64_t traceCount_ = 0;
    std::mutex traceMutex_;
};

}  // namespace rimsim
