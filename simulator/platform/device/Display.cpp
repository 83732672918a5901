// The device's display: drawing text with the installed fonts, clearing,
// scrolling, and reading the screen back as text.
#include "Display.h"

#include <algorithm>

namespace rimsim {

namespace {

// Used as the width of a cell whose font is missing or unusable, both when drawing and when
// reading the screen back.
constexpr int BlankCellWidth = 4;  // a character drawn without a usable font

// A glyph column is one byte, with bit r lighting row r, so only heights 1 to 8 are usable. A
// missing font, or a height of 0 or above 8, falls back to TextRowHeight.
int FontHeight(const FontRecord* font) {
    if (font == nullptr || font->Height == 0 || font->Height > 8) {
        return Display::TextRowHeight;
    }
    return font->Height;
}

// Uses the font's Width when it is 1 to MaxGlyphWidth, otherwise BlankCellWidth.
int CellWidth(const FontRecord* font) {
    if (font == nullptr || font->Width == 0 || font->Width > Display::MaxGlyphWidth) {
        return BlankCellWidth;
    }
    return font->Width;
}

}  // namespace

// Clamps the height into MinHeight..MaxHeight. Both planes hold Width times height bytes, one byte
// a pixel, and glyphless_ flags the corners of characters drawn without a glyph.
Display::Display(int height)
    : height_(std::clamp(height, MinHeight, MaxHeight)),
      pixels_(static_cast<std::size_t>(Width * height_), 0),
      glyphless_(pixels_.size(), 0) {}

// Ignores numbers out of range. A record without glyphs or offsets, or with FirstCode above
// LastCode, uninstalls that number instead. The record is copied by value, so its Glyphs and
// Offsets still point at the caller's memory.
void Display::ReplaceFont(int32_t number, const FontRecord* record) {
    if (number < 0 || number >= FontCount) {
        return;
    }
    const auto index = static_cast<std::size_t>(number);
    if (record == nullptr || record->Glyphs == nullptr || record->Offsets == nullptr ||
        record->FirstCode > record->LastCode) {
        installed_[index] = false;
        return;
    }
    fonts_[index] = *record;
    installed_[index] = true;
    lastFont_ = *record;
}

// Does not check the number; Font returns null for an unusable one, so text then draws as blank
// cells.
void Display::SetCurrentFont(int32_t number) { currentFont_ = number; }

const FontRecord* Display::Font(int32_t number) const {
    if (number < 0 || number >= FontCount || !installed_[static_cast<std::size_t>(number)]) {
        return nullptr;
    }
    return &fonts_[static_cast<std::size_t>(number)];
}

// A glyph's columns run from Offsets[index] to Offsets[index + 1]. For example, with FirstCode 32,
// 'A' (65) has index 33 and width Offsets[34] - Offsets[33]. A code out of range, or a width of 0
// or below or above MaxGlyphWidth, gives a Glyph whose Columns is null.
Display::Glyph Display::GlyphOf(const FontRecord& font, uint8_t code) const {
    if (code < font.FirstCode || code > font.LastCode) {
        return {};
    }
    const int index = code - font.FirstCode;
    const int start = font.Offsets[index];
    const int end = font.Offsets[index + 1];
    const int width = end - start;
    if (width <= 0 || width > MaxGlyphWidth) {
        return {};
    }
    return {font.Glyphs + start, width};
}

bool Display::Pixel(int x, int y) const {
    if (x < 0 || x >= Width || y < 0 || y >= height_) {
        return false;
    }
    return pixels_[static_cast<std::size_t>(y * Width + x)] != 0;
}

// Drops writes off the screen, so a cell crossing an edge draws only its visible part.
void Display::SetPixel(int x, int y, bool on) {
    if (x < 0 || x >= Width || y < 0 || y >= height_) {
        return;
    }
    pixels_[static_cast<std::size_t>(y * Width + x)] = on ? 1 : 0;
}

// Clips the rectangle to the screen before clearing.
void Display::ClearMarks(int left, int top, int width, int rows) {
    for (int y = std::max(top, 0); y < std::min(top + rows, height_); ++y) {
        for (int x = std::max(left, 0); x < std::min(left + width, Width); ++x) {
            glyphless_[static_cast<std::size_t>(y * Width + x)] = 0;
        }
    }
}

// Clears old marks first, so redrawing a cell drops its glyphless flag. A glyphless character
// still paints its full cell as background, all off or all on when inverted, and flags only its
// top-left pixel, the corner ScreenText checks. The pen then advances by the cell's width.
void Display::DrawCell(const FontRecord* font, uint8_t code, bool inverted) {
    const int rows = FontHeight(font);
    Glyph glyph;
    if (font != nullptr) {
        glyph = GlyphOf(*font, code);
    }
    const int width = glyph.Columns != nullptr ? glyph.Width : CellWidth(font);
    ClearMarks(penX_, penY_, width, rows);
    if (glyph.Columns == nullptr && penX_ >= 0 && penY_ >= 0 && penY_ < height_) {
        glyphless_[static_cast<std::size_t>(penY_ * Width + penX_)] = 1;
    }
    for (int column = 0; column < width; ++column) {
        const uint8_t bits = glyph.Columns != nullptr ? glyph.Columns[column] : 0;
        for (int row = 0; row < rows; ++row) {
            const bool set = ((bits >> row) & 1u) != 0;
            SetPixel(penX_ + column, penY_ + row, set != inverted);
        }
    }
    penX_ += width;
}

// Leaves the pen where it is when x and y are both -1. Clamping to plus or minus MaxHeight keeps
// the pen arithmetic far from overflow. A negative length draws up to the NUL; otherwise at most
// length characters, stopping earlier at a NUL.
void Display::PutString(int32_t x, int32_t y, const char* text, int32_t length, int32_t mode) {
    if (!(x == -1 && y == -1)) {
        penX_ = static_cast<int>(std::clamp<int32_t>(x, -MaxHeight, MaxHeight));
        penY_ = static_cast<int>(std::clamp<int32_t>(y, -MaxHeight, MaxHeight));
    }
    if (text == nullptr) {
        return;
    }
    const FontRecord* font = Font(currentFont_);
    const bool inverted = mode == LCD_MODE_INVERTED;
    for (int32_t i = 0; (length < 0 || i < length) && text[i] != '\0'; ++i) {
        if (penX_ >= Width) {
            // Nothing further is visible; the pen still moves on for a later clear.
            penX_ += CellWidth(font);
            continue;
        }
        DrawCell(font, static_cast<uint8_t>(text[i]), inverted);
    }
}

// Uses the current font's row count and starts at column 0 when the pen is left of the screen.
void Display::ClearToEndOfLine() {
    const int rows = FontHeight(Font(currentFont_));
    for (int row = 0; row < rows; ++row) {
        for (int column = std::max(penX_, 0); column < Width; ++column) {
            SetPixel(column, penY_ + row, false);
        }
    }
    ClearMarks(penX_, penY_, Width, rows);
}

// Shifts both planes up together so the marks stay with their pixels, and blanks the rows freed at
// the bottom. A count of height_ or more blanks the whole screen. For example, with height 160 and
// rows 8, rows 8..159 become 0..151. The pen does not move.
void Display::Scroll(int32_t rows) {
    if (rows <= 0) {
        return;
    }
    const int shift = rows >= height_ ? height_ : static_cast<int>(rows);
    for (auto* plane : {&pixels_, &glyphless_}) {
        std::copy(plane->begin() + shift * Width, plane->end(), plane->begin());
        std::fill(plane->end() - shift * Width, plane->end(), 0);
    }
}

void Display::Clear() {
    std::fill(pixels_.begin(), pixels_.end(), 0);
    std::fill(glyphless_.begin(), glyphless_.end(), 0);
    penX_ = 0;
    penY_ = 0;
}

// Writes one text line per pixel row, '#' lit and '.' dark; pixels must hold width times height
// bytes.
std::string PixelDump(const std::vector<uint8_t>& pixels, int width, int height) {
    std::string out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            out += pixels[static_cast<std::size_t>(y * width + x)] != 0 ? '#' : '.';
        }
        out += '\n';
    }
    return out;
}

