// The device's monochrome display: a framebuffer 160 pixels wide, fonts that
// the application installs from its own data, and the text drawing rules of
// the kernel's display calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "RimOs.h"

namespace rimsim {

class Display {
public:
    static constexpr int Width = 160;
    static constexpr int MinHeight = 6;
    static constexpr int MaxHeight = 1200;
    static constexpr int FontCount = 16;      // font numbers 0 to 15
    static constexpr int MaxGlyphWidth = 16;  // wider glyphs count as missing
    static constexpr int TextRowHeight = 6;   // the scroll step the application uses

    explicit Display(int height);

    int Height() const { return height_; }

    // The application's font record is copied; its glyph data stays the
    // application's and is read at every drawing. A null record removes the font.
    void ReplaceFont(int32_t number, const FontRecord* record);
    void SetCurrentFont(int32_t number);
    // x = y = -1 continues where the last drawing ended; length -1 draws up to
    // the zero, any other length at most that many characters (never past a zero).
    // Mode 2 draws each cell inverted; every other mode draws it opaque.
    // A character without a glyph draws as a blank cell of the font's width.
    void PutString(int32_t x, int32_t y, const char* text, int32_t length, int32_t mode);
    // Blanks the current text row (the current font's height) from the pen to the right edge.
    void ClearToEndOfLine();
    // Moves the picture up; the rows that come in at the bottom are blank.
    void Scroll(int32_t rows);
    void Clear();

    bool Pixel(int x, int y) const;
    void SetPixel(int x, int y, bool on);
    const std::vector<uint8_t>& Pixels() const { return pixels_; }  // one byte a pixel, row-major
    // One byte a pixel, non-zero at the top-left pixel of a cell drawn blank
    // for a character without a glyph. The marks move and clear with the
    // picture, so the screen read back as text can still show those cells.
    const std::vector<uint8_t>& GlyphlessMarks() const { return glyphless_; }

    // The glyph record of a font number, or null when none is installed.
    const FontRecord* Font(int32_t number) const;
    // The font that text was last installed with; kept after the application
    // ends so that a final screen can still be read back as text.
    const FontRecord* LastInstalledFont() const { return lastFont_.Glyphs ? &lastFont_ : nullptr; }
    int PenX() const { return penX_; }
    int PenY() const { return penY_; }

private:
    struct Glyph {
        const uint8_t* Columns = nullptr;  // null: no glyph, drawn blank
        int Width = 0;
    };
    Glyph GlyphOf(const FontRecord& font, uint8_t code) const;
    void DrawCell(const FontRecord* font, uint8_t code, bool inverted);
    void ClearMarks(int left, int top, int width, int rows);

    int height_;
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t> glyphless_;
    std::array<FontRecord, FontCount> fonts_{};
    std::array<bool, FontCount> installed_{};
    FontRecord lastFont_{};
    int32_t currentFont_ = -1;
    int penX_ = 0;
    int penY_ = 0;
};

// Pixels as text: one line a pixel row, '#' set and '.' clear.
std::string PixelDump(const std::vector<uint8_t>& pixels, int width, int height);

// What the screen read back as text writes for the cells that are not plain characters.
struct TextCells {
    char Glyphless = '?';  // a character without a glyph, drawn blank (see Display::GlyphlessMarks)
    char Unknown = '?';    // pixels that match no glyph (icons)
    char Cursor = '_';     // the inverted blank: the editors' cursor mark
};

// The screen read back as text with a font's glyphs: text rows counted from the
// bottom (rows of the font's height; a partial row at the top is left out), as
// many columns as cells of the glyph width fit. A cell that matches a glyph,
// plain or inverted, gives its character; the inverted blank gives
// cells.Cursor; a blank cell ' ', or cells.Glyphless where `marks` say a
// character without a glyph was drawn there; anything else cells.Unknown.
// Trailing blanks are trimmed; every row ends with a line feed.
std::string ScreenText(const std::vector<uint8_t>& pixels, int width, int height, const FontRecord* font,
                       const std::vector<uint8_t>* marks = nullptr, const TextCells& cells = {});

}  // namespace rimsim
