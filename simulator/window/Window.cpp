#include "Window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <sstream>

namespace rimsim {

namespace {

constexpr uint32_t Background = 0xffc8d0b0;  // a greenish grey
constexpr uint32_t Ink = 0xff202818;
constexpr uint32_t AlertBackground = 0xffe05040;
constexpr int AudioRate = 22050;
constexpr int AlertMilliseconds = 600;
constexpr int FrameMilliseconds = 16;

// The speaker: RimSpeakerBeep(frequency in Hz, on ms, off ms, volume in percent).
std::vector<int16_t> Tone(int32_t frequency, int32_t onMs, int32_t offMs, int32_t volume) {
    const int32_t hz = std::clamp<int32_t>(frequency, 20, 10000);
    const int32_t on = std::clamp<int32_t>(onMs, 0, 5000);
    const int32_t off = std::clamp<int32_t>(offMs, 0, 5000);
    const double amplitude = 8000.0 * std::clamp<int32_t>(volume, 0, 100) / 100.0;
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

}  // namespace

std::string RunWindow(Device& device, HomeScreen& home, const WindowOptions& options) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "rimsim: cannot open a window: %s\n", SDL_GetError());
        return "no-window";
    }
    SDL_AudioDeviceID audio = 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{};
        want.freq = AudioRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        audio = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (audio != 0) {
            SDL_PauseAudioDevice(audio, 0);
        }
    }
    const int scale = std::clamp(options.Scale, 1, 8);
    const int height = device.Height();
    SDL_Window* window = SDL_CreateWindow("rimsim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          (Display::Width + 4) * scale, (height + 4) * scale, 0);
    SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (renderer == nullptr && window != nullptr) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    SDL_Texture* texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                                   SDL_TEXTUREACCESS_STREAMING, Display::Width, height)
                                               : nullptr;
    if (texture == nullptr) {
        std::fprintf(stderr, "rimsim: cannot draw in a window: %s\n", SDL_GetError());
        if (renderer != nullptr) {
            SDL_DestroyRenderer(renderer);
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
        return "no-window";
    }

    std::mutex pendingMutex;
    std::deque<std::string> pending;
    device.SetEventListener([&](const std::string& event) {
        std::lock_guard lock(pendingMutex);
        pending.push_back(event);
    });

    SDL_StartTextInput();
    if (!(options.AutoStart && device.StartApplication(0))) {
        home.Draw();
    }
    auto sendKey = [&](int32_t code) {
        if (device.ApplicationRunning()) {
            device.PostKey(code);
        } else {
            home.Key(code);
        }
    };

    std::string why;
    std::size_t next = 0;
    uint64_t shownFrame = UINT64_MAX;
    uint32_t alertUntil = 0;
    bool alertShown = false;
    std::string title = "rimsim";
    std::vector<uint32_t> argb(static_cast<std::size_t>(Display::Width * height));
    while (why.empty()) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            if (event.type == SDL_QUIT) {
                why = "host-quit";
            } else if (event.type == SDL_TEXTINPUT) {
                for (const char* c = event.text.text; *c != '\0'; ++c) {
                    sendKey(static_cast<unsigned char>(*c));
                }
            } else if (event.type == SDL_KEYDOWN) {
                const SDL_Keycode key = event.key.keysym.sym;
                if ((event.key.keysym.mod & KMOD_CTRL) != 0 && (key == SDLK_q || key == SDLK_c)) {
                    why = "host-quit";
                } else if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
                    sendKey(13);
                } else if (key == SDLK_BACKSPACE) {
                    sendKey(8);
                } else if (key == SDLK_ESCAPE) {
                    sendKey(27);
                } else if (key == SDLK_TAB) {
                    sendKey(9);
                } else if ((key == SDLK_UP || key == SDLK_DOWN) && !device.ApplicationRunning()) {
                    home.Move(key == SDLK_UP ? -1 : 1);
                }
            }
        }
        if (device.ReapApplication() != TaskEnd::Running) {
            home.Draw();
        }
        // A key script goes in like the headless front end's: one item each time the application waits.
        if (next < options.Script.size()) {
            if (device.ApplicationIdle()) {
                PostScriptItem(device, options.Script, &next);
            } else if (!device.ApplicationRunning() && device.PendingMessages() == 0) {
                sendKey(options.Script[next++].Message.Code);
            }
        } else if (options.CloseAfterScript && (device.ApplicationIdle() || !device.ApplicationRunning())) {
            why = "script-done";
        }
        MessageRecord message{};
        while (!device.ApplicationRunning() && device.TakeMessage(&message)) {
            if (message.Event == RIM_EVENT_KEY_DOWN) {
                home.Key(message.Code);
            }
        }
        {
            std::lock_guard lock(pendingMutex);
            while (!pending.empty()) {
                const std::string text = pending.front();
                pending.pop_front();
                std::istringstream words(text);
                std::string ticks;
                std::string kind;
                words >> ticks >> kind;
                if (kind == "beep") {
                    int32_t value = 0;
                    int32_t a = 0;
                    int32_t b = 0;
                    int32_t c = 0;
                    words >> value >> a >> b >> c;
                    if (audio != 0) {
                        const auto samples = Tone(value, a, b, c);
                        SDL_QueueAudio(audio, samples.data(), static_cast<uint32_t>(samples.size() * sizeof(int16_t)));
                    }
                    title = "rimsim - " + text;
                } else if (kind == "alert") {
                    alertUntil = SDL_GetTicks() + AlertMilliseconds;
                    title = "rimsim - ALERT " + text;
                } else if (kind == "end") {
                    title = "rimsim - " + text;
                }
                SDL_SetWindowTitle(window, title.c_str());
            }
        }
        const bool alerting = SDL_GetTicks() < alertUntil;
        const uint64_t frame = device.FrameCount();
        if (frame != shownFrame || alerting != alertShown) {
            shownFrame = frame;
            alertShown = alerting;
            const auto pixels = device.VisiblePixels();
            for (std::size_t i = 0; i < argb.size(); ++i) {
                argb[i] = pixels[i] != 0 ? Ink : Background;
            }
            SDL_UpdateTexture(texture, nullptr, argb.data(), Display::Width * 4);
            const uint32_t frameColour = alerting ? AlertBackground : Background;
            SDL_SetRenderDrawColor(renderer, static_cast<uint8_t>(frameColour >> 16), static_cast<uint8_t>(frameColour >> 8),
                                   static_cast<uint8_t>(frameColour), 0xff);
            SDL_RenderClear(renderer);
            const SDL_Rect target = {2 * scale, 2 * scale, Display::Width * scale, height * scale};
            SDL_RenderCopy(renderer, texture, nullptr, &target);
            SDL_RenderPresent(renderer);
        }
        SDL_Delay(FrameMilliseconds);
    }
    device.SetEventListener(nullptr);
    SDL_StopTextInput();
    if (audio != 0) {
        SDL_CloseAudioDevice(audio);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    // No SDL_Quit: it would unload the X libraries, and memory that they keep
    // to the end would then show in leak reports without their names. The
    // program ends soon after.
    return why;
}

}  // namespace rimsim
