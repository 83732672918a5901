// Plain words for the device events that a person should notice: the speaker
// and the alert. The terminal's status line and the window's strip and title
// show them while they last.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeviceEvent.h"

namespace rimsim {

struct StatusNote {
    std::string Text;                              // "Beep 440 Hz", "Alert", "Application ended"
    bool Alert = false;                            // shown highlighted
    uint32_t Milliseconds = 0;                     // how long it stays, at least MinimumNoteMilliseconds
    DeviceEventKind Kind = DeviceEventKind::Beep;  // a later note of the same kind replaces it
};

// Short notes stay this long so that they can be read.
constexpr uint32_t MinimumNoteMilliseconds = 1000;

// The tone the speaker plays for RimSpeakerBeep's first value: that many Hz,
// limited to what can be heard.
int32_t ToneFrequency(int32_t value);

// The note for a device event (the speaker, the alert, the application's
// end), or nothing for the other events.
std::optional<StatusNote> NoteForEvent(const DeviceEvent& event);

// What the status shows while the home screen is up and no note lasts. It is
// the simulator's own text, never drawn on the device's screen.
inline constexpr const char* HomeHint = "Enter: open  Ctrl-Q: leave";

// The notes that last at one moment: the latest of each kind, each until its
// own time is over, so that a beep and the alert of the same moment both show.
// The terminal and the window both show their notes through a board; it
// keeps the time by its own clock.
class StatusBoard {
public:
    StatusBoard();
    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;

    // A device event, from any thread (the device's event listener): its
    // note, when it has one, shows from the next Update.
    void Post(const DeviceEvent& event);
    // Takes in the posted notes and drops those whose time is over, by the
    // board's clock; true when the notes shown changed.
    bool Update();
    // The board's clock: milliseconds since it was made.
    uint64_t Now() const;

    // The same at a given moment of the board's clock (Update uses them).
    void Add(const StatusNote& note, uint64_t nowMilliseconds);
    // Drops the notes whose time is over; true when one was dropped.
    bool Expire(uint64_t nowMilliseconds);
    bool Empty() const { return shown_.empty(); }
    // The lasting notes in the order they came, two blanks apart.
    std::string Text() const;
    // True while an alert note lasts (shown highlighted).
    bool Alert() const;

private:
    struct Lasting {
        StatusNote Note;
        uint64_t Until = 0;
    };
    std::chrono::steady_clock::time_point start_;
    std::mutex postedMutex_;
    std::vector<StatusNote> posted_;  // guarded by postedMutex_
    std::vector<Lasting> shown_;
};

}  // namespace rimsim
