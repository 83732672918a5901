// Plain words for the device events that a person should notice: the speaker
// and the alert. The terminal's status line and the window's title show them
// while they last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DeviceEvent.h"

namespace rimsim {

struct StatusNote {
    std::string Text;           // "Beep 440 Hz", "Alert", "Application ended"
    bool Alert = false;         // shown highlighted
    uint32_t Milliseconds = 0;  // how long it stays, at least MinimumNoteMilliseconds
};

// Short notes stay this long so that they can be read.
constexpr uint32_t MinimumNoteMilliseconds = 1000;

// The tone the speaker plays for RimSpeakerBeep's first value: that many Hz,
// limited to what can be heard.
int32_t ToneFrequency(int32_t value);

// The note for a device event (the speaker, the alert, the application's
// end), or nothing for the other events.
std::optional<StatusNote> NoteForEvent(const DeviceEvent& event);

}  // namespace rimsim
