// Line editing and history for a person typing at a terminal.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "LineReader.h"

namespace marigold::console {

namespace platform {
class OwnFolder;
}

// Reads lines from the terminal on standard input with cursor movement,
// editing keys, history and reverse search, echoing on standard output.
// The caller writes its own prompt ("Ready") before each read.
class LineEditor {
public:
    virtual ~LineEditor() = default;

    // Reads one line without its line end, with the limits of ReadLine.
    // A non-empty line that fits goes into the history when `remember` is set.
    // Ctrl-C (SIGINT, caught by the caller without restart) gives Interrupted
    // with the typed text discarded; Ctrl-D on an empty line gives End.
    virtual ReadStatus ReadLine(std::string& line, std::size_t limit, Overflow overflow, bool remember) = 0;
};

// The most lines the history (and its file) keeps.
constexpr int HistoryLimit = 1000;

// Whether this build has a line editor (libedit was found when it was built).
bool LineEditingBuiltIn();

// An editor for standard input and output, which must both be terminals,
// with its history kept in the file "history" of `stateFolder` (none when
// null). Null when this build has no line editor: the caller then reads
// plain lines.
std::unique_ptr<LineEditor> OpenLineEditor(platform::OwnFolder* stateFolder);

}  // namespace marigold::console
