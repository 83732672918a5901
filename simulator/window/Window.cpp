// The window front end (SDL2): the picture scaled up with the status strip
// under it, key input, the speaker's tones and the alert's flash.
#include "Window.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "MiniFont.h"
#include "Status.h"

namespace rimsim {

namespace {

constexpr uint32_t Background = 0xffc8d0b0;  // a greenish grey
constexpr uint32_t Ink = 0xff202818;
constexpr uint32_t AlertBackground = 0xffe05040;
constexpr int AudioRate = 22050;
constexpr int AlertMilliseconds = 600;
constexpr int FrameMilliseconds = 16;
constexpr int StatusRows = 8;  // device pixels under the display for the status text

// Runs `open` with the standard error stream sent to /dev/null: the display
// and audio libraries under SDL print their own errors there when there is no
// display or no device, and SDL's error text says it in one line.
template <typename Open>
auto Quietly(Open open) {
    std::fflush(stderr);
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) {
        ::dup2(null, STDERR_FILENO);
    }
    auto result = open();
    std::fflush(stderr);
    if (saved >= 0) {
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
    if (null >= 0) {
        ::close(null);
    }
    return result;
}

// The speaker, or 0 with one line on standard error when there is none.
SDL_AudioDeviceID OpenSpeaker() {
    const SDL_AudioDeviceID audio = Quietly([] {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return SDL_AudioDeviceID{0};
        }
        SDL_AudioSpec want{};
        want.freq = AudioRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        return SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    });
    if (audio == 0) {
        std::fprintf(stderr, "rimsim: no sound device (%s); beeps are silent\n", SDL_GetError());
        return 0;
    }
    SDL_PauseAudioDevice(audio, 0);
    return audio;
}

// When no display can be reached, SDL falls back to drivers that show nothing
// (offscreen, dummy); a window nobody sees is an error unless such a driver
// was asked for by name in SDL_VIDEODRIVER.
bool ShowsWindows(const char* driver) {
    if (std::getenv("SDL_VIDEODRIVER") != nullptr) {
        return true;
    }
    return driver != nullptr && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0 &&
           std::strcmp(driver, "evdev") != 0;
}

// Text in the simulator's own small font (capitals), each device pixel a
// scale × scale square.
void DrawText(SDL_Renderer* renderer, const std::string& text, int x, int y, int scale) {
    for (const char raw : text) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
        if (c >= MiniFontFirst && c <= MiniFontLast) {
            const std::size_t glyph = static_cast<std::size_t>(c - MiniFontFirst) * 4;
            for (int column = 0; column < 4; ++column) {
                const uint8_t bits = MiniFontColumns[glyph + static_cast<std::size_t>(column)];
                for (int row = 0; row < 6; ++row) {
                    if (((bits >> row) & 1u) != 0) {
                        const SDL_Rect dot = {x + column * scale, y + row * scale, scale, scale};
                        SDL_RenderFillRect(renderer, &dot);
                    }
                }
            }
        }
        x += 4 * scale;
    }
}

void SetDrawColour(SDL_Renderer* renderer, uint32_t argb) {
    SDL_SetRenderDrawColor(renderer, static_cast<uint8_t>(argb >> 16), static_cast<uint8_t>(argb >> 8),
                           static_cast<uint8_t>(argb), 0xff);
}

// The speaker: RimSpeakerBeep(frequency in Hz, on ms, off ms, volume in percent).
std::vector<int16_t> Tone(const std::array<int64_t, 4>& beep) {
    const int32_t hz = ToneFrequency(static_cast<int32_t>(std::clamp<int64_t>(beep[0], INT32_MIN, INT32_MAX)));
    const auto on = static_cast<int32_t>(std::clamp<int64_t>(beep[1], 0, 5000));
    const auto off = static_cast<int32_t>(std::clamp<int64_t>(beep[2], 0, 5000));
    const double amplitude = 8000.0 * static_cast<double>(std::clamp<int64_t>(beep[3], 0, 100)) / 100.0;
    std::vector<int16_t> samples;
    const auto onSamples = static_cast<std::size_t>(AudioRate * on / 1000);
    const auto offSamples = static_cast<std::size_t>(AudioRate * off / 1000);
    samples.reserve(onSamples + offSamples);
    for (std::size_t i = 0; i < onSamples; ++i) {
        const double phase = std::fmod(static_cast<double>(i) * hz / AudioRate, 1.0);
        samples.push_back(static_cast<int16_t>(phase < 0.5 ? amplitude : -amplitude));
    }
    samples.resize(onSamples + offSamples, 0);
    return samples;
}

