// The handheld's Host: display, keyboard, speaker, vibrating alert and sleep.
#include "HandheldHost.h"

#include <algorithm>

#include "Random.h"
#include "TextScreen.h"
#include "Watch.h"

extern "C" const uint8_t AlertTemplate[9] = {0x32, 0x01, 0x01, 0x01, 0x0a, 0x01, 0x02, 0x02, 0x00};

namespace marigold::handheld {

AlertRecord MakeAlertRecord(int32_t value) {
    AlertRecord record{};
    std::copy(std::begin(AlertTemplate), std::end(AlertTemplate), record.begin());
    record[4] = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFFU);
    return record;
}

void HandheldHost::PrintText(const char* text) { PrintLine(app_.Screen, text); }

void HandheldHost::PrintNumber(int32_t value) {
    RimSprintf(app_.Core.InputBuffer, static_cast<int32_t>(InputBufferSize), "%d", static_cast<int>(value));
    PrintLine(app_.Screen, app_.Core.InputBuffer);
}

void HandheldHost::InputLine(char (&inputBuffer)[InputBufferSize]) { EditInputLine(app_.Screen, inputBuffer); }

// Any key press counts, from any device; every other message is dropped.
int32_t HandheldHost::ReadKey() {
    do {
        RimGetMessage(&app_.Screen.Message);
    } while (app_.Screen.Message.Event != RIM_EVENT_KEY_DOWN);
    return app_.Screen.Message.Code;
}

void HandheldHost::Sound(int32_t value) { RimSpeakerBeep(value, 50, 50, 100); }

void HandheldHost::Vibrate(int32_t value) {
    const AlertRecord record = MakeAlertRecord(value);
    RimTestAlert(1, record.data());
}

void HandheldHost::Wait(int32_t value) { RimSleep(value); }

// Once per executed line: what was printed becomes visible, other tasks run.
#if MARIGOLD_HANDHELD_WATCH
std::atomic<LineWatcher> WatchLines{nullptr};
#endif

void HandheldHost::BeforeStatement() {
#if MARIGOLD_HANDHELD_WATCH
    if (const LineWatcher watch = WatchLines.load(std::memory_order_relaxed)) watch(app_.Core);
#endif
    LcdForceRefresh();
    RimTaskYield();
}

void SeedRandom(CoreState& core) { RandomSeed(core, RimGetTicks()); }

}  // namespace marigold::handheld
