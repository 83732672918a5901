// Line reading for the command loop, input statements and program files.
#include "LineReader.h"

#include <cerrno>

namespace marigold::console {

ReadStatus ReadLine(std::FILE* in, std::string& line, std::size_t limit, Overflow overflow) {
    line.clear();
    bool any = false;
    bool tooLong = false;
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            if (std::ferror(in)) {
                const bool interrupted = errno == EINTR;
                std::clearerr(in);
                return interrupted ? ReadStatus::Interrupted : ReadStatus::Failed;
            }
            if (!any) return ReadStatus::End;
            break;
        }
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        // Keep one character beyond the limit so that a CR before the LF can
        // still be taken off without misjudging the length.
        if (line.size() <= limit) {
            line.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
    if (tooLong || line.size() > limit) {
        if (overflow == Overflow::Cut) {
            line.resize(limit);
            return ReadStatus::Line;
        }
        line.clear();
        return ReadStatus::TooLong;
    }
    return ReadStatus::Line;
}

}  // namespace marigold::console
