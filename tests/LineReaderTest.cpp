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

}  // namespace
}  // namespace marigold::console
