// Line reading for the command loop, input statements and program files.
#include "LineReader.h"

#include <cerrno>
#include <utility>

namespace marigold::console {
namespace {

// The stream held for one line's reading: its bytes then come straight from
// its buffer, without the lock and the call that getc takes for each. (The
// Windows runtime reads as before.)
class HeldStream {
public:
    explicit HeldStream(std::FILE* in) : in_(in) {
#ifndef _WIN32
        flockfile(in_);
#endif
    }
    ~HeldStream() {
#ifndef _WIN32
        funlockfile(in_);
#endif
    }
    HeldStream(const HeldStream&) = delete;
    HeldStream& operator=(const HeldStream&) = delete;

    int Next() {
#ifndef _WIN32
        return getc_unlocked(in_);
#else
        return std::getc(in_);
#endif
    }

private:
    std::FILE* in_;
};

}  // namespace

ReadStatus ReadLine(std::FILE* in, std::string& line, std::size_t limit, Overflow overflow) {
    line.clear();
    bool any = false;
    bool tooLong = false;
    HeldStream held(in);
    for (;;) {
        const int c = held.Next();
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
