// The display's drawing rules, with a small test font.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "Display.h"

namespace rimsim {
namespace {

// Glyphs for 'A' (4 columns), 'B' (4 columns) and 'C' (2 columns); bit 0 the top row.
struct TestFont {
    // Each glyph's columns run from its Offsets entry to the next one, so 'A' takes bytes 0 to 3,
    // 'B' bytes 4 to 7 and 'C' bytes 8 to 9. The Record keeps pointers into these arrays, so a
    // TestFont must not move or die while a display uses it.
    std::array<uint8_t, 10> Glyphs = {0x1f, 0x05, 0x1f, 0x00, 0x1f, 0x15, 0x0a, 0x00, 0x0e, 0x11};
    std::array<uint16_t, 4> Offsets = {0, 4, 8, 10};
    FontRecord Record{0, 'A', 'C', 6, 6, 4, Glyphs.data(), Offsets.data()};
};

// The cell at (x, y) as column bytes, bit 0 its top row.
std::array<uint8_t, 4> Cell(const Display& display, int x, int y) {
    // Reads a 4-column, 6-row block back from the display, setting bit r of column c when the
    // pixel at (x + c, y + r) is lit. For example, a lit pixel at (x + 2, y + 3) sets bit 3 of
    // columns[2], adding 0x08.
    std::array<uint8_t, 4> columns{};
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 6; ++r) {
            if (display.Pixel(x + c, y + r)) {
                columns[static_cast<std::size_t>(c)] =
                    static_cast<uint8_t>(columns[static_cast<std::size_t>(c)] | (1u << r));
            }
        }
    }
    return columns;
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installs the font in slot 2 and makes it current; the tests draw with no other font.
        display.ReplaceFont(2, &font.Record);
        display.SetCurrentFont(2);
    }
    TestFont font;
    // 60 pixel rows give exactly 10 cell rows of 6, so the bottom cell row starts at y 54.
    Display display{60};
};

TEST_F(DisplayTest, DrawsGlyphColumnsWithBitZeroAtTheTop) {
    // 'A' fills x 8 to 11 and 'B', placed after it, fills x 12 to 15.
    display.PutString(8, 12, "AB", -1, LCD_MODE_NORMAL);
    EXPECT_EQ(Cell(display, 8, 12), (std::array<uint8_t, 4>{0x1f, 0x05, 0x1f, 0x00}));
    EXPECT_EQ(Cell(display, 12, 12), (std::array<uint8_t, 4>{0x1f, 0x15, 0x0a, 0x00}));
    EXPECT_TRUE(display.Pixel(8, 12));
    EXPECT_FALSE(display.Pixel(9, 13));
    // y 17 is 17 - 12 = 5 rows below the pen, outside the five bits the glyph bytes use.
    EXPECT_FALSE(display.Pixel(8, 17));  // row 5 of 'A' is clear
}

TEST_F(DisplayTest, DrawsFromTheApplicationsOwnGlyphDataAtEveryDrawing) {
    // The display keeps the record's pointer, so this edit shows in the next drawing.
    font.Glyphs[0] = 0x01;  // changed after installation
    display.PutString(0, 0, "A", -1, LCD_MODE_NORMAL);
    EXPECT_EQ(Cell(display, 0, 0)[0], 0x01);
}

TEST_F(DisplayTest, GlyphWidthComesFromTheOffsetsTable) {
    // 'C' spans offsets 8 to 10, so it is 2 wide; 'A' then starts at x 2 and the pen ends at 2 + 4
    // = 6.
    display.PutString(0, 0, "CA", -1, LCD_MODE_NORMAL);
    EXPECT_EQ(display.PenX(), 6);
    EXPECT_EQ(Cell(display, 2, 0), (std::array<uint8_t, 4>{0x1f, 0x05, 0x1f, 0x00}));
}

