// The handheld page's front end: the device in a worker of the page, around a
// Session as the other front ends are. Keys come from the page through
// HandheldKey; each new frame, the speaker's tones, the alert and the moments
// the device waits for a key go to the page (handheld-worker.js), which draws,
// sounds and keeps the store. The device starts on the home screen. While the
// page watches (its Watch box), the application's hook (Watch.h) hands this
// file each line's view of the run, and every frame the page gets the lines
// run since the last and the latest view, for its trace and Variables panel.
#include <emscripten.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Device.h"
#include "HomeScreen.h"
#include "Limits.h"
#include "Loader.h"
#include "RunView.h"
#include "Session.h"
#include "Status.h"
#include "Watch.h"

namespace {

// Keys the page has sent and the device has not yet been given.
std::mutex keysLock;
std::condition_variable keysArrived;
std::deque<int32_t> keys;

// Not key codes: the page's cursor keys, which move the home screen's selection.
constexpr int32_t SelectPrevious = -1;
constexpr int32_t SelectNext = -2;

constexpr auto FrameInterval = std::chrono::milliseconds(16);

// What the watch hook gathered since the page last heard: the lines run
// (their trace; at most TraceKept characters, the latest, for a run faster
// than the page) and the view before the latest of them.
constexpr std::size_t TraceKept = 8192;
std::mutex watchLock;
std::string watchedTrace;
std::string watchedView;  // as JSON, for the page
bool watchedNew = false;

// The hook, on the application's thread before each line.
void WatchLine(const marigold::CoreState& core) {
    const marigold::RunView view = marigold::ViewRun(core);
    if (view.Line == marigold::SentinelLine) return;  // the end every run meets; not the program's
    std::string json =
        "{\"line\":" + std::to_string(view.Line) + ",\"steps\":" + std::to_string(view.Steps) + ",\"variables\":[";
    for (std::size_t i = 0; i < marigold::NamedVariables; ++i) {
        json += (i == 0 ? "" : ",") + std::to_string(view.Variables[i]);
    }
    json += "],\"gosub\":[";
    for (int32_t i = 0; i < view.GosubCount; ++i) json += (i == 0 ? "" : ",") + std::to_string(view.GosubLines[i]);
    json += "],\"loops\":[";
    for (std::size_t i = 0; i < view.LoopCount; ++i) {
        const marigold::OpenLoop& loop = view.Loops[i];
        json += std::string(i == 0 ? "" : ",") + "[\"" + static_cast<char>(loop.Variable) + "\"," +
                std::to_string(loop.Limit) + "," + std::to_string(loop.Step) + "," + std::to_string(loop.ForLine) + "]";
    }
    json += "]}";
    std::lock_guard lock(watchLock);
    // Each run's trace starts on a line of its own.
    static bool tracedBefore = false;
    if (view.Steps == 0 && tracedBefore) watchedTrace += '\n';
    tracedBefore = true;
    watchedTrace += '[' + std::to_string(view.Line) + ']';
    if (watchedTrace.size() > TraceKept)
        watchedTrace.erase(0, watchedTrace.find('[', watchedTrace.size() - TraceKept / 2));
    watchedView = std::move(json);
    watchedNew = true;
}

}  // namespace

// Called by the worker's own thread: the page's Watch box, on (1) or off (0).
// Off, the application's hook is empty and a run is as fast as unwatched.
extern "C" EMSCRIPTEN_KEEPALIVE void HandheldWatch(int32_t on) {
    marigold::handheld::WatchLines.store(on != 0 ? &WatchLine : nullptr);
}

// Called by the worker's own thread (the page's messages arrive there).
extern "C" EMSCRIPTEN_KEEPALIVE void HandheldKey(int32_t code) {
    {
        std::lock_guard lock(keysLock);
        keys.push_back(code);
    }
    keysArrived.notify_one();
}