// SDL while the window front end runs, held in one place: the video
// subsystem, the speaker, the window, its renderer and the texture the
// display is copied to. The destructor releases what was made, once, in
// reverse order, whichever way the front end leaves. SDL_Quit is not called
// on any path: it would unload the X libraries, and memory that they keep to
// the end would then show in leak reports without their names. The program
// ends soon after.
class SdlWindow {
public:
    SdlWindow() = default;
    SdlWindow(const SdlWindow&) = delete;
    SdlWindow& operator=(const SdlWindow&) = delete;
    ~SdlWindow() {
        if (audio_ != 0) {
            SDL_CloseAudioDevice(audio_);
        }
        if (texture_ != nullptr) {
            SDL_DestroyTexture(texture_);
        }
        if (renderer_ != nullptr) {
            SDL_DestroyRenderer(renderer_);
        }
        if (window_ != nullptr) {
            SDL_DestroyWindow(window_);
        }
    }

    // Opens a window for a display `height` pixels high, each device pixel
    // scale × scale, and the speaker when there is one. False, with one line
    // on standard error, when there is no window to draw in.
    bool Open(int scale, int height) {
        // The display libraries that SDL tries in turn print their own
        // complaints; one line of ours says what went wrong.
        if (Quietly([] { return SDL_Init(SDL_INIT_VIDEO); }) != 0) {
            std::fprintf(stderr, "rimsim: cannot open a window: %s\n", SDL_GetError());
            return false;
        }
        if (!ShowsWindows(SDL_GetCurrentVideoDriver())) {
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr, "rimsim: no display to open a window on (DISPLAY %s%s); try --frontend terminal\n",
                         display != nullptr ? "is " : "is not set", display != nullptr ? display : "");
            return false;
        }
        audio_ = OpenSpeaker();
        window_ = SDL_CreateWindow("rimsim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   (Display::Width + 4) * scale, (height + 4 + StatusRows) * scale, 0);
        renderer_ = window_ != nullptr ? SDL_CreateRenderer(window_, -1, 0) : nullptr;
        if (renderer_ == nullptr && window_ != nullptr) {
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        }
        texture_ = renderer_ != nullptr ? SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                                            SDL_TEXTUREACCESS_STREAMING, Display::Width, height)
                                        : nullptr;
        if (texture_ == nullptr) {
            std::fprintf(stderr, "rimsim: cannot draw in a window: %s\n", SDL_GetError());
            return false;
        }
        return true;
    }

    SDL_Window* Window() const { return window_; }
    SDL_Renderer* Renderer() const { return renderer_; }
    SDL_Texture* Texture() const { return texture_; }
    SDL_AudioDeviceID Audio() const { return audio_; }  // 0: no sound device

private:
    SDL_AudioDeviceID audio_ = 0;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
};

// The window's input: key presses to the session, the cursor keys to the
// home screen's selection; HostQuit when the person closes the window or
// presses Ctrl-Q (or Ctrl-C).
std::optional<StopReason> ReadInput(Session& session, DeviceControl& device, HomeScreen& home) {
    std::optional<StopReason> why;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
        if (event.type == SDL_QUIT) {
            why = StopReason::HostQuit;
        } else if (event.type == SDL_TEXTINPUT) {
            for (const char* c = event.text.text; *c != '\0'; ++c) {
                session.SendKey(static_cast<unsigned char>(*c));
            }
        } else if (event.type == SDL_KEYDOWN) {
            const SDL_Keycode key = event.key.keysym.sym;
            if ((event.key.keysym.mod & KMOD_CTRL) != 0 && (key == SDLK_q || key == SDLK_c)) {
                why = StopReason::HostQuit;
            } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
                session.SendKey(RIM_KEY_ENTER);
            } else if (key == SDLK_BACKSPACE) {
                session.SendKey(RIM_KEY_BACKSPACE);
            } else if (key == SDLK_ESCAPE) {
                session.SendKey(RIM_KEY_ESCAPE);
            } else if (key == SDLK_TAB) {
                session.SendKey(RIM_KEY_TAB);
            } else if ((key == SDLK_UP || key == SDLK_DOWN) && !device.ApplicationRunning()) {
                home.Move(key == SDLK_UP ? -1 : 1);
            }
        }
    }
    return why;
}

// The window's output: the speaker's tones, the alert's flash, the picture
// with the strip of status notes under it, and the title.
class WindowOutput {
public:
    WindowOutput(const SdlWindow& sdl, int scale, int height)
        : sdl_(sdl), scale_(scale), height_(height), argb_(static_cast<std::size_t>(Display::Width * height)) {}

