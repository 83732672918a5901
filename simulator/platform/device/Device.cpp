// The simulated device: its parts put together, its clock, the event log,
// the trace, and its control face for the front ends and the tests.
#include "Device.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

namespace rimsim {

namespace {

// The one current device, read by Current and EnterCurrent from the entry points; the constructor
// sets it and the destructor clears it.
std::atomic<Device*> TheDevice{nullptr};

}  // namespace

// The initializers read options_, not options, because options has already been moved into it;
// visible_ and visibleMarks_ start as copies of the blank display.
Device::Device(DeviceOptions options)
    : options_(std::move(options)),
      heap_(options_.HeapLimit, options_.RefuseAllocation),
      started_(std::chrono::steady_clock::now()),
      display_(options_.Height),
      visible_(display_.Pixels()),
      visibleMarks_(display_.GlyphlessMarks()),
      files_(options_.StoreFolder.empty() ? DefaultStoreFolder() : options_.StoreFolder, options_.StoreRefusesChanges),
      tasks_([this](Task& task) { TaskEnded(task); }) {
    // The options keep the height the display actually has, and Height() returns it.
    options_.Height = display_.Height();
    TheDevice.store(this);
    // The watchdog runs with every native device: besides the limits it
    // watches for tasks whose threads vanish. (In the WebAssembly build, whose
    // threads come from a fixed pool, only when there are limits.)
#ifdef __EMSCRIPTEN__
    const bool watch = options_.StepBudget != 0 || options_.SilentLimit != 0;
#else
    const bool watch = true;
#endif
    // The end signal is installed before the watchdog or any task can need it.
    TaskSet::InstallEndSignal();
    if (watch) {
        watchdog_ = std::thread([this] { Watch(); });
    }
}

Device::~Device() {
    // Shutdown sets shutdown_, which makes Watch leave its loop, so the join does not hang. The
    // compare-exchange clears the global only while it still points at this device, so a newer
    // device is left in place.
    Shutdown();
    if (watchdog_.joinable()) {
        watchdog_.join();
    }
    Device* self = this;
    TheDevice.compare_exchange_strong(self, nullptr);
}

Device* Device::Current() { return TheDevice.load(); }

// ---- Tasks ----

void Device::TaskEnded(Task& task) {
    std::lock_guard lock(mutex_);
    tasks_.MarkEnded(task);
    // Records the application's end so that ReapApplication can join it, and clears appWaiting_ so
    // ApplicationIdle turns false.
    if (&task == app_) {
        appEnd_ = task.How;
        appWaiting_ = false;
    }
    ChangedLocked();
}

TaskEnd Device::RunEntry(void (*entry)(void)) {
    // Runs the routine as its own task and blocks until the task ends, then logs how it ended.
    const TaskEnd how = RunTask("entry", entry);
    LogEvent(DeviceEvent(DeviceEventKind::EntryEnd, how));
    return how;
}

TaskEnd Device::RunTask(const std::string& name, std::function<void()> routine) {
    std::unique_lock lock(mutex_);
    Task* task = tasks_.Start(name, std::move(routine));
    const TaskEnd how = tasks_.Join(task, lock);
    if (how == TaskEnd::Lost && options_.TaskLost) {
        options_.TaskLost(name);
    }
    return how;
}

bool Device::StartApplication(std::size_t index) {
    std::lock_guard lock(mutex_);
    // Only one application may run at a time. Starting fails during shutdown, for an index past
    // the registrations, or for a registration with no thread.
    if (app_ != nullptr || shutdown_ || index >= registrations_.size()) {
        return false;
    }
    const Registration& registration = registrations_[index];
    if (registration.Thread == nullptr) {
        return false;
    }
    // The last refreshed picture is saved before the display is replaced, so the front ends keep
    // showing it until the new application presents. lastAppCalls_ is reset so that scheduled
    // messages count from this application's calls.
    KeepVisibleLocked();
    display_ = Display(options_.Height);
    lastAppCalls_ = 0;
    appEnd_ = TaskEnd::Running;
    LogEventLocked(DeviceEvent(DeviceEventKind::Start, {}, QuoteText(registration.Name.c_str())));
    app_ = tasks_.Start("app", registration.Thread, /*application=*/true);
    // A task whose thread never started is recorded as ended by shutdown.
    if (!app_->Started) {
        appEnd_ = TaskEnd::Shutdown;
    }
    ChangedLocked();
    return true;
}

bool Device::ApplicationRunning() const {
    std::lock_guard lock(mutex_);
    return app_ != nullptr;
}

TaskEnd Device::ReapApplication() {
    std::unique_lock lock(mutex_);
    // Returns Running while the application is still going. Otherwise it keeps the final call
    // count, so later schedules stay relative to it, then joins the task and logs the heap's live
    // blocks and bytes.
    if (app_ == nullptr || !app_->Ended) {
        return TaskEnd::Running;
    }
    lastAppCalls_ = app_->Calls.Read();
    const TaskEnd how = tasks_.Join(app_, lock);
    LogEventLocked(DeviceEvent(DeviceEventKind::End, how, heap_.Account().LiveBlocks, heap_.Account().LiveBytes));
    app_ = nullptr;
    appWaiting_ = false;
    ChangedLocked();
    return how;
}

bool Device::Shutdown() {
    // Half a second for the tasks to end; each is asked every 10 ms, as one
    // inside an operation ignores the request.
    constexpr auto Grace = std::chrono::milliseconds(500);
    constexpr auto Again = std::chrono::milliseconds(10);
    std::unique_lock lock(mutex_);
    shutdown_ = true;
    changed_.notify_all();
    watchdogWake_.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + Grace;
    bool ended = true;
    for (;;) {
        // Each pass asks the running tasks to end. A task whose thread time cannot be read counts
        // as lost, and any task still running at the deadline is abandoned, which makes the result
        // false.
        const std::vector<Task*> running = tasks_.Running();
        if (running.empty()) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            for (Task* task : running) {
                tasks_.Abandon(*task);
            }
            ended = false;
            break;
        }
        for (Task* task : running) {
            uint64_t time = 0;
            if (!TaskSet::ThreadTime(*task, &time)) {
                TaskLostLocked(*task);
            } else {
                TaskSet::RequestEnd(*task, TaskEnd::Shutdown);
            }
        }
        // A task that ends calls ChangedLocked, which wakes this wait early; otherwise the tasks
        // are asked again after 10 ms.
        changed_.wait_for(lock, Again);
    }
    tasks_.JoinAll(lock);
    return ended;
}

