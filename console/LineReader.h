// Reads one text line from a stream, with the console's limits and text-mode line ends.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace marigold::console {

enum class ReadStatus {
    Line,         // a line was read (the last one may lack its line feed)
    TooLong,      // the line was longer than the limit; it was read to its end and dropped
    End,          // end of input before the first character of a line
    Interrupted,  // a signal arrived while waiting
    Failed,       // a read error
};

// Reads up to the next line feed. A CR right before the LF belongs to the line
// end. At most `limit` characters are kept in `line`. A longer line is read to
// its end and then either cut to `limit` characters (Overflow::Cut) or dropped,
// reporting TooLong (Overflow::Drop).
enum class Overflow { Drop, Cut };
ReadStatus ReadLine(std::FILE* in, std::string& line, std::size_t limit, Overflow overflow = Overflow::Drop);

// Takes out of a line typed at a terminal, read without a line editor, what
// cursor, editing and function keys send: an escape and the sequence it
// starts (ESC [ parameters final, ESC O and one character), or an escape
// alone before anything else. The terminal's own line editing (Backspace,
// Ctrl-U) has already acted; these keys would only leave their bytes in the
// line. Lines from pipes and files are never passed through this.
void DropEscapeSequences(std::string& line);

}  // namespace marigold::console