    // From the device's thread: the events the window sounds or flashes for.
    void Post(const DeviceEvent& event) {
        if (event.Kind == DeviceEventKind::Beep || event.Kind == DeviceEventKind::Alert) {
            std::lock_guard lock(pendingMutex_);
            pending_.push_back(event);
        }
    }

    // Plays the posted tones and starts the posted alerts' flash, timed by
    // the status board's clock.
    void Sound(const StatusBoard& board) {
        std::lock_guard lock(pendingMutex_);
        while (!pending_.empty()) {
            const DeviceEvent happened = pending_.front();
            pending_.pop_front();
            if (happened.Kind == DeviceEventKind::Beep && sdl_.Audio() != 0) {
                const auto samples = Tone(happened.Values);
                SDL_QueueAudio(sdl_.Audio(), samples.data(), static_cast<uint32_t>(samples.size() * sizeof(int16_t)));
            } else if (happened.Kind == DeviceEventKind::Alert) {
                alertUntil_ = board.Now() + AlertMilliseconds;
            }
        }
    }

    // Draws the picture and the strip when either changed, or the flash
    // began or ended.
    void Draw(DeviceControl& device, const StatusBoard& board) {
        // The strip under the display: the lasting notes, else on the home
        // screen how to go on. The title names the notes alone.
        const std::string strip = !board.Empty()                 ? board.Text()
                                  : !device.ApplicationRunning() ? std::string(HomeHint)
                                                                 : std::string();
        if (strip != shownStrip_) {
            shownStrip_ = strip;
            SDL_SetWindowTitle(sdl_.Window(), board.Empty() ? "rimsim" : ("rimsim - " + board.Text()).c_str());
            shownFrame_ = UINT64_MAX;  // the strip is drawn with the picture
        }
        const bool alerting = board.Now() < alertUntil_;
        const uint64_t frame = device.FrameCount();
        if (frame == shownFrame_ && alerting == alertShown_) {
            return;
        }
        shownFrame_ = frame;
        alertShown_ = alerting;
        const auto pixels = device.VisiblePixels();
        for (std::size_t i = 0; i < argb_.size(); ++i) {
            argb_[i] = pixels[i] != 0 ? Ink : Background;
        }
        SDL_Renderer* renderer = sdl_.Renderer();
        SDL_UpdateTexture(sdl_.Texture(), nullptr, argb_.data(), Display::Width * 4);
        SetDrawColour(renderer, alerting ? AlertBackground : Background);
        SDL_RenderClear(renderer);
        const SDL_Rect target = {2 * scale_, 2 * scale_, Display::Width * scale_, height_ * scale_};
        SDL_RenderCopy(renderer, sdl_.Texture(), nullptr, &target);
        if (!strip.empty()) {
            SetDrawColour(renderer, Ink);
            DrawText(renderer, strip, 2 * scale_, (height_ + 4) * scale_, scale_);
        }
        SDL_RenderPresent(renderer);
    }

private:
    const SdlWindow& sdl_;
    const int scale_;
    const int height_;
    std::mutex pendingMutex_;
    std::deque<DeviceEvent> pending_;  // guarded by pendingMutex_
    uint64_t alertUntil_ = 0;          // the flash lasts until then, by the status board's clock
    bool alertShown_ = false;
    uint64_t shownFrame_ = UINT64_MAX;
    std::optional<std::string> shownStrip_;
    std::vector<uint32_t> argb_;
};

}  // namespace

StopReason RunWindow(DeviceControl& device, HomeScreen& home, const WindowOptions& options) {
    const int scale = std::clamp(options.Scale, 1, 8);
    const int height = device.Height();
    SdlWindow sdl;
    if (!sdl.Open(scale, height)) {
        return StopReason::NoWindow;
    }
    StatusBoard board;
    WindowOutput output(sdl, scale, height);
    device.SetEventListener([&](const DeviceEvent& event) {
        board.Post(event);
        output.Post(event);
    });

    SDL_StartTextInput();
    Session session(device, home);
    session.Begin(options.AutoStart);
    std::optional<StopReason> why;
    std::size_t next = 0;
    while (!why) {
        why = ReadInput(session, device, home);
        session.ReapAndRedrawHome();
        // A key script goes in like the headless front end's: one item each time the application waits.
        if (!session.FeedScript(options.Script, &next) && next == options.Script.size() && options.CloseAfterScript &&
            session.Waiting()) {
            why = StopReason::ScriptDone;
        }
        while (session.ServeHome()) {
        }
        output.Sound(board);
        board.Update();
        output.Draw(device, board);
        SDL_Delay(FrameMilliseconds);
    }
    device.SetEventListener(nullptr);
    SDL_StopTextInput();
    return *why;
}

}  // namespace rimsim