void Device::TaskLostLocked(Task& task) {
    if (options_.TaskLost) {
        options_.TaskLost(task.Name);
    }
    task.How = TaskEnd::Lost;
    tasks_.MarkEnded(task);
    if (&task == app_) {
        appEnd_ = task.How;
        appWaiting_ = false;
    }
    ChangedLocked();
}

void Device::Watch() {
    const bool limits = options_.StepBudget != 0 || options_.SilentLimit != 0;
    // Every 5 ms when there are limits to enforce; otherwise every 20 ms, just to find threads
    // that vanished.
    const auto period = std::chrono::milliseconds(limits ? 5 : 20);
    std::unique_lock lock(mutex_);
    while (!shutdown_) {
        watchdogWake_.wait_for(lock, period);
        if (shutdown_) {
            break;
        }
        for (Task* task : tasks_.Running()) {
            WatchTask(*task);
        }
    }
}

// Under the lock. The task's time is its own thread's processor time, so a
// machine busy with other work does not shorten its limits.
void Device::WatchTask(Task& task) {
    uint64_t cpu = 0;
    if (!TaskSet::ThreadTime(task, &cpu)) {
        TaskLostLocked(task);
        return;
    }
    auto& watch = task.Watch;
    const uint64_t calls = task.Calls.Read();
    const bool inside = task.Operation.load(std::memory_order_acquire) != nullptr;
    // The stretch restarts on the first look, after any platform call, while the task is inside an
    // operation, or if its processor time went backwards. Only time spent entirely in the task's
    // own code, with no calls, accumulates.
    if (!watch.Seen || calls != watch.Calls || inside || cpu < watch.Cpu) {
        watch.Seen = true;
        watch.Calls = calls;
        watch.Cpu = cpu;
        watch.Stretch = 0;
        watch.Asked = 0;
        return;
    }
    const uint64_t spent = cpu - watch.Cpu;
    watch.Cpu = cpu;
    watch.Stretch += spent;
    constexpr uint64_t Millisecond = 1000000;
    TaskEnd end = TaskEnd::Running;
    if (options_.StepBudget != 0) {
        // Silent is never reset, so all call-free time is charged as steps, one per millisecond: a
        // budget of 1000 with 900 calls and 150 ms silent gives 1050 > 1000, so Budget.
        // SilentSteps lets CountCall charge the same steps.
        watch.Silent += spent;
        const uint64_t silent = watch.Silent / Millisecond;
        task.SilentSteps.store(silent, std::memory_order_relaxed);
        if (calls + silent > options_.StepBudget) {
            end = TaskEnd::Budget;
        }
    }
    // SilentLimit is in milliseconds and Stretch in nanoseconds: a limit of 200 ends a task after
    // 200,000,000 ns of one call-free stretch.
    if (end == TaskEnd::Running && options_.SilentLimit != 0 && watch.Stretch >= options_.SilentLimit * Millisecond) {
        end = TaskEnd::Timeout;
    }
    if (end != TaskEnd::Running) {
        // Asked before, and still running its own code a second later: the
        // signal does not reach it.
        constexpr uint64_t Patience = 1000 * Millisecond;
        // Asked holds the task's processor time at the first request. Once more than a second of
        // processor time has passed since then, TaskUnstoppable is reported on every later look.
        if (watch.Asked != 0 && cpu - watch.Asked > Patience && options_.TaskUnstoppable) {
            options_.TaskUnstoppable(task.Name);
        }
        if (watch.Asked == 0) {
            watch.Asked = cpu;
        }
        // Ending makes the event log once per task, while the end request is repeated on each
        // look.
        if (!watch.Ending) {
            watch.Ending = true;
            LogEventLocked(end == TaskEnd::Budget ? DeviceEvent(DeviceEventKind::BudgetSpent)
                                                  : DeviceEvent(DeviceEventKind::Timeout,
                                                                {static_cast<int64_t>(watch.Stretch / Millisecond)}));
        }
        TaskSet::RequestEnd(task, end);
    }
}

