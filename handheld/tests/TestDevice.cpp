// The platform stand-in's device for the unit tests of the handheld parts.
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace marigold::handheld::test {
namespace {

namespace fs = std::filesystem;

// What the application task runs: a thread routine takes no argument, so Run
// leaves its body here while the task runs (one device, one task at a time).
const std::function<void()>* TaskBody = nullptr;

// Reads TaskBody only when the task starts, so Run must set it before StartApplication and may
// clear it only after the task has ended.
void ApplicationThread(void) { (*TaskBody)(); }

// Registers ApplicationThread with the home screen, as an application's entry does.
void Entry(void) {
    // Finds the registration call through the platform's ordinal table, as an application library
    // does. The constructor then requires that exactly one registration resulted, which is the
    // application index 0 that Run starts.
    const auto registerApplication = reinterpret_cast<RibbonRegisterProc>(RibbonOrdinalTable[RIBBON_ORDINAL_REGISTER]);
    registerApplication("Unit tests", nullptr, 0, 40, &ApplicationThread, 3000);
}

}  // namespace

MessageRecord Key(int32_t code, int32_t device) { return Message(RIM_EVENT_KEY_DOWN, code, device); }

// Starts from an all-zero record, so every field but these three is zero and Got's byte dump of a
// posted record is predictable.
MessageRecord Message(int32_t event, int32_t code, int32_t device) {
    MessageRecord message{};
    message.Device = device;
    message.Event = event;
    message.Code = code;
    return message;
}

// Dumps the whole record in the trace's format with the result 0, so tests can compare it against
// a line of Calls().
std::string Got(const MessageRecord& message) {
    return "RimGetMessage(" + rimsim::HexBytes(&message, sizeof message) + ") = 0";
}

// traceText_ and traceSize_ are declared before trace_, so their default values are in place
// before open_memstream writes to them. store_ follows folder_, so folder_.Path() is ready.
// device_ is made last, in the body.
TestDevice::TestDevice(uint32_t startTicks)
    : store_(folder_.Path() / "store"), trace_(open_memstream(&traceText_, &traceSize_)) {
    // A constructor has no failure to report to a test, so any setup failure aborts the run.
    if (trace_ == nullptr) {
        std::perror("open_memstream");
        std::abort();
    }
    rimsim::DeviceOptions options;
    options.StoreFolder = store_;
    options.VirtualClock = true;
    options.StartTicks = startTicks;
    options.Trace = trace_;
    device_ = std::make_unique<rimsim::Device>(options);
    // The listener runs on whichever task logs the event, so events_ is guarded by eventsMutex_.
    device_->SetEventListener([this](const rimsim::DeviceEvent& event) {
        std::lock_guard lock(eventsMutex_);
        events_.push_back(event);
    });
    const rimsim::TaskEnd entry = device_->RunEntry(&Entry);
    if (entry != rimsim::TaskEnd::Returned || device_->Registrations().size() != 1) {
        std::fputs("TestDevice: the registration failed\n", stderr);
        std::abort();
    }
    // Marks the registration's calls as seen, so a test's first Calls() shows only its own calls.
    ClearCalls();
}

TestDevice::~TestDevice() {
    // Ends the device first, so no task still writes to trace_ when it is closed. The buffer
    // open_memstream allocated belongs to the caller and is freed after fclose.
    device_.reset();
    std::fclose(trace_);
    std::free(traceText_);
}

rimsim::DeviceControl& TestDevice::Control() { return *device_; }

bool TestDevice::Run(const std::function<void()>& body) {
    TaskBody = &body;
    bool finished = false;
    if (device_->StartApplication(0)) {
        for (;;) {
            // ChangeCount is read before ReapApplication. A change that lands between the two then
            // makes WaitForChange return at once instead of being missed.
            const uint64_t seen = device_->ChangeCount();
            const rimsim::TaskEnd end = device_->ReapApplication();
            if (end != rimsim::TaskEnd::Running) {
                finished = end == rimsim::TaskEnd::Returned;
                break;
            }
            // The task is blocked on a message that will never come. Shutdown ends it, and the
            // loop goes on so the next ReapApplication collects that end; finished is true only
            // for a Returned end.
            if (device_->ApplicationIdle()) {
                ADD_FAILURE() << "the code under test waits for a message that the test did not post";
                device_->Shutdown();
                continue;
            }
            device_->WaitForChange(seen, 1000);
        }
    } else {
        ADD_FAILURE() << "the application task could not be started";
    }
    // body is a reference to the caller's function, so the pointer must not outlive this call.
    TaskBody = nullptr;
    return finished;
}

void TestDevice::Post(const MessageRecord& message) { device_->Post(message); }

void TestDevice::Type(const std::string& keys) {
    // The cast keeps bytes above 0x7f as codes 128 to 255 instead of negative numbers.
    for (const char c : keys) device_->PostKey(static_cast<unsigned char>(c));
}

std::vector<std::string> TestDevice::Calls() {
    // Flushing updates traceText_ and traceSize_. Only the bytes after traceSeen_ are split into
    // lines, so "12 app LcdScroll(6)" becomes "LcdScroll(6)", and a line with fewer than two
    // blanks is kept whole.
    std::fflush(trace_);
    std::vector<std::string> calls;
    std::istringstream lines(std::string(traceText_ + traceSeen_, traceSize_ - traceSeen_));
    for (std::string line; std::getline(lines, line);) {
        // "SEQ TASK CALL": the call after the second blank.
        const std::size_t task = line.find(' ');
        const std::size_t call = task == std::string::npos ? task : line.find(' ', task + 1);
        calls.push_back(call == std::string::npos ? line : line.substr(call + 1));
    }
    return calls;
}

long TestDevice::Count(const std::string& call) {
    const std::vector<std::string> calls = Calls();
    // Whole-line matches only, so the call must be given with its arguments and result.
    return std::count(calls.begin(), calls.end(), call);
}

void TestDevice::ClearCalls() {
    // Flushes first so traceSize_ counts all buffered output before it is marked as seen.
    std::fflush(trace_);
    traceSeen_ = traceSize_;
}

std::vector<rimsim::DeviceEvent> TestDevice::Events(rimsim::DeviceEventKind kind) const {
    std::lock_guard lock(eventsMutex_);
    std::vector<rimsim::DeviceEvent> chosen;
    std::copy_if(events_.begin(), events_.end(), std::back_inserter(chosen),
                 [kind](const rimsim::DeviceEvent& event) { return event.Kind == kind; });
    return chosen;
}

void TestDevice::WriteFile(const std::string& name, const std::string& content) const {
    // Replaces any existing file; the temporary stream closes at the end of the statement.
    std::ofstream(store_ / name, std::ios::binary) << content;
}

std::optional<std::string> TestDevice::ReadFile(const std::string& name) const {
    std::ifstream in(store_ / name, std::ios::binary);
    // A missing file gives nullopt, which tells it apart from an empty file's "".
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> TestDevice::FileNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no order, so the names are sorted to be comparable in tests.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace marigold::handheld::test
