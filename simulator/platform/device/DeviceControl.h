// The device's face toward the front ends and the tests: start the entry
// routine and applications, post keys and messages, read the visible frame,
// the event log and the accounts, and learn how a task ended. The kernel's
// operations are the device's other face (Device.h); nothing here reaches them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BlockHeap.h"
#include "DeviceEvent.h"
#include "Display.h"
#include "RimOs.h"

namespace rimsim {

struct DeviceOptions {
    int Height = 160;
    std::filesystem::path StoreFolder;  // empty: DefaultStoreFolder()
    // Virtual clock: ticks advance only by RimSleep, which returns at once.
    bool VirtualClock = false;
    uint32_t StartTicks = 0;
    // Platform calls each task of the library (its load entry, its entry
    // routine, the application's thread) may make before it is ended; 0: no
    // limit. Processor time the task runs without calling the platform
    // counts too, one step a millisecond of its own thread's clock, so that a
    // silent loop ends as well, and a busy machine changes nothing.
    uint64_t StepBudget = 0;
    // Milliseconds of its own processor time a task may run without calling
    // the platform before it is ended (waiting inside a call, or for the
    // processor, does not count); 0: no limit.
    uint64_t SilentLimit = 0;
    // Bytes of RimMalloc blocks that may be live at once.
    uint64_t HeapLimit = 16u << 20;
    // The RimMalloc call (counted from 1) that is refused as if the heap
    // were exhausted, for fault injection; 0: none.
    uint64_t RefuseAllocation = 0;
    // The file store refuses every change, as a folder the host will not let
    // it write would: saves keep the old content, deletes fail. For fault
    // injection.
    bool StoreRefusesChanges = false;
    // Where the call trace goes; null: no trace.
    std::FILE* Trace = nullptr;
    // Called when a task's thread is found ended by a system call of the
    // application's own, with the task's name ("load", "entry", "app"); on
    // the watchdog's thread or the one waiting for the task. Empty: the task
    // counts as ended (TaskEnd::Lost).
    std::function<void(const std::string& task)> TaskLost;
    // Called when a task asked to end by the watchdog runs on without a call
    // for another second of its own time (it blocks the end signal by a
    // system call of its own); on the watchdog's thread. Empty: it is asked
    // again and again.
    std::function<void(const std::string& task)> TaskUnstoppable;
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

class DeviceControl {
public:
    virtual const DeviceOptions& Options() const = 0;

    // ---- Tasks ----
    // Runs the library's entry routine on a task of its own and waits until
    // that task ends. Returns how it ended.
    virtual TaskEnd RunEntry(void (*entry)(void)) = 0;
    // Runs other code of the library (a PE library's load entry) the same
    // way, on a task of that name, under the fault handlers and the watchdog.
    virtual TaskEnd RunTask(const std::string& name, std::function<void()> routine) = 0;
    // Starts a registered application's thread routine as the application task.
    virtual bool StartApplication(std::size_t index) = 0;
    virtual bool ApplicationRunning() const = 0;
    // Joins an ended application task; returns how it ended, or Running.
    virtual TaskEnd ReapApplication() = 0;
    // Ends every task (at its next platform call, or by a signal while it
    // runs its own code) and waits for them, half a second at most: false
    // when a task would not end (its thread then runs on, never joined, and
    // the device must not be destroyed under it: the process should end).
    virtual bool Shutdown() = 0;

    virtual std::vector<Registration> Registrations() const = 0;

    // ---- Messages ----
    virtual void Post(const MessageRecord& message) = 0;
    virtual void PostKey(int32_t code) = 0;
    // Posts the message when the application task has made `calls` more
    // platform calls, or at once when it waits for a message before then.
    virtual void PostAfterCalls(uint64_t calls, const MessageRecord& message) = 0;
    // Posts `message` and schedules `later` (calls counted from now) in one
    // step, so the application cannot run ahead between the two.
    struct LaterMessage {
        uint64_t Calls;
        MessageRecord Message;
    };
    virtual void PostWithLater(const MessageRecord& message, const std::vector<LaterMessage>& later) = 0;
    virtual bool TakeMessage(MessageRecord* message) = 0;  // for the home screen, no waiting
    virtual std::size_t PendingMessages() const = 0;
    // True while the application task waits in RimGetMessage with nothing to
    // read and nothing scheduled.
    virtual bool ApplicationIdle() const = 0;

    // Waits until something changes (a message is taken, the application
    // waits, an event is logged, a task ends) or the timeout passes. Returns
    // the change count. A refresh is not a change: front ends read FrameCount
    // at their own pace.
    virtual uint64_t WaitForChange(uint64_t seen, int timeoutMilliseconds) const = 0;
    virtual uint64_t ChangeCount() const = 0;

    // ---- Display ----
    // The picture as last made visible (refresh, message wait or sleep).
    virtual std::vector<uint8_t> VisiblePixels() const = 0;
    // Counts the frames made visible; a refresh with nothing drawn since the
    // last one shows no new frame.
    virtual uint64_t FrameCount() const = 0;
    virtual int Height() const = 0;
    // Reads the picture back as text with the last font the application
    // installed (see ScreenText for the cells that are not plain characters).
    virtual std::string VisibleText(const TextCells& cells = {}) const = 0;
    // Draws on the display under the device's lock (the home screen, while
    // no application runs), then shows it.
    virtual void WithDisplay(const std::function<void(Display&)>& draw) = 0;
    virtual void Present() = 0;

    // ---- Accounts and logs ----
    virtual HeapAccount Heap() const = 0;
    // The event log, one line an event (FormatEvent).
    virtual std::vector<std::string> Events() const = 0;
    virtual uint64_t Calls() const = 0;
    // Platform calls whose host code ran on a stack that was not 16-byte
    // aligned (an entry point that failed to realign); each is also logged as
    // the event "stack-misaligned". Reliable only without sanitizers, whose
    // instrumented frames realign themselves.
    virtual uint64_t MisalignedCalls() const = 0;
    virtual uint32_t Ticks() const = 0;
    // Called for every event as it is logged (front ends show speaker and alert).
    virtual void SetEventListener(std::function<void(const DeviceEvent&)> listener) = 0;

protected:
    DeviceControl() = default;
    ~DeviceControl() = default;
    DeviceControl(const DeviceControl&) = default;
    DeviceControl& operator=(const DeviceControl&) = default;
};

}  // namespace rimsim
