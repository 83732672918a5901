// Line reading for the command loop, input statements and program files.
#include "LineReader.h"

#include <cerrno>
#include <utility>

namespace marigold::console {
namespace {

// The next byte of `in`, straight from its buffer: the console reads its
// streams from its one thread, so getc's lock and call for each byte buy
// nothing. (The Windows runtime reads as getc does.)
int NextByte(std::FILE* in) {
#ifndef _WIN32
    return getc_unlocked(in);
#else
    return std::getc(in);
#endif
}

}  // namespace

ReadStatus ReadLine(std::FILE* in, std::string& line, std::size_t limit, Overflow overflow) {
    line.clear();
    bool any = false;
    bool tooLong = false;
    // The bytes kept go into `line` a block at a time: a push_back per byte
    // was a call per byte in the web build, a tenth of an input-bound run.
    char block[128];
    std::size_t held = 0;
    auto keep = [&] {
        line.append(block, held);
        held = 0;
    };
    for (;;) {
        const int c = NextByte(in);
        if (c == EOF) {
            keep();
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
            keep();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            break;
        }
        // Keep one character beyond the limit so that a CR before the LF can
        // still be taken off without misjudging the length.
        if (line.size() + held <= limit) {
            block[held++] = static_cast<char>(c);
            if (held == sizeof block) keep();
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

void DropEscapeSequences(std::string& line) {
    constexpr char Escape = '\x1b';
    std::string kept;
    kept.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] != Escape) {
            kept += line[i++];
            continue;
        }
        ++i;
        if (i < line.size() && line[i] == '[') {
            // Parameters and intermediates (0x20 to 0x3F), then one final character (0x40 to 0x7E).
            ++i;
            while (i < line.size() && line[i] >= 0x20 && line[i] <= 0x3F) ++i;
            if (i < line.size() && line[i] >= 0x40 && line[i] <= 0x7E) ++i;
        } else if (i < line.size() && line[i] == 'O') {
            i += i + 1 < line.size() ? std::size_t{2} : std::size_t{1};
        }
    }
    line = std::move(kept);
}

}  // namespace marigold::console
