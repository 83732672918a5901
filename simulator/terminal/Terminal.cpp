// The terminal front end: raw keyboard input, the picture in braille or the
// screen as text, and the status line.
#include "Terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Status.h"

namespace rimsim {

namespace {

constexpr int FrameMilliseconds = 30;
constexpr int EscapeWaitMilliseconds = 40;    // bytes of a key sequence arrive together
constexpr unsigned char HostQuitKey = 0x11;   // Ctrl-Q
constexpr unsigned char InterruptKey = 0x03;  // Ctrl-C, which raw mode delivers as a byte
constexpr const char* HelpText = "Ctrl-Q leaves the simulator";
constexpr const char* Bar = "\x1b[7m \x1b[0m";
// The text view's cells that are not characters, drawn the terminal's way.
constexpr char UnknownCell = '\x01';
constexpr char CursorCell = '\x02';

volatile std::sig_atomic_t HostSignal = 0;
volatile std::sig_atomic_t Resized = 0;

void OnSignal(int) { HostSignal = 1; }

void OnResize(int) { Resized = 1; }

// The device's key for a byte from the terminal: Delete and Backspace erase,
// CR and LF are Enter.
int32_t KeyCode(int byte) {
    if (byte == 0x7f || byte == 0x08) {
        return RIM_KEY_BACKSPACE;
    }
    if (byte == '\r' || byte == '\n') {
        return RIM_KEY_ENTER;
    }
    return byte;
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

constexpr const char* LeaveScreen = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// The terminal as it was, for a restore from a signal handler.
termios SavedModes{};
volatile std::sig_atomic_t ModesSaved = 0;
volatile std::sig_atomic_t ScreenTaken = 0;

// Raw keyboard and the alternate screen while it lives; the terminal as it was afterwards.
class RawTerminal {
public:
    RawTerminal() {
        active_ = ::tcgetattr(STDIN_FILENO, &saved_) == 0;
        if (active_) {
            SavedModes = saved_;
            ModesSaved = 1;
            termios raw = saved_;
            raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
            raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
        }
        ScreenTaken = 1;
        WriteAll("\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[2J");
    }
    ~RawTerminal() {
        WriteAll(LeaveScreen);
        ScreenTaken = 0;
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
            ModesSaved = 0;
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

struct TerminalSize {
    int Columns = 80;
    int Lines = 24;
};

// The terminal's size; 80 × 24 when it cannot be asked.
TerminalSize QuerySize() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return {};
    }
    return {size.ws_col, size.ws_row};
}

// One line of the screen and how many cells it takes.
struct ScreenLine {
    std::string Bytes;
    int Width = 0;
};

// The picture in braille: each character shows 2 × 4 pixels.
std::vector<ScreenLine> PictureRows(const std::vector<uint8_t>& pixels, int height) {
    static constexpr uint8_t Dots[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    std::vector<ScreenLine> lines;
    for (int top = 0; top < height; top += 4) {
        std::string out = Bar;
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
        out += Bar;
        lines.push_back({out, PictureColumns});
    }
    return lines;
}

// One text row between the bars, 40 cells wide.
ScreenLine TextRow(const std::string& row) {
    constexpr int Cells = TextColumns - 2;
    std::string out = Bar;
    int used = 0;
    for (const char c : row) {
        if (used == Cells) {
            break;
        }
        const auto code = static_cast<unsigned char>(c);
        if (c == UnknownCell) {
            out += "\u2591";  // light shade: pixels that are no character (icons)
        } else if (c == CursorCell) {
            out += "\x1b[7m \x1b[0m";
        } else if (code == 0x7f) {
            out += "\u2302";  // the font's own glyph for 127, a house
        } else if (code < 0x20 || code > 0x7f) {
            out += '?';
        } else {
            out += c;
        }
        ++used;
    }
    out.append(static_cast<std::size_t>(Cells - used), ' ');
    out += Bar;
    return {out, TextColumns};
}

ScreenLine StatusLine(const std::string& text, bool alert, int columns) {
    std::string shown = " " + text;
    if (static_cast<int>(shown.size()) > columns) {
        shown.resize(static_cast<std::size_t>(std::max(columns, 0)));
    }
    const int width = static_cast<int>(shown.size());
    return {(alert ? "\x1b[1;7m" : "") + shown + "\x1b[0m", width};
}

// Each line at its own position, so nothing scrolls even when the layout fills
// the terminal; a line as wide as the terminal is not followed by a clear,
// which would erase its last cell.
std::string Compose(const std::vector<ScreenLine>& lines, const TerminalSize& size) {
    std::string out;
    const int count = std::min(static_cast<int>(lines.size()), size.Lines);
    for (int i = 0; i < count; ++i) {
        const ScreenLine& line = lines[static_cast<std::size_t>(i)];
        out += "\x1b[" + std::to_string(i + 1) + ";1H" + line.Bytes;
        if (line.Width < size.Columns) {
            out += "\x1b[K";
        }
    }
    if (count < size.Lines) {
        out += "\x1b[" + std::to_string(count + 1) + ";1H\x1b[J";
    }
    return out;
}

// The whole screen for the terminal's size: the picture or the text rows with
// the status line under them, or the one-line message when it is too small.
std::string Render(DeviceControl& device, TerminalView view, const TerminalSize& size, const StatusBoard& board) {
    const int height = device.Height();
    const TerminalLayout layout = ChooseLayout(view, size.Columns, size.Lines, height);
    if (layout == TerminalLayout::TooSmall) {
        const std::string message = TooSmallMessage(size.Columns, size.Lines, height);
        std::string out = "\x1b[H" + message;
        if (static_cast<int>(message.size()) < size.Columns) {
            out += "\x1b[K";
        }
        if (size.Lines > 1) {
            out += "\x1b[2;1H\x1b[J";
        }
        return out;
    }
    std::vector<ScreenLine> lines;
    if (layout == TerminalLayout::Picture) {
        lines = PictureRows(device.VisiblePixels(), height);
    } else {
        const TextCells cells{.Glyphless = ' ', .Unknown = UnknownCell, .Cursor = CursorCell};
        for (const auto& row : TextViewRows(device.VisibleText(cells), size.Lines - 1)) {
            lines.push_back(TextRow(row));
        }
    }
    const char* help = device.ApplicationRunning() ? HelpText : HomeHint;
    lines.push_back(StatusLine(board.Empty() ? help : board.Text(), board.Alert(), size.Columns));
    return Compose(lines, size);
}

// Reads what the person types within a frame's time: key presses to the
// session, the cursor keys to the home screen's selection. HostQuit for
// Ctrl-Q or Ctrl-C, InputClosed at the end of the input.
std::optional<StopReason> ReadInput(Session& session, DeviceControl& device, HomeScreen& home) {
    const int byte = ReadByte(FrameMilliseconds);
    if (byte == -2) {
        return StopReason::InputClosed;
    }
    if (byte == HostQuitKey || byte == InterruptKey) {
        return StopReason::HostQuit;
    }
    if (byte == RIM_KEY_ESCAPE) {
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
            session.SendKey(RIM_KEY_ESCAPE);
            if (next >= 0) {
                session.SendKey(KeyCode(next));
            }
        }
    } else if (byte >= 0) {
        session.SendKey(KeyCode(byte));
    }
    return std::nullopt;
}

}  // namespace

void RestoreTerminalNow() {
    if (ScreenTaken != 0) {
        ScreenTaken = 0;
        const std::size_t length = std::strlen(LeaveScreen);
        if (::write(STDOUT_FILENO, LeaveScreen, length) < 0) {
            // Nothing more can be done for a terminal that takes no output.
        }
    }
    if (ModesSaved != 0) {
        ModesSaved = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &SavedModes);
    }
}

int PictureLines(int displayHeight) { return (displayHeight + 3) / 4 + 1; }

TerminalLayout ChooseLayout(TerminalView view, int columns, int lines, int displayHeight) {
    const bool pictureFits = columns >= PictureColumns && lines >= PictureLines(displayHeight);
    const bool textFits = columns >= TextColumns && lines >= TextMinimumLines;
    switch (view) {
    case TerminalView::Picture: return pictureFits ? TerminalLayout::Picture : TerminalLayout::TooSmall;
    case TerminalView::Text: return textFits ? TerminalLayout::Text : TerminalLayout::TooSmall;
    case TerminalView::Auto: break;
    }
    return pictureFits ? TerminalLayout::Picture : textFits ? TerminalLayout::Text : TerminalLayout::TooSmall;
}

std::vector<std::string> TextViewRows(const std::string& screenText, int lines) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < screenText.size()) {
        const std::size_t end = screenText.find('\n', start);
        if (end == std::string::npos) {
            rows.push_back(screenText.substr(start));
            break;
        }
        rows.push_back(screenText.substr(start, end - start));
        start = end + 1;
    }
    if (lines <= 0) {
        return {};
    }
    const auto fit = static_cast<std::size_t>(lines);
    if (rows.size() <= fit) {
        return rows;
    }
    std::size_t last = rows.size() - 1;
    while (last > 0 && rows[last].empty()) {
        --last;
    }
    const std::size_t end = std::max(last, fit - 1) + 1;
    return {rows.begin() + static_cast<std::ptrdiff_t>(end - fit), rows.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::string TooSmallMessage(int columns, int lines, int displayHeight) {
    std::string message = "Too small: " + std::to_string(TextColumns) + "x" + std::to_string(TextMinimumLines) +
                          " needed, " + std::to_string(PictureColumns) + "x" +
                          std::to_string(PictureLines(displayHeight)) + " for the picture (this is " +
                          std::to_string(columns) + "x" + std::to_string(lines) + "). Ctrl-Q leaves";
    if (static_cast<int>(message.size()) > columns) {
        message.resize(static_cast<std::size_t>(std::max(columns, 0)));
    }
    return message;
}

StopReason RunTerminal(DeviceControl& device, HomeScreen& home, const TerminalOptions& options) {
    StatusBoard board;
    device.SetEventListener([&](const DeviceEvent& event) { board.Post(event); });
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    std::signal(SIGWINCH, OnResize);
    Session session(device, home);
    std::optional<StopReason> why;
    {
        RawTerminal terminal;
        session.Begin(options.AutoStart);
        TerminalSize size = QuerySize();
        bool redrawAll = true;
        uint64_t shownFrame = UINT64_MAX;
        std::size_t scriptNext = 0;
        while (!why) {
            if (HostSignal != 0) {
                why = StopReason::HostQuit;
                break;
            }
            if (Resized != 0) {
                Resized = 0;
                size = QuerySize();
                redrawAll = true;
            }
            session.ReapAndRedrawHome();
            // A key script goes in as in the other front ends: one item each time the application waits.
            if (!session.FeedScript(options.Script, &scriptNext) && scriptNext == options.Script.size() &&
                options.CloseAfterScript && session.Waiting()) {
                why = StopReason::ScriptDone;
                break;
            }
            while (session.ServeHome()) {
            }
            const bool statusChanged = board.Update();
            const uint64_t frame = device.FrameCount();
            if (frame != shownFrame || statusChanged || redrawAll) {
                shownFrame = frame;
                WriteAll((redrawAll ? "\x1b[2J" : "") + Render(device, options.View, size, board));
                redrawAll = false;
            }
            why = ReadInput(session, device, home);
        }
    }
    std::signal(SIGWINCH, SIG_DFL);
    device.SetEventListener(nullptr);
    return *why;
}

}  // namespace rimsim
