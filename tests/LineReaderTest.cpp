// Line ends and limits of the console's line reader.
#include <gtest/gtest.h>

#include <cstdio>

#include "LineReader.h"

namespace marigold::console {
namespace {

struct Read {
    ReadStatus status;
    std::string line;
};

std::vector<Read> ReadAll(const std::string& bytes, std::size_t limit, Overflow overflow = Overflow::Drop) {
    std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
    std::vector<Read> reads;
    std::string line;
    for (;;) {
        const ReadStatus status = ReadLine(f, line, limit, overflow);
        if (status == ReadStatus::End) break;
        reads.push_back({status, line});
    }
    std::fclose(f);
    return reads;
}

TEST(LineReader, LineEndsAndLimits) {
    struct Case {
        std::string bytes;
        std::size_t limit;
        Overflow overflow;
        std::vector<std::string> lines;  // "!" marks a line dropped as too long
    };
    const Case cases[] = {
        {"a\nb\n", 5, Overflow::Drop, {"a", "b"}},
        {"a\r\nb", 5, Overflow::Drop, {"a", "b"}},
        {"\n\n", 5, Overflow::Drop, {"", ""}},
        {"a\rb\n", 5, Overflow::Drop, {"a\rb"}},
        {"12345\n123456\n1\n", 5, Overflow::Drop, {"12345", "!", "1"}},
        {"12345\r\n", 5, Overflow::Drop, {"12345"}},
        {"123456\r\n", 5, Overflow::Drop, {"!"}},
        {"123456789\nx", 5, Overflow::Cut, {"12345", "x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        for (const auto& read : ReadAll(c.bytes, c.limit, c.overflow)) {
            lines.push_back(read.status == ReadStatus::TooLong ? "!" : read.line);
        }
        EXPECT_EQ(lines, c.lines) << c.bytes;
    }
}

// What cursor and function keys leave in a line typed at a terminal without
// an editor, and what stays.
TEST(LineReader, EscapeSequencesOfKeysAreDropped) {
    const struct {
        const char* name;
        std::string typed;
        std::string kept;
    } cases[] = {
        {"cursor keys", "10 prnt 5\x1b[D\x1b[D\x1b[Di", "10 prnt 5i"},
        {"application-mode cursor keys", "\x1bOAlist\x1bOB", "list"},
        {"Home, Delete, Ctrl-Left, F5", "a\x1b[1~b\x1b[3~c\x1b[1;5Dd\x1b[15~e", "abcde"},
        {"function key F1", "x\x1bOPy", "xy"},
        {"a lone Escape keeps what follows", "\x1bq", "q"},
        {"a sequence cut short at the end", "run\x1b[1;", "run"},
        {"escape last", "run\x1b", "run"},
        {"other control characters stay", "a\tb\x01", "a\tb\x01"},
        {"no escape", "10 print \"[O]\"", "10 print \"[O]\""},
    };
    for (const auto& c : cases) {
        std::string line = c.typed;
        DropEscapeSequences(line);
        EXPECT_EQ(line, c.kept) << c.name;
    }
}

}  // namespace
}  // namespace marigold::console
