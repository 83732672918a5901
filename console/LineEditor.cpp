// The line editor on libedit: emacs-style keys, history in a file, reverse search.
#include "LineEditor.h"

#include <histedit.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <iterator>

#include "Limits.h"
#include "Platform.h"

namespace marigold::console {
namespace {

// The caller writes "Ready" on a line of its own, so the editor shows no prompt.
const char* NoPrompt(EditLine*) { return ""; }

// Keys that terminals send and the emacs key map leaves unbound or binds to
// something else, with the editing function a person expects of them.
struct Binding {
    const char* keys;
    const char* function;
};
constexpr Binding ExtraBindings[] = {
    {"^R", "em-inc-search-prev"},                           // reverse search through the history
    {"^W", "ed-delete-prev-word"}, {"^U", "em-kill-line"},  // the whole line
    {"\\e[H", "ed-move-to-beg"},                            // Home and End, in their several spellings
    {"\\e[F", "ed-move-to-end"},   {"\\eOH", "ed-move-to-beg"},
    {"\\eOF", "ed-move-to-end"},   {"\\e[1~", "ed-move-to-beg"},
    {"\\e[4~", "ed-move-to-end"},  {"\\e[7~", "ed-move-to-beg"},
    {"\\e[8~", "ed-move-to-end"},  {"\\e[3~", "ed-delete-next-char"},  // Delete
    {"\\e[1;5D", "ed-prev-word"},                                      // Ctrl and Alt with the cursor keys: word moves
    {"\\e[1;5C", "em-next-word"},  {"\\e[1;3D", "ed-prev-word"},
    {"\\e[1;3C", "em-next-word"},
};

// The history file, in the format of the library's own history files: a
// first line that marks it, then one line per entry, oldest first, each
// written with blanks and control characters escaped.
const char* const HistoryName = "history";
const char* const HistoryMark = "_HiStOrY_V2_";
// The longest entry read back: a typed line with every character escaped
// (four characters each). A longer line is passed over without being held.
constexpr std::size_t MaxHistoryLine = 4 * MaxLineLength;

// Calls `keep` with each line of `f` from where it stands, without its line
// feed. True when a line over MaxHistoryLine was passed over.
template <class Keep>
bool ForEachHistoryLine(std::FILE* f, Keep keep) {
    std::string line;
    bool tooLong = false;
    bool passedOver = false;
    char chunk[65536];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        const char* at = chunk;
        const char* const end = chunk + got;
        while (at < end) {
            const char* feed = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char* const stop = feed != nullptr ? feed : end;
            if (!tooLong) {
                line.append(at, stop);
                if (line.size() > MaxHistoryLine) {
                    tooLong = true;
                    std::string().swap(line);
                }
            }
            if (feed == nullptr) break;
            if (tooLong) {
                passedOver = true;
            } else {
                keep(line);
            }
            line.clear();
            tooLong = false;
            at = feed + 1;
        }
    }
    if (tooLong) {
        passedOver = true;
    } else if (!line.empty()) {
        keep(line);
    }
    return passedOver;
}

// Reads the history file into `lines`, leaving out lines too long to have
// been typed. The library reads only files it opens by name, so the lines
// kept go through a copy in the state folder, which it reads by descriptor.
void LoadHistory(History* lines, platform::OwnFolder& folder) {
    std::FILE* file = folder.OpenForReading(HistoryName);
    if (file == nullptr) return;
    std::string copyName;
    std::FILE* copy = folder.CreateTemporary(copyName);
    if (copy != nullptr) {
        bool first = true;
        bool isHistory = false;
        ForEachHistoryLine(file, [&](const std::string& line) {
            if (first) isHistory = line == HistoryMark;
            first = false;
            if (isHistory) {
                std::fputs(line.c_str(), copy);
                std::fputc('\n', copy);
            }
        });
        if (isHistory && std::fflush(copy) == 0) {
            const std::string byDescriptor = "/dev/fd/" + std::to_string(fileno(copy));
            HistEvent event;
            history(lines, &event, H_LOAD, byDescriptor.c_str());
        }
        std::fclose(copy);
        folder.Remove(copyName);
    }
    std::fclose(file);
}

// Adds `line` at the end of the history file, so that sessions at the same
// time keep each other's lines, and keeps the file to the last HistoryLimit
// lines. Under the file's lock: a file cut down to size is written beside
// it and put in its place.
void AppendToHistoryFile(platform::OwnFolder& folder, const std::string& line) {
    std::FILE* file = folder.OpenLockedForAppending(HistoryName);
    if (file == nullptr) return;
    std::deque<std::string> kept;  // the last entries, with room for the new line
    std::size_t entries = 0;
    bool first = true;
    bool isHistory = false;
    const bool passedOver = ForEachHistoryLine(file, [&](const std::string& entry) {
        if (first) {
            first = false;
            isHistory = entry == HistoryMark;
            if (isHistory) return;
        }
        ++entries;
        kept.push_back(entry);
        if (kept.size() >= static_cast<std::size_t>(HistoryLimit)) kept.pop_front();
    });
    const bool empty = first;

    // The line escaped as the library escapes it, from a history of its own.
    History* one = history_init();
    if (one == nullptr) {
        std::fclose(file);
        return;
    }
    HistEvent event;
    history(one, &event, H_SETSIZE, 1);
    history(one, &event, H_ENTER, line.c_str());
    std::string name;
    const bool cut = !empty && (!isHistory || passedOver || entries + 1 > static_cast<std::size_t>(HistoryLimit));
    if (!cut) {
        // The library writes the first line itself when the file is empty.
        std::fseek(file, 0, SEEK_END);
        history(one, &event, H_SAVE_FP, file);
        std::fflush(file);
    } else if (std::FILE* copy = folder.CreateTemporary(name)) {
        // A file that is no history file is not kept from.
        std::fprintf(copy, "%s\n", HistoryMark);
        if (isHistory) {
            for (const std::string& entry : kept) std::fprintf(copy, "%s\n", entry.c_str());
        }
        const bool written = history(one, &event, H_SAVE_FP, copy) >= 0 && platform::FlushToDisk(copy);
        const bool closed = std::fclose(copy) == 0;
        if (!written || !closed || !folder.Replace(name, HistoryName)) folder.Remove(name);
    }
    history_end(one);
    std::fclose(file);  // and with it the lock
}

// The signals a wait for a key takes over from the library, whose own
// handler would pass them on to the whole process group: Ctrl-C, hangup and
// termination. They are let through only while a key is awaited.
constexpr int WaitSignals[] = {SIGINT, SIGHUP, SIGTERM};
struct sigaction outerHandlers[std::size(WaitSignals)];  // the session's own, from before the line
struct termios lineMode;                                 // the terminal before the editor took it
volatile std::sig_atomic_t caughtSignal = 0;

extern "C" void OnSignalWhileReading(int signalNumber) {
    caughtSignal = signalNumber;
    for (std::size_t i = 0; i < std::size(WaitSignals); ++i) {
        if (WaitSignals[i] != signalNumber) continue;
        const auto handler = outerHandlers[i].sa_handler;
        if (handler == SIG_IGN) {
            caughtSignal = 0;
        } else if (handler != SIG_DFL) {
            handler(signalNumber);
        } else {
            // Nobody else handles it: the terminal back, then this process
            // alone ends by it.
            tcsetattr(STDIN_FILENO, TCSANOW, &lineMode);
            std::signal(signalNumber, SIG_DFL);
            std::raise(signalNumber);
        }
    }
}

sigset_t WaitSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : WaitSignals) sigaddset(&set, signalNumber);
    return set;
}

