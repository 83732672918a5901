#include "Status.h"

#include <algorithm>
#include <sstream>

namespace rimsim {

namespace {

constexpr uint32_t LongestTone = 10000;  // ms; the window plays at most 5 s on and 5 s off

}  // namespace

int32_t ToneFrequency(int32_t value) {
    return std::clamp<int32_t>(value, 20, 10000);
}

std::optional<StatusNote> NoteForEvent(const std::string& event) {
    std::istringstream words(event);
    std::string ticks;
    std::string kind;
    words >> ticks >> kind;
    if (kind == "beep") {
        int32_t value = 0;
        int32_t on = 0;
        int32_t off = 0;
        words >> value >> on >> off;
        const auto sounding = static_cast<uint32_t>(std::clamp<int32_t>(on, 0, 5000) + std::clamp<int32_t>(off, 0, 5000));
        return StatusNote{"Beep " + std::to_string(ToneFrequency(value)) + " Hz", false,
                          std::clamp(sounding, MinimumNoteMilliseconds, LongestTone)};
    }
    if (kind == "alert") {
        return StatusNote{"Alert", true, MinimumNoteMilliseconds};
    }
    if (kind == "end") {
        return StatusNote{"Application ended", false, 2 * MinimumNoteMilliseconds};
    }
    return std::nullopt;
}

}  // namespace rimsim