TEST_F(DisplayTest, OpaqueCellsReplaceWhatWasThere) {
    display.PutString(0, 0, "B", -1, LCD_MODE_NORMAL);
    // 'B' left column 1 as 0x15; after 'A' it must read 0x05, so bits that 'A' leaves clear are
    // cleared, not kept.
    display.PutString(0, 0, "A", -1, LCD_MODE_NORMAL);
    EXPECT_EQ(Cell(display, 0, 0), (std::array<uint8_t, 4>{0x1f, 0x05, 0x1f, 0x00}));
}

TEST_F(DisplayTest, ModeTwoDrawsTheCellInverted) {
    // Inverting flips all 6 rows of each column: 0x1f ^ 0x3f = 0x20, 0x05 ^ 0x3f = 0x3a and 0x00 ^
    // 0x3f = 0x3f.
    display.PutString(4, 6, "A", 1, LCD_MODE_INVERTED);
    EXPECT_EQ(Cell(display, 4, 6), (std::array<uint8_t, 4>{0x20, 0x3a, 0x20, 0x3f}));
}

TEST_F(DisplayTest, MinusOneContinuesWhereTheLastDrawingEnded) {
    display.PutString(0, 54, "AB", -1, LCD_MODE_NORMAL);
    // "AB" left the pen at (8, 54), so this 'A' goes at x 8 to 11 and moves the pen to 12. Its
    // empty column 3 inverts to 0x3f.
    display.PutString(-1, -1, "A", 1, LCD_MODE_INVERTED);
    EXPECT_EQ(display.PenX(), 12);
    EXPECT_EQ(display.PenY(), 54);
    EXPECT_EQ(Cell(display, 8, 54)[3], 0x3f);
}

TEST_F(DisplayTest, LengthLimitsTheCharactersDrawnButNeverPassesTheZero) {
    const struct {
        const char* Text;
        int32_t Length;
        int PenX;
    } cases[] = {{"ABAB", -1, 16}, {"ABAB", 1, 4}, {"ABAB", 0, 0}, {"AB", 10, 8}};
    for (const auto& c : cases) {
        // Each case uses a fresh display so its pen starts at the origin, not where the last case
        // left it.
        Display fresh(60);
        fresh.ReplaceFont(2, &font.Record);
        fresh.SetCurrentFont(2);
        fresh.PutString(0, 0, c.Text, c.Length, LCD_MODE_NORMAL);
        EXPECT_EQ(fresh.PenX(), c.PenX) << c.Text << " " << c.Length;
    }
}

TEST_F(DisplayTest, CharactersWithoutAGlyphDrawBlankAndAreMarked) {
    // A line feed, a carriage return and codes outside the font, over cells
    // that held a glyph: each leaves a blank cell of the font's width.
    const struct {
        const char* Text;
        int32_t Mode;
        uint8_t Column;  // every column of the cell
    } cases[] = {
        {"\n", LCD_MODE_NORMAL, 0x00},   {"\r", LCD_MODE_NORMAL, 0x00},   {"\x7f", LCD_MODE_NORMAL, 0x00},
        {"\xff", LCD_MODE_NORMAL, 0x00}, {"\r", LCD_MODE_INVERTED, 0x3f},
    };
    for (const auto& c : cases) {
        Display fresh(60);
        fresh.ReplaceFont(2, &font.Record);
        fresh.SetCurrentFont(2);
        // "AA" first fills the cell, so a blank result proves the glyphless character erased it.
        // It does not prove the cell was left untouched.
        fresh.PutString(4, 6, "AA", -1, LCD_MODE_NORMAL);
        fresh.PutString(4, 6, c.Text, -1, c.Mode);
        EXPECT_EQ(Cell(fresh, 4, 6), (std::array<uint8_t, 4>{c.Column, c.Column, c.Column, c.Column})) << c.Text;
        EXPECT_EQ(fresh.PenX(), 8);
        // Marks are indexed by y * Width + x at the cell's top-left corner, here (4, 6).
        EXPECT_NE(fresh.GlyphlessMarks()[6 * Display::Width + 4], 0) << c.Text;
        // Exactly one mark equal to 1: drawing the glyphs of "AA" marked nothing.
        EXPECT_EQ(std::count(fresh.GlyphlessMarks().begin(), fresh.GlyphlessMarks().end(), 1), 1);
    }
}