// The editor's way of reading a character: waits for a byte with the wait
// signals let through, and gives up (-1, EINTR) when one of them came.
int ReadCharacter(EditLine*, wchar_t* out) {
    struct sigaction action {};
    action.sa_handler = OnSignalWhileReading;
    action.sa_mask = WaitSignalSet();
    for (const int signalNumber : WaitSignals) sigaction(signalNumber, &action, nullptr);
    sigset_t waiting;
    sigprocmask(SIG_SETMASK, nullptr, &waiting);
    for (const int signalNumber : WaitSignals) sigdelset(&waiting, signalNumber);

    std::mbstate_t state{};
    for (;;) {
        if (caughtSignal != 0) {
            caughtSignal = 0;
            errno = EINTR;
            return -1;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        // Lets the signals through only while it waits: none is missed.
        if (pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &waiting) < 0) {
            if (errno == EINTR) continue;  // a resize, a return to the foreground: the library's
            return -1;
        }
        char byte = 0;
        const ssize_t n = read(STDIN_FILENO, &byte, 1);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        wchar_t character = 0;
        const std::size_t used = std::mbrtowc(&character, &byte, 1, &state);
        if (used == static_cast<std::size_t>(-2)) continue;  // more bytes of the character to come
        if (used == static_cast<std::size_t>(-1)) {
            state = std::mbstate_t{};
            character = static_cast<unsigned char>(byte);  // not in the terminal's encoding: the byte itself
        }
        *out = character;
        return 1;
    }
}

