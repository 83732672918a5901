// The platform stand-in's device for the unit tests of the handheld parts: a
// fresh device with a store folder of its own and a virtual clock, every
// platform call traced. Code that reads messages runs as the application
// task, started through the home screen's registration like the
// application's own thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Device.h"
#include "RimOs.h"
#include "TestFiles.h"

namespace marigold::handheld::test {

// A key press of `code` from `device`, and any other message.
MessageRecord Key(int32_t code, int32_t device = RIM_DEVICE_KEYBOARD);
MessageRecord Message(int32_t event, int32_t code, int32_t device = RIM_DEVICE_KEYBOARD);

// The trace line of an RimGetMessage call that read `message`.
std::string Got(const MessageRecord& message);

class TestDevice {
public:
    explicit TestDevice(uint32_t startTicks = 0);
    ~TestDevice();
    TestDevice(const TestDevice&) = delete;
    TestDevice& operator=(const TestDevice&) = delete;

    rimsim::DeviceControl& Control();

    // Runs `body` as the application task and waits until it returns. A body
    // that waits for a message when none is left (the test posted too few) is
    // ended with the device, and the test fails: returns false.
    bool Run(const std::function<void()>& body);

    void Post(const MessageRecord& message);
    void Type(const std::string& keys);  // a key press for each character

    // The platform calls since the last ClearCalls as their trace lines
    // ("Name(arguments) = result"), without sequence number and task.
    std::vector<std::string> Calls();
    long Count(const std::string& call);
    void ClearCalls();

    // The events of one kind, in order, since the device was made.
    std::vector<rimsim::DeviceEvent> Events(rimsim::DeviceEventKind kind) const;

    // The store folder's files, read and written directly.
    const std::filesystem::path& Store() const { return store_; }
    void WriteFile(const std::string& name, const std::string& content) const;
    std::optional<std::string> ReadFile(const std::string& name) const;
    std::vector<std::string> FileNames() const;  // in byte order

private:
    marigold::test::ScratchDir folder_{"marigold-handheld"};
    std::filesystem::path store_;
    char* traceText_ = nullptr;
    std::size_t traceSize_ = 0;
    std::FILE* trace_ = nullptr;
    std::size_t traceSeen_ = 0;       // bytes of the trace before the first line Calls shows
    mutable std::mutex eventsMutex_;  // the listener runs on the task that logs the event
    std::vector<rimsim::DeviceEvent> events_;
    std::unique_ptr<rimsim::Device> device_;
};

}  // namespace marigold::handheld::test