std::vector<Registration> Device::Registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

void Device::TerminateCurrent(TaskEnd how) { TaskSet::EndCurrent(how); }

// ---- Messages ----

void Device::Post(const MessageRecord& message) {
    std::lock_guard lock(mutex_);
    queue_.Post(message);
    ChangedLocked();
}

MessageRecord KeyMessage(int32_t code) {
    MessageRecord message{};
    message.Device = RIM_DEVICE_KEYBOARD;
    message.Event = RIM_EVENT_KEY_DOWN;
    message.Code = code;
    return message;
}

void Device::PostKey(int32_t code) { Post(KeyMessage(code)); }

void Device::PostAfterCalls(uint64_t calls, const MessageRecord& message) {
    std::lock_guard lock(mutex_);
    // Due when the application's call count reaches now plus calls: with 40 calls made and calls =
    // 5, the message is released at call 45.
    queue_.Schedule(AppCallsLocked() + calls, message);
    ScheduledLocked();
    ChangedLocked();
}

void Device::PostWithLater(const MessageRecord& message, const std::vector<LaterMessage>& later) {
    std::lock_guard lock(mutex_);
    queue_.Post(message);
    const uint64_t now = AppCallsLocked();
    // Every later message is scheduled from the same base count, taken once after the immediate
    // post.
    for (const LaterMessage& item : later) {
        queue_.Schedule(now + item.Calls, item.Message);
    }
    ScheduledLocked();
    ChangedLocked();
}

bool Device::TakeMessage(MessageRecord* message) {
    std::lock_guard lock(mutex_);
    if (!queue_.Take(message)) {
        return false;
    }
    ChangedLocked();
    return true;
}

std::size_t Device::PendingMessages() const {
    std::lock_guard lock(mutex_);
    return queue_.Pending();
}

bool Device::ApplicationIdle() const {
    std::lock_guard lock(mutex_);
    // True only while the application waits in GetMessage with nothing queued.
    return app_ != nullptr && !app_->Ended && appWaiting_ && queue_.Pending() == 0;
}

// CountCall reads this atomic without the lock, so calls skip the lock when nothing is scheduled.
void Device::ScheduledLocked() { scheduled_.store(!queue_.NothingScheduled()); }

// After the application has been reaped, its last count keeps new schedules relative to it.
uint64_t Device::AppCallsLocked() const { return app_ != nullptr ? app_->Calls.Read() : lastAppCalls_; }

