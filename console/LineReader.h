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

}  // namespace marigold::console
