// Plain words for the device events that a person should notice: the speaker
// and the alert. The terminal's status line and the window's title show them
// while they last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace rimsim {

struct StatusNote {
    std::string Text;              // "Beep 440 Hz", "Alert", "Application ended"
    bool Alert = false;            // shown highlighted
    uint32_t Milliseconds = 0;     // how long it stays, at least MinimumNoteMilliseconds
};

// Short notes stay this long so that they can be read.
constexpr uint32_t MinimumNoteMilliseconds = 1000;

// The tone the speaker plays for RimSpeakerBeep's first value: that many Hz,
// limited to what can be heard.
int32_t ToneFrequency(int32_t value);

// The note for one line of the device-event log ("TICKS beep 440 50 50 100",
// "TICKS alert 1 {...}", "TICKS end ..."), or nothing for the other events.
std::optional<StatusNote> NoteForEvent(const std::string& event);

}  // namespace rimsim