void Device::ChangedLocked() {
    // A counter rather than a flag: WaitForChange can then see changes that happened between a
    // caller's reads.
    ++changes_;
    changed_.notify_all();
}

uint64_t Device::ChangeCount() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

uint64_t Device::WaitForChange(uint64_t seen, int timeoutMilliseconds) const {
    std::unique_lock lock(mutex_);
    // Returns the current count, which equals seen when the wait timed out.
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), [&] { return changes_ != seen; });
    return changes_;
}

// ---- Display ----

std::vector<uint8_t> Device::VisiblePixels() const {
    std::lock_guard lock(mutex_);
    // While visibleIsDisplay_ holds, the display itself is the visible frame; otherwise the copy
    // saved at the last change.
    return visibleIsDisplay_ ? display_.Pixels() : visible_;
}

uint64_t Device::FrameCount() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int Device::Height() const { return options_.Height; }

std::string Device::VisibleText(const TextCells& cells) const {
    std::lock_guard lock(mutex_);
    return ScreenText(visibleIsDisplay_ ? display_.Pixels() : visible_, Display::Width, display_.Height(),
                      display_.LastInstalledFont(), visibleIsDisplay_ ? &display_.GlyphlessMarks() : &visibleMarks_,
                      cells);
}

void Device::WithDisplay(const std::function<void(Display&)>& draw) {
    std::lock_guard lock(mutex_);
    // The presented frame is saved before drawing, so the visible picture stays as the last
    // refresh left it.
    KeepVisibleLocked();
    draw(display_);
}

void Device::Present() {
    // Nothing drawn since the last refresh: the visible frame is already the
    // display, and there is no new frame.
    if (visibleIsDisplay_.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard lock(mutex_);
    PresentLocked();
}

// A refresh (once a line for the handheld application) only marks the
// display as the visible frame: it wakes no one, and the front ends take the
// frame when they draw. The picture is copied only when the display is about
// to change after a refresh, so that the visible frame stays what the refresh
// showed.
void Device::PresentLocked() {
    if (!visibleIsDisplay_) {
        visibleIsDisplay_ = true;
        ++frames_;
    }
}

void Device::KeepVisibleLocked() {
    // The copy is made only on the first change after a refresh; later draws before the next
    // refresh skip it.
    if (visibleIsDisplay_) {
        visible_ = display_.Pixels();
        visibleMarks_ = display_.GlyphlessMarks();
        visibleIsDisplay_ = false;
    }
}

void Device::WithFiles(const std::function<void(FileStore&)>& use) {
    std::lock_guard lock(mutex_);
    use(files_);
}

// ---- Accounts and logs ----

HeapAccount Device::Heap() const {
    std::lock_guard lock(mutex_);
    return heap_.Account();
}

std::vector<std::string> Device::Events() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(events_.size());
    for (const auto& event : events_) {
        lines.push_back(FormatEvent(event));
    }
    return lines;
}

uint64_t Device::Calls() const {
    std::lock_guard lock(mutex_);
    // hostCalls_ counts calls from threads that are not tasks, and tasks_ counts calls made by
    // tasks.
    return hostCalls_.load() + tasks_.Calls();
}

uint64_t Device::MisalignedCalls() const {
    std::lock_guard lock(mutex_);
    return misalignedCalls_;
}

uint32_t Device::Ticks() const {
    std::lock_guard lock(mutex_);
    return TicksLocked();
}

