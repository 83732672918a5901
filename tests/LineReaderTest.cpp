// Line ends and limits of the console's line reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// Lines around the sizes the reader takes from the stream at a time, zero
// bytes inside lines and a last line without its line feed: every byte
// kept as it came.
TEST(LineReader, LongLinesAndZeroBytesKeepEveryByte) {
    const auto run = [](char c, std::size_t n) { return std::string(n, c); };
    std::vector<std::string> lines;
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{126}, std::size_t{127}, std::size_t{128}, std::size_t{254},
          std::size_t{255}, std::size_t{256}, std::size_t{510}, std::size_t{511}, std::size_t{512}, std::size_t{994}}) {
        lines.push_back(run('x', n));
        lines.push_back(std::string("a\0b", 3) + run('\0', n) + "c");
        lines.push_back(run('y', n) + "\r");  // taken off with the line feed
        lines.push_back(run('\r', n));        // only the last CR goes
    }
    for (const char* tail : {"", "\n"}) {
        std::string bytes;
        for (const auto& line : lines) bytes += line + "\n";
        bytes += std::string("last\0", 5) + tail;
        const auto reads = ReadAll(bytes, 998);
        ASSERT_EQ(reads.size(), lines.size() + 1);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string expected = lines[i];
            if (!expected.empty() && expected.back() == '\r') expected.pop_back();
            EXPECT_EQ(reads[i].status, ReadStatus::Line) << i;
            EXPECT_EQ(reads[i].line, expected) << i;
        }
        EXPECT_EQ(reads.back().line, std::string("last\0", 5));
    }
    // Past the limit: dropped or cut, wherever the limit falls in the stream's reads.
    for (const std::size_t limit : {std::size_t{254}, std::size_t{255}, std::size_t{256}, std::size_t{998}}) {
        const std::string bytes = run('z', limit) + "\r\n" + run('z', limit + 1) + "\n" + run('z', 3 * limit) + "\nok";
        const auto dropped = ReadAll(bytes, limit);
        ASSERT_EQ(dropped.size(), 4U) << limit;
        EXPECT_EQ(dropped[0].line, run('z', limit));
        EXPECT_EQ(dropped[1].status, ReadStatus::TooLong);
        EXPECT_EQ(dropped[2].status, ReadStatus::TooLong);
        EXPECT_EQ(dropped[3].line, "ok");
        const auto cut = ReadAll(bytes, limit, Overflow::Cut);
        ASSERT_EQ(cut.size(), 4U) << limit;
        EXPECT_EQ(cut[1].line, run('z', limit));
        EXPECT_EQ(cut[2].line, run('z', limit));
        EXPECT_EQ(cut[3].line, "ok");
    }
}

// A stream that gives its bytes in the pieces listed and fails with the
// error given after each piece: what a signal or a failing device does to
// a read in the middle of a line.
struct FailingStream {
    std::vector<std::string> pieces;
    int error;
    std::size_t next = 0;
    bool failNext = false;

    static ssize_t Read(void* cookie, char* buffer, std::size_t size) {
        auto& s = *static_cast<FailingStream*>(cookie);
        if (s.failNext) {
            s.failNext = false;
            errno = s.error;
            return -1;
        }
        if (s.next == s.pieces.size()) return 0;
        const std::string& piece = s.pieces[s.next++];
        const std::size_t n = std::min(size, piece.size());
        std::memcpy(buffer, piece.data(), n);
        s.failNext = true;
        return static_cast<ssize_t>(n);
    }
};

TEST(LineReader, ReadErrorsInsideALine) {
    for (const int error : {EINTR, EIO}) {
        FailingStream source{{"10 pr", "int 1\nab", "c\n", std::string(300, 'q')}, error};
        std::FILE* f = fopencookie(&source, "r", {FailingStream::Read, nullptr, nullptr, nullptr});
        ASSERT_NE(f, nullptr);
        const ReadStatus failed = error == EINTR ? ReadStatus::Interrupted : ReadStatus::Failed;
        std::string line;
        std::vector<std::pair<ReadStatus, std::string>> reads;
        for (int i = 0; i < 9; ++i) {
            const ReadStatus status = ReadLine(f, line, 998);
            reads.emplace_back(status, line);
            if (status == ReadStatus::End) break;
        }
        // A failed read ends the call with what it had of the line; the
        // next call goes on with the bytes after the failure.
        const std::vector<std::pair<ReadStatus, std::string>> expected = {
            {failed, "10 pr"}, {ReadStatus::Line, "int 1"},     {failed, "ab"},        {ReadStatus::Line, "c"},
            {failed, ""},      {failed, std::string(300, 'q')}, {ReadStatus::End, ""},
        };
        EXPECT_EQ(reads, expected) << error;
        EXPECT_FALSE(std::ferror(f));
        std::fclose(f);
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
