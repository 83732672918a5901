// The status notes for device events, and the board that shows them while
// they last.
#include "Status.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace rimsim {

namespace {

constexpr uint32_t LongestTone = 10000;  // ms; the window plays at most 5 s on and 5 s off

}  // namespace

// The value is held within 20..10000 Hz.
int32_t ToneFrequency(int32_t value) { return std::clamp<int32_t>(value, 20, 10000); }

std::optional<StatusNote> NoteForEvent(const DeviceEvent& event) {
    switch (event.Kind) {
    case DeviceEventKind::Beep: {
        // Each of the two duration values is held within 0..5000 ms, so the sum is at most 10000.
        // For 200 and 300 the note lasts 500 ms, which is raised to MinimumNoteMilliseconds, 1000;
        // for 4000 and 3000 it lasts 7000.
        const auto part = [&](std::size_t i) { return std::clamp<int64_t>(event.Values[i], 0, 5000); };
        const auto sounding = static_cast<uint32_t>(part(1) + part(2));
        // The first value is narrowed to the int32 range before ToneFrequency limits it.
        const auto value = static_cast<int32_t>(std::clamp<int64_t>(event.Values[0], INT32_MIN, INT32_MAX));
        return StatusNote{"Beep " + std::to_string(ToneFrequency(value)) + " Hz", false,
                          std::clamp(sounding, MinimumNoteMilliseconds, LongestTone), event.Kind};
    }
    case DeviceEventKind::Alert: return StatusNote{"Alert", true, MinimumNoteMilliseconds, event.Kind};
    // Multiples of the minimum give the application's end 2 s and a failed save or a timeout 5 s.
    case DeviceEventKind::End: return StatusNote{"Application ended", false, 2 * MinimumNoteMilliseconds, event.Kind};
    case DeviceEventKind::SaveFailed:
        return StatusNote{"Save failed: " + event.Text, true, 5 * MinimumNoteMilliseconds, event.Kind};
    case DeviceEventKind::Timeout:
        return StatusNote{"Application stopped: no platform call for " + std::to_string(event.Values[0]) + " ms", true,
                          5 * MinimumNoteMilliseconds, event.Kind};
    default: return std::nullopt;
    }
}

StatusBoard::StatusBoard() : start_(std::chrono::steady_clock::now()) {}

void StatusBoard::Post(const DeviceEvent& event) {
    if (auto note = NoteForEvent(event)) {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(*note));
    }
}

// The posted notes are swapped out under the lock, so the lock is held only briefly and notes are
// added outside it. The result is true when a note expired or any note arrived, even one that only
// replaced a note of its kind.
bool StatusBoard::Update() {
    std::vector<StatusNote> taken;
    {
        std::lock_guard lock(postedMutex_);
        taken.swap(posted_);
    }
    for (const StatusNote& note : taken) {
        Add(note, Now());
    }
    return Expire(Now()) || !taken.empty();
}

uint64_t StatusBoard::Now() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

void StatusBoard::Add(const StatusNote& note, uint64_t nowMilliseconds) {
    // Only one note per kind is shown. An earlier note of the same kind is dropped, and the new
    // one goes to the end, so the notes stay in order of arrival.
    std::erase_if(shown_, [&](const Lasting& lasting) { return lasting.Note.Kind == note.Kind; });
    shown_.push_back({note, nowMilliseconds + note.Milliseconds});
}

bool StatusBoard::Expire(uint64_t nowMilliseconds) {
    // std::erase_if returns the number of notes removed, so a non-zero count means the shown notes
    // changed.
    return std::erase_if(shown_, [&](const Lasting& lasting) { return nowMilliseconds >= lasting.Until; }) != 0;
}

std::string StatusBoard::Text() const {
    std::string text;
    for (const Lasting& lasting : shown_) {
        text += (text.empty() ? "" : "  ") + lasting.Note.Text;
    }
    return text;
}

bool StatusBoard::Alert() const {
    return std::any_of(shown_.begin(), shown_.end(), [](const Lasting& lasting) { return lasting.Note.Alert; });
}

}  // namespace rimsim
