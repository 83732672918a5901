// The built-in font Bold_ascii4x6: 96 glyphs of four pixel columns by six rows.
#pragma once

#include <cstdint>

#include "RimOs.h"

namespace marigold::handheld {

constexpr uint8_t FirstGlyphCode = 0x20;
constexpr uint8_t LastGlyphCode = 0x7f;
constexpr int GlyphCount = LastGlyphCode - FirstGlyphCode + 1;
constexpr int GlyphWidth = 4;                           // bytes (pixel columns) of each glyph
constexpr int GlyphDataSize = GlyphCount * GlyphWidth;  // 384

// The glyph data with the font's name directly behind it.
struct FontGlyphData {
    uint8_t Glyphs[GlyphDataSize];  // glyph of code k: bytes [4(k - 0x20), 4(k - 0x20) + 4)
    char Name[14];                  // "Bold_ascii4x6"; nothing refers to it
};

}  // namespace marigold::handheld

// C names, so that a test can find each record in the built library's symbol table.
extern "C" {
extern const FontRecord BoldAscii4x6Record;  // handed to LcdReplaceFont; 14 bytes
extern const marigold::handheld::FontGlyphData BoldAscii4x6Data;
extern const uint16_t BoldAscii4x6Offsets[marigold::handheld::GlyphCount + 1];  // entry i is 4i
}