void Device::SetEventListener(std::function<void(const DeviceEvent&)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void Device::LogEvent(DeviceEvent event) {
    std::lock_guard lock(mutex_);
    LogEventLocked(std::move(event));
}

void Device::LogEventLocked(DeviceEvent event) {
    // The tick is stamped under the lock, and the listener runs with the lock held, before the
    // event is stored.
    event.Ticks = TicksLocked();
    if (listener_) {
        listener_(event);
    }
    events_.push_back(std::move(event));
    ChangedLocked();
}

// ---- Kernel operations ----

// Runs on every platform call, so it takes the lock only when there is
// something to do under it.
[[gnu::always_inline]] inline TaskEnd Device::CountCall() {
    Task* const task = TaskSet::Current();
    // A call from a host thread is only counted, atomically and without the lock.
    if (task == nullptr) {
        hostCalls_.fetch_add(1, std::memory_order_relaxed);
        return TaskEnd::Running;
    }
    const uint64_t calls = task->Calls.Add(mutex_);
    // Checked after counting, so that a call made during shutdown ends the task.
    if (shutdown_.load()) {
        return TaskEnd::Shutdown;
    }
    // Only the application's calls release scheduled messages, and only when scheduled_ says
    // something is waiting.
    if (task->Application && scheduled_.load()) {
        ReleaseDue(calls);
    }
    // Silent steps from the watchdog count against the same budget as real calls.
    if (options_.StepBudget != 0 && calls + task->SilentSteps.load(std::memory_order_relaxed) > options_.StepBudget) {
        return SpendBudget();
    }
    return TaskEnd::Running;
}

void Device::ReleaseDue(uint64_t calls) {
    std::lock_guard lock(mutex_);
    // Nothing is signalled unless at least one message was released.
    if (queue_.ReleaseDue(calls) > 0) {
        ScheduledLocked();
        ChangedLocked();
    }
}

TaskEnd Device::SpendBudget() {
    std::lock_guard lock(mutex_);
    LogEventLocked(DeviceEvent(DeviceEventKind::BudgetSpent));
    return TaskEnd::Budget;
}

// Operations that may end the calling task decide under the lock and end it
// only after every lock and object of theirs is gone (TerminateCurrent does
// not unwind).
[[gnu::always_inline]] inline void Device::EnterCallInline() {
    // The compiler places this 16-byte aligned object trusting that the stack
    // was 16-byte aligned when the entry point called here; it is not when an
    // entry point was reached from a 4-byte aligned stack without realigning.
    // (The empty asm hides the address from the optimizer, which would
    // otherwise fold the test to false.)
    alignas(16) volatile uint8_t probe = 0;
    auto address = reinterpret_cast<uintptr_t>(&probe);
    asm volatile("" : "+r"(address));
    if (address % 16 != 0) {
        NoteMisaligned();
    }
    // The count is taken after the probe, and the end happens here, outside every lock.
    if (const TaskEnd end = CountCall(); end != TaskEnd::Running) {
        TerminateCurrent(end);
    }
}

void Device::EnterCall() { EnterCallInline(); }

Device* Device::EnterCurrent() {
    Device* const device = TheDevice.load();
    if (device != nullptr) {
        // With no device, nothing is counted and null is returned.
        device->EnterCallInline();
    }
    return device;
}

void Device::NoteMisaligned() {
    std::lock_guard lock(mutex_);
    ++misalignedCalls_;
    LogEventLocked(DeviceEvent(DeviceEventKind::StackMisaligned));
}

void Device::TraceCall(const std::string& line) {
    if (options_.Trace == nullptr) {
        return;
    }
    // A separate traceMutex_ keeps tracing off the device lock, and its counter numbers lines in
    // order across tasks.
    const char* const task = TaskSet::CurrentName();
    std::lock_guard lock(traceMutex_);
    std::fprintf(options_.Trace, "%" PRIu64 " %s %s\n", ++traceCount_, task, line.c_str());
}

std::string Device::Describe(const void* address) const {
    if (address == nullptr) {
        return "0";
    }
    std::lock_guard lock(mutex_);
    return heap_.Describe(address);
}

int32_t Device::GetMessage(MessageRecord* message) {
    TaskEnd end = TaskEnd::Running;
    // The decision is made under the lock in TakeMessageWaiting, and the task is ended only after
    // that lock is released.
    const int32_t result = TakeMessageWaiting(message, &end);
    if (end != TaskEnd::Running) {
        TerminateCurrent(end);
    }
    return result;
}

int32_t Device::TakeMessageWaiting(MessageRecord* message, TaskEnd* end) {
    std::unique_lock lock(mutex_);
    // Waiting for a message counts as a refresh: the display becomes the visible frame.
    PresentLocked();
    Task* const task = TaskSet::Current();
    while (queue_.NothingWaiting()) {
        // With nothing queued, every scheduled message is released at once, because the call count
        // does not advance while the application is blocked here.
        if (!queue_.NothingScheduled()) {
            queue_.ReleaseAll();
            ScheduledLocked();
            continue;
        }
        // During shutdown the result is -1; only a calling task is also ended, and a host thread
        // just receives the -1.
        if (shutdown_) {
            appWaiting_ = false;
            if (task != nullptr) {
                *end = TaskEnd::Shutdown;
            }
            return -1;
        }
        // Only the application task is marked as waiting, and the change is signalled before the
        // wait so that observers see it idle.
        appWaiting_ = task != nullptr && task == app_;
        ChangedLocked();
        changed_.wait(lock);
    }
    appWaiting_ = false;
    queue_.Take(message);
    ChangedLocked();
    return 0;
}

int32_t Device::PeekMessage() {
    std::lock_guard lock(mutex_);
    return queue_.NothingWaiting() ? 0 : 1;
}

void* Device::Malloc(uint32_t size) {
    std::lock_guard lock(mutex_);
    BlockHeap::Outcome outcome = BlockHeap::Outcome::Done;
    void* block = heap_.Allocate(size, &outcome);
    // Only the heap's own refusals are logged; a host failure just returns null.
    if (outcome == BlockHeap::Outcome::Refused) {
        LogEventLocked(DeviceEvent(DeviceEventKind::HeapRefused, {size}));
    }
    return block;
}

void Device::Free(void* block) {
    // Null is ignored before taking the lock; an address the heap never handed out is logged.
    if (block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (!heap_.Release(block)) {
        LogEventLocked(DeviceEvent(DeviceEventKind::HeapRefusedFree));
    }
}

uint32_t Device::TicksLocked() const {
    // The virtual clock advances only through Sleep. The real clock is StartTicks plus
    // milliseconds since construction, cut to 32 bits, so it wraps after 2^32 ms, about 49.7 days.
    if (options_.VirtualClock) {
        return static_cast<uint32_t>(options_.StartTicks + virtualTicks_);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
    return static_cast<uint32_t>(options_.StartTicks + static_cast<uint64_t>(elapsed));
}

uint32_t Device::GetTicks() {
    std::lock_guard lock(mutex_);
    return TicksLocked();
}

void Device::Sleep(int32_t milliseconds) {
    if (SleepFor(milliseconds)) {
        TerminateCurrent(TaskEnd::Shutdown);
    }
}

bool Device::SleepFor(int32_t milliseconds) {
    std::unique_lock lock(mutex_);
    PresentLocked();
    // Zero or negative sleeps last no time.
    const uint64_t span = milliseconds > 0 ? static_cast<uint64_t>(milliseconds) : 0;
    if (options_.VirtualClock) {
        // On the virtual clock, sleeping advances the ticks at once without waiting.
        virtualTicks_ += span;
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(span);
    // The wait ends early only for shutdown, and only a calling task is then ended.
    changed_.wait_until(lock, until, [&] { return shutdown_.load(); });
    return shutdown_ && TaskSet::Current() != nullptr;
}

void Device::Beep(int32_t value, int32_t a, int32_t b, int32_t c) {
    LogEvent(DeviceEvent(DeviceEventKind::Beep, {value, a, b, c}));
}

void Device::Alert(int32_t count, const uint8_t* alert) {
    LogEvent(DeviceEvent(DeviceEventKind::Alert, {count}, HexBytes(alert, 9)));
}

void Device::SetProcess(const RimProcessRecord* record) {
    if (record == nullptr) {
        LogEvent(DeviceEvent(DeviceEventKind::SetPid, {}, "0"));
        return;
    }
    LogEvent(DeviceEvent(
        DeviceEventKind::SetPid, {},
        QuoteText(record->Name) + " " + std::to_string(record->Flags) + " " + std::to_string(record->Reserved)));
}

void Device::Register(const Registration& registration) {
    std::lock_guard lock(mutex_);
    registrations_.push_back(registration);
    std::string icon = "0";
    if (registration.Icon != nullptr) {
        // The first 6 bytes are Format, Width and Height. A 16×16 icon at one bit per pixel is 256
        // bits, which is the 32 bitmap bytes added here.
        icon = HexBytes(registration.Icon, 6);
        if (registration.Icon->Bitmap != nullptr && registration.Icon->Width == 16 && registration.Icon->Height == 16) {
            icon += " " + HexBytes(registration.Icon->Bitmap, 32);
        }
    }
    LogEventLocked(DeviceEvent(DeviceEventKind::Register, {},
                               QuoteText(registration.Name.c_str()) + " icon=" + icon + " " +
                                   std::to_string(registration.A) + " " + std::to_string(registration.B) + " " +
                                   std::to_string(registration.C)));
}

void Device::Closing() { LogEvent(DeviceEvent(DeviceEventKind::Closing)); }

}  // namespace rimsim
