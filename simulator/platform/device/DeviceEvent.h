// The device's events: what happened that the program cannot see through its
// own calls (a task ended, the speaker sounded, the heap refused a block).
// Front ends react to the typed event; the event log is its text, made by
// FormatEvent alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace rimsim {

// How a task ended.
enum class TaskEnd : uint8_t {
    Running,
    Terminated,  // RimTerminateThread
    Returned,    // its routine returned
    Budget,      // the step budget was spent
    Shutdown,    // the device was shut down under it
    Timeout,     // it ran --timeout seconds without calling the platform
    Lost,        // its thread ended by a system call of the application's own
};
const char* TaskEndName(TaskEnd end);

enum class DeviceEventKind : uint8_t {
    EntryEnd,         // the entry routine's task ended: How
    Start,            // an application was started: Text is its quoted name
    End,              // the application's task was reaped: How, LiveBlocks, LiveBytes
    StackMisaligned,  // a platform call's host code ran on a misaligned stack
    BudgetSpent,      // the application spent its step budget
    HeapRefused,      // RimMalloc refused: Values[0] bytes
    HeapRefusedFree,  // RimFree of a block the heap never gave
    Beep,             // RimSpeakerBeep: Values are its four arguments
    Alert,            // RimTestAlert: Values[0] the count, Text the record's bytes
    SetPid,           // RimSetPID: Text the record in words, or "0"
    Register,         // ribbon's registration: Text its fields in words
    Closing,          // ribbon's closing call
    Timeout,          // the application ran Values[0] ms without calling the platform
    SaveFailed,       // a descriptor's close could not store its content: Text the quoted name and why
};

struct DeviceEvent {
    DeviceEvent() = default;
    explicit DeviceEvent(DeviceEventKind kind, std::array<int64_t, 4> values = {}, std::string text = {})
        : Kind(kind), Values(values), Text(std::move(text)) {}
    // A task's end (EntryEnd, End) with the heap's live blocks and bytes.
    DeviceEvent(DeviceEventKind kind, TaskEnd how, uint64_t liveBlocks = 0, uint64_t liveBytes = 0)
        : Kind(kind), How(how), LiveBlocks(liveBlocks), LiveBytes(liveBytes) {}

    DeviceEventKind Kind = DeviceEventKind::Closing;
    uint32_t Ticks = 0;  // set by the device as the event is logged
    std::array<int64_t, 4> Values{};
    TaskEnd How = TaskEnd::Running;
    uint64_t LiveBlocks = 0;
    uint64_t LiveBytes = 0;
    std::string Text;
};

// The event's line in the event log: "TICKS kind arguments".
std::string FormatEvent(const DeviceEvent& event);

}  // namespace rimsim
