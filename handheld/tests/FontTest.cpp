// Bold_ascii4x6 as compiled: the listed glyphs, the drawing rules, the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Font.h"

namespace marigold::handheld {
namespace {

const uint8_t* Glyph(int code) { return BoldAscii4x6Data.Glyphs + BoldAscii4x6Offsets[code - FirstGlyphCode]; }

// A glyph as six rows of four pixels, '#' drawn, each row ending in a line feed.
std::string PixelRows(char character) {
    const uint8_t* g = Glyph(static_cast<unsigned char>(character));
    std::string rows;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < GlyphWidth; ++x) rows += ((g[x] >> y) & 1) != 0 ? '#' : '.';
        rows += '\n';
    }
    return rows;
}

TEST(Font, ListedGlyphsAreExact) {
    const struct {
        int Code;
        uint8_t Columns[4];
    } cases[] = {
        {0x20, {0x00, 0x00, 0x00, 0x00}}, {0x21, {0x00, 0x17, 0x00, 0x00}}, {0x23, {0x0a, 0x1f, 0x1f, 0x0a}},
        {0x30, {0x1f, 0x11, 0x1f, 0x00}}, {0x41, {0x1f, 0x05, 0x1f, 0x00}}, {0x51, {0x1f, 0x31, 0x2f, 0x00}},
        {0x67, {0x2e, 0x2a, 0x3e, 0x00}}, {0x69, {0x00, 0x1d, 0x00, 0x00}}, {0x7d, {0x00, 0x11, 0x1b, 0x04}},
        {0x7f, {0x1c, 0x13, 0x1c, 0x00}},
    };
    for (const auto& c : cases) EXPECT_EQ(std::memcmp(Glyph(c.Code), c.Columns, 4), 0) << std::hex << c.Code;
}

TEST(Font, GlyphsKeepToTheirRowsAndColumns) {
    const std::string descenders = "$Qgjpqy";
    const std::string fourthColumn = "#}";
    for (int code = FirstGlyphCode; code <= LastGlyphCode; ++code) {
        const uint8_t* g = Glyph(code);
        const char c = static_cast<char>(code);
        uint8_t all = 0;
        for (int x = 0; x < GlyphWidth; ++x) {
            EXPECT_EQ(g[x] & 0xC0, 0) << c;  // bits 6 and 7 are never drawn
            all = static_cast<uint8_t>(all | g[x]);
        }
        EXPECT_EQ((all & 0x20) != 0, descenders.find(c) != std::string::npos) << "row 5 of " << c;
        EXPECT_EQ(g[3] != 0, fourthColumn.find(c) != std::string::npos) << "column 3 of " << c;
        EXPECT_EQ(all != 0, code != 0x20) << "glyph of " << c;
    }
}

TEST(Font, RedrawnGlyphsByPixels) {
    // The glyphs drawn so that look-alikes are told apart: s and z turn the
    // way S and Z do, e shows its opening, and the narrow and round shapes
    // each have a mark of their own. Rows top to bottom, '#' drawn.
    const struct {
        char Character;
        const char* Rows[6];
    } cases[] = {
        {'s', {"....", ".##.", "#...", "..#.", "##..", "...."}},
        {'S', {".##.", "#...", ".#..", "..#.", "##..", "...."}},
        {'z', {"....", "###.", "..#.", ".#..", "###.", "...."}},
        {'Z', {"###.", "..#.", ".#..", "#...", "###.", "...."}},
        {'e', {"....", ".##.", "#.#.", "##..", ".##.", "...."}},
        {'l', {"##..", ".#..", ".#..", ".#..", ".##.", "...."}},
        {'I', {"###.", ".#..", ".#..", ".#..", "###.", "...."}},
        {'1', {".#..", "##..", ".#..", ".#..", "###.", "...."}},
        {'|', {".#..", ".#..", "....", ".#..", ".#..", "...."}},
        {'6', {"###.", "#...", "###.", "#.#.", "###.", "...."}},
        {'G', {".##.", "#...", "#.#.", "#.#.", ".##.", "...."}},
        {'O', {".#..", "#.#.", "#.#.", "#.#.", ".#..", "...."}},
        {'H', {"#.#.", "#.#.", "#.#.", "###.", "#.#.", "...."}},
        {'W', {"#.#.", "#.#.", "###.", "###.", "###.", "...."}},
        {'m', {"....", "....", "###.", "###.", "#.#.", "...."}},
        {'n', {"....", "....", "##..", "#.#.", "#.#.", "...."}},
        {'b', {"#...", "#...", "##..", "#.#.", "##..", "...."}},
    };
    for (const auto& c : cases) {
        std::string expected;
        for (const char* row : c.Rows) expected += std::string(row) + "\n";
        EXPECT_EQ(PixelRows(c.Character), expected) << c.Character;
    }
}

TEST(Font, LookAlikesDifferInSeveralPixels) {
    // Characters that a 3 by 5 cell makes easy to confuse: no two of them may
    // differ in a single pixel only.
    const std::string lookAlikes = "l1I|i!6G0OAHWMmnsSzZ2e";
    for (std::size_t a = 0; a < lookAlikes.size(); ++a) {
        for (std::size_t b = a + 1; b < lookAlikes.size(); ++b) {
            const std::string rowsA = PixelRows(lookAlikes[a]);
            const std::string rowsB = PixelRows(lookAlikes[b]);
            int differing = 0;
            for (std::size_t i = 0; i < rowsA.size(); ++i) differing += rowsA[i] != rowsB[i] ? 1 : 0;
            EXPECT_GE(differing, 2) << lookAlikes[a] << " and " << lookAlikes[b];
        }
    }
}

TEST(Font, GlyphsOfDifferentCharactersDiffer) {
    for (int a = FirstGlyphCode; a <= LastGlyphCode; ++a) {
        for (int b = a + 1; b <= LastGlyphCode; ++b) {
            EXPECT_NE(std::memcmp(Glyph(a), Glyph(b), 4), 0) << static_cast<char>(a) << " " << static_cast<char>(b);
        }
    }
}

TEST(Font, RecordAndTables) {
    EXPECT_EQ(BoldAscii4x6Record.Leading, 0);
    EXPECT_EQ(BoldAscii4x6Record.FirstCode, 0x20);
    EXPECT_EQ(BoldAscii4x6Record.LastCode, 0x7f);
    EXPECT_EQ(BoldAscii4x6Record.Height, 6);
    EXPECT_EQ(BoldAscii4x6Record.Size, 6);
    EXPECT_EQ(BoldAscii4x6Record.Width, 4);
    EXPECT_EQ(BoldAscii4x6Record.Glyphs, BoldAscii4x6Data.Glyphs);
    EXPECT_EQ(BoldAscii4x6Record.Offsets, BoldAscii4x6Offsets);
    for (int i = 0; i <= GlyphCount; ++i) EXPECT_EQ(BoldAscii4x6Offsets[i], 4 * i);
    EXPECT_EQ(std::string(BoldAscii4x6Data.Name, sizeof BoldAscii4x6Data.Name), std::string("Bold_ascii4x6\0", 14));
}

}  // namespace
}  // namespace marigold::handheld