TEST_F(DisplayTest, GlyphlessMarksMoveAndClearWithThePicture) {
    const auto marked = [&](int x, int y) {
        return display.GlyphlessMarks()[static_cast<std::size_t>(y * Display::Width + x)] != 0;
    };
    // '\r' draws a blank cell instead of moving the pen, so the cells are 'A' at 0, a marked cell
    // at 4, 'B' at 8 and a marked cell at 12.
    display.PutString(0, 54, "A\rB\r", -1, LCD_MODE_NORMAL);
    EXPECT_TRUE(marked(4, 54));
    EXPECT_TRUE(marked(12, 54));
    // The marks shift with the pixels, moving (4, 54) to (4, 48) and leaving the old place
    // unmarked.
    display.Scroll(6);
    EXPECT_TRUE(marked(4, 48));
    EXPECT_FALSE(marked(4, 54));
    // "AA" covers x 0 to 7, which clears the mark at 4 and leaves the one at 12.
    display.PutString(0, 48, "AA", -1, LCD_MODE_NORMAL);  // drawn over by a glyph
    EXPECT_FALSE(marked(4, 48));
    EXPECT_TRUE(marked(12, 48));
    // An empty string only moves the pen to (8, 48), so the clear that follows starts there and
    // removes the mark at 12.
    display.PutString(8, 48, "", -1, LCD_MODE_NORMAL);
    display.ClearToEndOfLine();
    EXPECT_FALSE(marked(12, 48));
    display.PutString(0, 0, "\r", -1, LCD_MODE_NORMAL);
    display.Clear();
    EXPECT_FALSE(marked(0, 0));
}

TEST_F(DisplayTest, ScrollMovesThePictureUpAndBlanksTheNewRows) {
    display.PutString(0, 54, "A", -1, LCD_MODE_NORMAL);
    display.Scroll(6);
    EXPECT_EQ(Cell(display, 0, 48), (std::array<uint8_t, 4>{0x1f, 0x05, 0x1f, 0x00}));
    EXPECT_EQ(Cell(display, 0, 54), (std::array<uint8_t, 4>{}));
    // A scroll larger than the 60-row height blanks the whole picture rather than failing.
    display.Scroll(1000);
    EXPECT_EQ(Cell(display, 0, 48), (std::array<uint8_t, 4>{}));
}

TEST_F(DisplayTest, ClearToEndOfLineBlanksTheRowFromThePen) {
    display.PutString(0, 54, "ABAB", -1, LCD_MODE_NORMAL);
    // Redrawing one 'A' puts the pen at x 4, so the clear keeps 'A' and blanks every later cell of
    // the row.
    display.PutString(0, 54, "A", -1, LCD_MODE_NORMAL);
    display.ClearToEndOfLine();
    EXPECT_EQ(Cell(display, 0, 54), (std::array<uint8_t, 4>{0x1f, 0x05, 0x1f, 0x00}));
    for (int x = 4; x < Display::Width; x += 4) {
        EXPECT_EQ(Cell(display, x, 54), (std::array<uint8_t, 4>{})) << x;
    }
}

TEST_F(DisplayTest, DrawingPastTheEdgesIsClipped) {
    // Only the first 'A' fits (x 156 to 159). Its rows 60 to 62 fall below the 60-row display and
    // are dropped.
    display.PutString(156, 57, "ABABAB", -1, LCD_MODE_NORMAL);
    // The test only requires that these off-screen drawings and the clear do no harm and leave
    // (156, 57) lit.
    display.PutString(-3, -50, "A", -1, LCD_MODE_NORMAL);
    display.ClearToEndOfLine();
    EXPECT_TRUE(display.Pixel(156, 57));
}

