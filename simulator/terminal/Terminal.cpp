#include "Terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace rimsim {

namespace {

constexpr int FrameMilliseconds = 30;
constexpr int EscapeWaitMilliseconds = 40;  // bytes of a key sequence arrive together
constexpr unsigned char HostQuitKey = 0x11;  // Ctrl-Q
constexpr unsigned char InterruptKey = 0x03; // Ctrl-C, which raw mode delivers as a byte

volatile std::sig_atomic_t HostSignal = 0;

void OnSignal(int) {
    HostSignal = 1;
}

void WriteAll(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (put <= 0) {
            return;
        }
        done += static_cast<std::size_t>(put);
    }
}

// Raw keyboard and the alternate screen while it lives; the terminal as it was afterwards.
class RawTerminal {
public:
    RawTerminal() {
        active_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (active_) {
            termios raw = saved_;
            raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
            raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
        }
        WriteAll("\x1b[?1049h\x1b[?25l\x1b[2J");
    }
    ~RawTerminal() {
        WriteAll("\x1b[0m\x1b[?25h\x1b[?1049l");
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// Reads one byte if it arrives within the wait; -1 otherwise, -2 at the end of input.
int ReadByte(int waitMilliseconds) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (::poll(&fd, 1, waitMilliseconds) <= 0) {
        return -1;
    }
    unsigned char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 0) {
        return -2;
    }
    return got < 0 ? -1 : byte;
}

// The picture in braille: each character shows 2 × 4 pixels.
std::string Braille(const std::vector<uint8_t>& pixels, int height) {
    static constexpr uint8_t Dots[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    std::string out;
    for (int top = 0; top < height; top += 4) {
        out += "\x1b[7m \x1b[0m";
        for (int left = 0; left < Display::Width; left += 2) {
            unsigned bits = 0;
            for (int dy = 0; dy < 4 && top + dy < height; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    if (pixels[static_cast<std::size_t>((top + dy) * Display::Width + left + dx)] != 0) {
                        bits |= Dots[dy][dx];
                    }
                }
            }
            out += static_cast<char>(0xe2);
            out += static_cast<char>(0xa0 | (bits >> 6));
            out += static_cast<char>(0x80 | (bits & 0x3f));
        }
        out += "\x1b[7m \x1b[0m\x1b[K\r\n";
    }
    return out;
}

}  // namespace

std::string RunTerminal(Device& device, HomeScreen& home, bool autoStart) {
    std::mutex statusMutex;
    std::string status = "Ctrl-Q leaves the simulator";
    uint64_t statusCount = 0;
    device.SetEventListener([&](const std::string& event) {
        if (event.find(" beep ") != std::string::npos || event.find(" alert ") != std::string::npos ||
            event.find(" end ") != std::string::npos) {
            std::lock_guard lock(statusMutex);
            status = event;
            ++statusCount;
        }
    });
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    std::string why;
    {
        RawTerminal terminal;
        if (!(autoStart && device.StartApplication(0))) {
            home.Draw();
        }
        uint64_t shownFrame = UINT64_MAX;
        uint64_t shownStatus = UINT64_MAX;
        auto sendKey = [&](int32_t code) {
            if (device.ApplicationRunning()) {
                device.PostKey(code);
            } else {
                home.Key(code);
            }
        };
        while (why.empty()) {
            if (HostSignal != 0) {
                why = "host-quit";
                break;
            }
            if (device.ReapApplication() != TaskEnd::Running) {
                home.Draw();
            }
            const uint64_t frame = device.FrameCount();
            uint64_t statusNow = 0;
            std::string statusText;
            {
                std::lock_guard lock(statusMutex);
                statusNow = statusCount;
                statusText = status;
            }
            if (frame != shownFrame || statusNow != shownStatus) {
                shownFrame = frame;
                shownStatus = statusNow;
                const bool alert = statusText.find(" alert ") != std::string::npos;
                WriteAll("\x1b[H" + Braille(device.VisiblePixels(), device.Height()) + (alert ? "\x1b[1;7m" : "") +
                         " " + statusText + "\x1b[0m\x1b[K\r\n\x1b[J");
            }
            const int byte = ReadByte(FrameMilliseconds);
            if (byte == -2) {
                why = "input-closed";
            } else if (byte == HostQuitKey || byte == InterruptKey) {
                why = "host-quit";
            } else if (byte == 0x1b) {
                const int next = ReadByte(EscapeWaitMilliseconds);
                if (next == '[' || next == 'O') {
                    // A key sequence (cursor keys, function keys): up to its final byte.
                    int final = ReadByte(EscapeWaitMilliseconds);
                    while (final >= 0 && !(final >= 0x40 && final <= 0x7e)) {
                        final = ReadByte(EscapeWaitMilliseconds);
                    }
                    if (!device.ApplicationRunning() && (final == 'A' || final == 'B')) {
                        home.Move(final == 'A' ? -1 : 1);
                    }
                } else {
                    sendKey(27);
                    if (next >= 0) {
                        sendKey(next == 0x7f ? 8 : next == '\r' || next == '\n' ? 13 : next);
                    }
                }
            } else if (byte == 0x7f || byte == 0x08) {
                sendKey(8);
            } else if (byte == '\r' || byte == '\n') {
                sendKey(13);
            } else if (byte >= 0) {
                sendKey(byte);
            }
        }
    }
    device.SetEventListener(nullptr);
    return why;
}

}  // namespace rimsim