int main() {
    rimsim::DeviceOptions options;
    options.StoreFolder = "/store";
    rimsim::Device device(options);
    rimsim::LoadedApplication loaded;
    if (std::string error; !rimsim::LoadApplication("/app/Marigold40.so", &loaded, &error)) {
        std::fprintf(stderr, "handheld: %s\n", error.c_str());
        return 1;
    }
    device.RunEntry(loaded.Header->Entry);
    rimsim::HomeScreen home(device);
    rimsim::Session session(device, home);

    // The speaker and the alert, noted on the task that logs them and passed
    // to the page from this loop.
    std::mutex eventsLock;
    std::vector<rimsim::DeviceEvent> events;
    device.SetEventListener([&](const rimsim::DeviceEvent& event) {
        if (event.Kind == rimsim::DeviceEventKind::Beep || event.Kind == rimsim::DeviceEventKind::Alert) {
            std::lock_guard lock(eventsLock);
            events.push_back(event);
        }
    });

    session.Begin(/*startFirst=*/false);
    uint64_t shownFrame = UINT64_MAX;
    uint64_t keysGiven = 0;
    bool wasWaiting = false;
    for (;;) {
        std::deque<int32_t> batch;
        {
            std::unique_lock lock(keysLock);
            keysArrived.wait_for(lock, FrameInterval, [] { return !keys.empty(); });
            batch.swap(keys);
        }
        for (const int32_t code : batch) {
            if (code == SelectPrevious || code == SelectNext) {
                if (!device.ApplicationRunning()) home.Move(code == SelectPrevious ? -1 : 1);
            } else {
                session.SendKey(code);
            }
            ++keysGiven;
        }
        if (device.ApplicationRunning()) {
            session.ReapAndRedrawHome();
        } else {
            while (session.ServeHome()) {
            }
        }

        std::vector<rimsim::DeviceEvent> happened;
        {
            std::lock_guard lock(eventsLock);
            happened.swap(events);
        }
        for (const rimsim::DeviceEvent& event : happened) {
            if (event.Kind == rimsim::DeviceEventKind::Beep) {
                // RimSpeakerBeep(frequency, on ms, off ms, volume in percent).
                const auto on = static_cast<int32_t>(std::clamp<int64_t>(event.Values[1], 0, 5000));
                const auto off = static_cast<int32_t>(std::clamp<int64_t>(event.Values[2], 0, 5000));
                const auto volume = static_cast<int32_t>(std::clamp<int64_t>(event.Values[3], 0, 100));
                const int32_t hz = rimsim::ToneFrequency(
                    static_cast<int32_t>(std::clamp<int64_t>(event.Values[0], INT32_MIN, INT32_MAX)));
                MAIN_THREAD_EM_ASM({ handheldOut.beep($0, $1, $2, $3); }, hz, on, off, volume);
            } else {
                MAIN_THREAD_EM_ASM({ handheldOut.alert(); });
            }
        }

        // Waiting: every key given has been taken, and the application (or
        // the home screen) waits for the next; the store is then at rest. Judged before the frame is read, so
        // that the frame sent is the one the device shows while it waits.
        const bool waiting = batch.empty() && device.PendingMessages() == 0 && session.Waiting();
        const uint64_t frame = device.FrameCount();
        if (frame != shownFrame) {
            shownFrame = frame;
            const std::vector<uint8_t> pixels = device.VisiblePixels();
            MAIN_THREAD_EM_ASM({ handheldOut.frame(HEAPU8.slice($0, $0 + $1 * $2), $1, $2); }, pixels.data(),
                               rimsim::Display::Width, device.Height());
            // The same frame read back as text (what --dump-text writes), for screen readers.
            const std::string text = device.VisibleText();
            MAIN_THREAD_EM_ASM({ handheldOut.text(UTF8ToString($0)); }, text.c_str());
        }
        {
            std::string trace;
            std::string view;
            {
                std::lock_guard lock(watchLock);
                if (watchedNew) {
                    trace.swap(watchedTrace);
                    view.swap(watchedView);
                    watchedNew = false;
                }
            }
            if (!view.empty()) {
                MAIN_THREAD_EM_ASM({ handheldOut.watched(UTF8ToString($0), UTF8ToString($1)); }, trace.c_str(),
                                   view.c_str());
            }
        }
        if (waiting != wasWaiting) {
            wasWaiting = waiting;
            MAIN_THREAD_EM_ASM({ handheldOut.waiting($0, $1, $2); }, waiting ? 1 : 0, static_cast<double>(keysGiven),
                               device.ApplicationRunning() ? 1 : 0);
        }
    }
}