TEST_F(DisplayTest, ScreenTextReadsCellsBackFromTheBottomRow) {
    // ScreenText lines up its cells from the bottom, at y 58, 52, and so on up to 4, so it gives
    // 10 lines. The 4 pixel rows at the top are not read.
    Display tall(64);  // 10 rows of 6 and 4 pixel rows left over at the top
    tall.ReplaceFont(2, &font.Record);
    tall.SetCurrentFont(2);
    tall.PutString(0, 58, "AB", -1, LCD_MODE_NORMAL);
    // An inverted cell with no glyph is fully lit, so no glyph matches it when read back.
    tall.PutString(-1, -1, " ", 1, LCD_MODE_INVERTED);  // the cursor mark; ' ' has no glyph here
    tall.PutString(0, 52, "B\rA", -1, LCD_MODE_NORMAL);
    // With marks, the marked cells read as '?' by default or as the Glyphless character given.
    // Without marks, the blank '\r' cell looks like a space, while the lit cursor cell still
    // matches no glyph and reads '?'. Trailing blanks are trimmed in every case.
    EXPECT_EQ(ScreenText(tall.Pixels(), Display::Width, tall.Height(), &font.Record, &tall.GlyphlessMarks()),
              "\n\n\n\n\n\n\n\nB?A\nAB?\n");
    // The terminal's text view shows those cells as the display does: blank.
    EXPECT_EQ(ScreenText(tall.Pixels(), Display::Width, tall.Height(), &font.Record, &tall.GlyphlessMarks(),
                         TextCells{.Glyphless = ' '}),
              "\n\n\n\n\n\n\n\nB A\nAB\n");
    // Pixels alone cannot tell a glyphless cell from a blank one.
    EXPECT_EQ(ScreenText(tall.Pixels(), Display::Width, tall.Height(), &font.Record), "\n\n\n\n\n\n\n\nB A\nAB?\n");
}

TEST_F(DisplayTest, WithoutAFontEveryCharacterIsGlyphless) {
    Display bare(60);
    // With no font installed, 'A' draws a blank cell, marks it and still advances the pen by 4.
    bare.PutString(0, 0, "A", -1, LCD_MODE_NORMAL);
    EXPECT_EQ(Cell(bare, 0, 0), (std::array<uint8_t, 4>{}));
    EXPECT_NE(bare.GlyphlessMarks()[0], 0);
    EXPECT_EQ(bare.PenX(), 4);
}

}  // namespace
}  // namespace rimsim

#include "MiniFont.h"

namespace rimsim {
namespace {

TEST(ScreenTextTest, TheCursorMarkReadsAsUnderscoreAndTrailingBlanksAreTrimmed) {
    const FontRecord mini = {0, MiniFontFirst, MiniFontLast, 6, 6, 4, MiniFontColumns.data(), MiniFontOffsets.data()};
    // 160 rows give 26 cell rows of 6, hence the 26 line feeds. The bottom row starts at y 154,
    // with 4 rows left over at the top.
    Display display(160);
    display.ReplaceFont(2, &mini);
    display.SetCurrentFont(2);
    display.PutString(0, 154, "READY 10 \"X\"", -1, LCD_MODE_NORMAL);
    // The text moves up to y 148. The empty string then puts the pen at the start of the new
    // bottom row, where the inverted space is drawn.
    display.Scroll(6);
    display.PutString(0, 154, "", -1, LCD_MODE_NORMAL);
    display.PutString(-1, -1, " ", 1, LCD_MODE_INVERTED);
    const std::string text = ScreenText(display.Pixels(), Display::Width, display.Height(), &mini);
    const std::string expectedEnd = "READY 10 \"X\"\n_\n";
    ASSERT_GE(text.size(), expectedEnd.size());
    EXPECT_EQ(text.substr(text.size() - expectedEnd.size()), expectedEnd);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 26);
}

}  // namespace
}  // namespace rimsim
