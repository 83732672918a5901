// The device's events: their names and their lines in the event log.
#include "DeviceEvent.h"

#include <cinttypes>
#include <cstdio>

namespace rimsim {

// Gives each TaskEnd the word that FormatEvent writes after "entry-end" and "end". A value outside
// the enum falls through the switch and reads "?".
const char* TaskEndName(TaskEnd end) {
    switch (end) {
    case TaskEnd::Running: return "running";
    case TaskEnd::Terminated: return "terminated";
    case TaskEnd::Returned: return "returned";
    case TaskEnd::Budget: return "budget";
    case TaskEnd::Shutdown: return "shutdown";
    case TaskEnd::Timeout: return "timeout";
    case TaskEnd::Lost: return "lost";
    }
    return "?";
}

namespace {

// Builds the part of the line after the ticks: the kind's name, then the fields its comment in
// DeviceEvent.h names, with numbers printed by to_string in decimal. For example, a HeapRefused
// with Values[0] 48 reads "heap-refused 48". An unknown kind reads "?".
std::string Arguments(const DeviceEvent& event) {
    const auto value = [&](std::size_t i) { return std::to_string(event.Values[i]); };
    switch (event.Kind) {
    case DeviceEventKind::EntryEnd: return std::string("entry-end ") + TaskEndName(event.How);
    case DeviceEventKind::Start: return "start " + event.Text;
    case DeviceEventKind::End: {
        char line[128];
        // The longest line, "end terminated" with two 20-digit counts and their labels, comes to
        // 89 characters, so 128 bytes hold any End line whole.
        std::snprintf(line, sizeof line, "end %s heap-live-blocks=%" PRIu64 " heap-live-bytes=%" PRIu64,
                      TaskEndName(event.How), event.LiveBlocks, event.LiveBytes);
        return line;
    }
    case DeviceEventKind::StackMisaligned: return "stack-misaligned";
    case DeviceEventKind::BudgetSpent: return "budget-spent";
    case DeviceEventKind::HeapRefused: return "heap-refused " + value(0);
    case DeviceEventKind::HeapRefusedFree: return "heap-refused-free";
    case DeviceEventKind::Beep: return "beep " + value(0) + " " + value(1) + " " + value(2) + " " + value(3);
    case DeviceEventKind::Alert: return "alert " + value(0) + " " + event.Text;
    case DeviceEventKind::SetPid: return "setpid " + event.Text;
    case DeviceEventKind::Register: return "register " + event.Text;
    case DeviceEventKind::Closing: return "closing";
    case DeviceEventKind::Timeout: return "timeout " + value(0);
    case DeviceEventKind::SaveFailed: return "save-failed " + event.Text;
    }
    return "?";
}

}  // namespace

// Puts the ticks first. For example, a Beep logged at tick 1200 with values 1, 2, 3 and 4 reads
// "1200 beep 1 2 3 4".
std::string FormatEvent(const DeviceEvent& event) { return std::to_string(event.Ticks) + " " + Arguments(event); }

}  // namespace rimsim
