// The line editor on libedit: emacs-style keys, history in a file, reverse search.
#include "LineEditor.h"

#include <histedit.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>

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

// Writes the history (at most HistoryLimit lines) to a temporary file beside
// `historyFile` and renames it over the file, so that the file is always whole.
void SaveHistoryFile(History* lines, const std::string& historyFile) {
    std::string temp = historyFile + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) return;
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        close(fd);
        unlink(temp.c_str());
        return;
    }
    HistEvent event;
    const bool written = history(lines, &event, H_SAVE_FP, file) >= 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temp.c_str(), historyFile.c_str()) != 0) unlink(temp.c_str());
}

class EditLineEditor final : public LineEditor {
public:
    EditLineEditor(EditLine* editor, History* history, std::string historyFile)
        : editor_(editor), history_(history), historyFile_(std::move(historyFile)) {}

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
        errno = 0;
        const char* text = el_gets(editor_, &count);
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
    // Into the history, and the history file rewritten at once, so that a
    // session that ends abruptly keeps what was typed.
    void Remember(const std::string& line) {
        HistEvent event;
        if (history(history_, &event, H_ENTER, line.c_str()) < 0 || historyFile_.empty()) return;
        SaveHistoryFile(history_, historyFile_);
    }

    EditLine* editor_;
    History* history_;
    std::string historyFile_;
};

}  // namespace

bool LineEditingBuiltIn() { return true; }

std::unique_ptr<LineEditor> OpenLineEditor(const std::string& historyFile) {
    // Characters beyond ASCII are edited as the terminal's encoding says.
    std::setlocale(LC_CTYPE, "");
    History* lines = history_init();
    if (lines == nullptr) return nullptr;
    HistEvent event;
    history(lines, &event, H_SETSIZE, HistoryLimit);
    history(lines, &event, H_SETUNIQUE, 1);
    if (!historyFile.empty()) history(lines, &event, H_LOAD, historyFile.c_str());

    EditLine* editor = el_init("marigold", stdin, stdout, stderr);
    if (editor == nullptr) {
        history_end(lines);
        return nullptr;
    }
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_PROMPT, NoPrompt);
    // While a line is read: the terminal is put back before a signal that ends
    // the program takes effect, and a change of its size is followed.
    el_set(editor, EL_SIGNAL, 1);
    el_set(editor, EL_HIST, history, lines);
    for (const Binding& binding : ExtraBindings) el_set(editor, EL_BIND, binding.keys, binding.function, nullptr);
    el_source(editor, nullptr);  // the person's own ~/.editrc, if any
    return std::make_unique<EditLineEditor>(editor, lines, historyFile);
}

}  // namespace marigold::console
