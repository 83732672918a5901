// The built-in font Bold_ascii4x6. The pixel art it is generated from is
// tools/glyphs.txt; run tools/glyphs.py after changing it.
#include "Font.h"

#include <cstddef>

using marigold::handheld::FontGlyphData;
using marigold::handheld::GlyphCount;

extern "C" {

const FontGlyphData BoldAscii4x6Data = {
    {
#include "FontData.inc"
    },
    "Bold_ascii4x6",
};

const uint16_t BoldAscii4x6Offsets[GlyphCount + 1] = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,  64,  68,  72,  76,
    80,  84,  88,  92,  96,  100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 148, 152, 156,
    160, 164, 168, 172, 176, 180, 184, 188, 192, 196, 200, 204, 208, 212, 216, 220, 224, 228, 232, 236,
    240, 244, 248, 252, 256, 260, 264, 268, 272, 276, 280, 284, 288, 292, 296, 300, 304, 308, 312, 316,
    320, 324, 328, 332, 336, 340, 344, 348, 352, 356, 360, 364, 368, 372, 376, 380, 384,
};

const FontRecord BoldAscii4x6Record = {
    0,                                   // leading byte
    marigold::handheld::FirstGlyphCode,  // blank
    marigold::handheld::LastGlyphCode,
    6,  // pixel rows
    6,  // second size field
    marigold::handheld::GlyphWidth,
    BoldAscii4x6Data.Glyphs,
    BoldAscii4x6Offsets,
};

}  // extern "C"

static_assert(offsetof(FontGlyphData, Name) == marigold::handheld::GlyphDataSize, "the name follows the glyphs");