class EditLineEditor final : public LineEditor {
public:
    EditLineEditor(EditLine* editor, History* history, platform::OwnFolder* stateFolder)
        : editor_(editor), history_(history), stateFolder_(stateFolder) {}

    ~EditLineEditor() override {
        el_end(editor_);  // also puts the terminal back as it was found
        history_end(history_);
    }

    EditLineEditor(const EditLineEditor&) = delete;
    EditLineEditor& operator=(const EditLineEditor&) = delete;

    ReadStatus ReadLine(std::string& line, std::size_t limit, Overflow overflow, bool remember) override {
        line.clear();
        el_resize(editor_);  // the terminal may have changed size since the last line
        int count = 0;
        // The wait signals are held back outside the wait for a key (ReadCharacter).
        const sigset_t waitSignals = WaitSignalSet();
        sigset_t previousMask;
        sigprocmask(SIG_BLOCK, &waitSignals, &previousMask);
        for (std::size_t i = 0; i < std::size(WaitSignals); ++i) sigaction(WaitSignals[i], nullptr, &outerHandlers[i]);
        tcgetattr(STDIN_FILENO, &lineMode);
        caughtSignal = 0;
        errno = 0;
        const char* text = el_gets(editor_, &count);
        const int error = errno;
        // The library has put the session's handlers back; one held back now reaches them.
        for (std::size_t i = 0; i < std::size(WaitSignals); ++i) sigaction(WaitSignals[i], &outerHandlers[i], nullptr);
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        errno = error;
        if (text == nullptr || count <= 0) {
            if (count < 0 && errno == EINTR) {
                // Ctrl-C: the typed text is gone; the next prompt starts on a line of its own.
                std::fputs("\n", stdout);
                std::fflush(stdout);
                return ReadStatus::Interrupted;
            }
            // Ctrl-D: what follows (a message, the shell's prompt) starts on a line of its own.
            std::fputs("\n", stdout);
            std::fflush(stdout);
            return count < 0 ? ReadStatus::Failed : ReadStatus::End;
        }
        line.assign(text, static_cast<std::size_t>(count));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > limit) {
            if (overflow == Overflow::Cut) {
                line.resize(limit);
            } else {
                line.clear();
                return ReadStatus::TooLong;
            }
        }
        if (remember && !line.empty()) Remember(line);
        return ReadStatus::Line;
    }

private:
    // Into the history, and onto the history file at once, so that a session
    // that ends abruptly keeps what was typed. A line the same as the one
    // before is kept once.
    void Remember(const std::string& line) {
        HistEvent event;
        if (history(history_, &event, H_FIRST) == 0 && line == event.str) return;
        if (history(history_, &event, H_ENTER, line.c_str()) < 0 || stateFolder_ == nullptr) return;
        AppendToHistoryFile(*stateFolder_, line);
    }

    EditLine* editor_;
    History* history_;
    platform::OwnFolder* stateFolder_;
};

}  // namespace

bool LineEditingBuiltIn() { return true; }

std::unique_ptr<LineEditor> OpenLineEditor(platform::OwnFolder* stateFolder) {
    // Characters beyond ASCII are edited as the terminal's encoding says.
    std::setlocale(LC_CTYPE, "");
    History* lines = history_init();
    if (lines == nullptr) return nullptr;
    HistEvent event;
    history(lines, &event, H_SETSIZE, HistoryLimit);
    history(lines, &event, H_SETUNIQUE, 1);
    if (stateFolder != nullptr) LoadHistory(lines, *stateFolder);

    EditLine* editor = el_init("marigold", stdin, stdout, stderr);
    if (editor == nullptr) {
        history_end(lines);
        return nullptr;
    }
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_PROMPT, NoPrompt);
    // While a line is read: the terminal is put back before a signal that ends
    // the program takes effect, and a change of its size is followed. Ctrl-C,
    // hangup and termination are handled by ReadCharacter instead.
    el_set(editor, EL_SIGNAL, 1);
    el_set(editor, EL_GETCFN, ReadCharacter);
    el_set(editor, EL_HIST, history, lines);
    for (const Binding& binding : ExtraBindings) el_set(editor, EL_BIND, binding.keys, binding.function, nullptr);
    el_source(editor, nullptr);  // the person's own ~/.editrc, if any
    return std::make_unique<EditLineEditor>(editor, lines, stateFolder);
}

}  // namespace marigold::console