// Divides the screen into cells of the font's width and rows, aligned to the bottom edge. For
// example, a height of 100 with 8 rows gives 12 text rows starting at pixel row 4. Columns left
// over at the right edge are not read.
std::string ScreenText(const std::vector<uint8_t>& pixels, int width, int height, const FontRecord* font,
                       const std::vector<uint8_t>* marks, const TextCells& cells) {
    const int rows = FontHeight(font);
    const int cell = CellWidth(font);
    const int textRows = height / rows;
    const int columns = width / cell;
    const int top = height - textRows * rows;
    const auto mask = static_cast<uint8_t>((1u << rows) - 1u);
    std::string out;
    for (int textRow = 0; textRow < textRows; ++textRow) {
        std::string line;
        for (int textColumn = 0; textColumn < columns; ++textColumn) {
            std::array<uint8_t, Display::MaxGlyphWidth> bits{};
            bool blank = true;
            // Rebuilds each cell as glyph bytes (bit r is row r), the layout DrawCell draws from,
            // so cells compare directly with font glyphs.
            for (int c = 0; c < cell; ++c) {
                uint8_t column = 0;
                for (int r = 0; r < rows; ++r) {
                    const int x = textColumn * cell + c;
                    const int y = top + textRow * rows + r;
                    if (pixels[static_cast<std::size_t>(y * width + x)] != 0) {
                        column = static_cast<uint8_t>(column | (1u << r));
                    }
                }
                bits[static_cast<std::size_t>(c)] = column;
                blank = blank && column == 0;
            }
            const std::size_t corner = static_cast<std::size_t>((top + textRow * rows) * width + textColumn * cell);
            const bool marked = marks != nullptr && corner < marks->size() && (*marks)[corner] != 0;
            bool solid = true;
            for (int c = 0; c < cell; ++c) {
                solid = solid && bits[static_cast<std::size_t>(c)] == mask;
            }
            char found = blank ? ' ' : cells.Unknown;
            // A flagged corner with a blank or solid cell is a glyphless character, drawn plain or
            // inverted.
            if (marked && (blank || solid)) {
                found = cells.Glyphless;
            } else if (!blank && font != nullptr) {
                // Compares only glyphs exactly one cell wide, masked to the font's rows, either
                // plain or inverted; the first matching code wins. An inverted space reads as the
                // cursor.
                for (int code = font->FirstCode; code <= font->LastCode; ++code) {
                    const int index = code - font->FirstCode;
                    if (font->Offsets[index + 1] - font->Offsets[index] != cell) {
                        continue;
                    }
                    const uint8_t* glyph = font->Glyphs + font->Offsets[index];
                    bool plain = true;
                    bool inverted = true;
                    for (int c = 0; c < cell; ++c) {
                        const uint8_t g = glyph[c] & mask;
                        plain = plain && bits[static_cast<std::size_t>(c)] == g;
                        inverted = inverted && bits[static_cast<std::size_t>(c)] == static_cast<uint8_t>(~g & mask);
                    }
                    if (plain || inverted) {
                        found = (inverted && code == ' ') ? cells.Cursor : static_cast<char>(code);
                        break;
                    }
                }
            }
            line += found;
        }
        // Trims trailing blanks, but each text row still ends with a newline, even when it is
        // empty.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace rimsim
