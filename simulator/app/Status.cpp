#include "Status.h"

#include <algorithm>
#include <cstdint>

namespace rimsim {

namespace {

constexpr uint32_t LongestTone = 10000;  // ms; the window plays at most 5 s on and 5 s off

}  // namespace

int32_t ToneFrequency(int32_t value) { return std::clamp<int32_t>(value, 20, 10000); }

std::optional<StatusNote> NoteForEvent(const DeviceEvent& event) {
    switch (event.Kind) {
    case DeviceEventKind::Beep: {
        const auto part = [&](std::size_t i) { return std::clamp<int64_t>(event.Values[i], 0, 5000); };
        const auto sounding = static_cast<uint32_t>(part(1) + part(2));
        const auto value = static_cast<int32_t>(std::clamp<int64_t>(event.Values[0], INT32_MIN, INT32_MAX));
        return StatusNote{"Beep " + std::to_string(ToneFrequency(value)) + " Hz", false,
                          std::clamp(sounding, MinimumNoteMilliseconds, LongestTone)};
    }
    case DeviceEventKind::Alert: return StatusNote{"Alert", true, MinimumNoteMilliseconds};
    case DeviceEventKind::End: return StatusNote{"Application ended", false, 2 * MinimumNoteMilliseconds};
    case DeviceEventKind::SaveFailed:
        return StatusNote{"Save failed: " + event.Text, true, 5 * MinimumNoteMilliseconds};
    case DeviceEventKind::Timeout:
        return StatusNote{"Application stopped: no platform call for " + std::to_string(event.Values[0]) + " ms", true,
                          5 * MinimumNoteMilliseconds};
    default: return std::nullopt;
    }
}

}  // namespace rimsim
