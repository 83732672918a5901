// A small 4x6 font of the simulator's own (3x5 glyphs and a gap column), used
// by the home screen for application names and by the test application.
// Glyphs are given as five octal digits, one a pixel row from the top, the
// highest bit of each digit the leftmost pixel.
#pragma once

#include <array>
#include <cstdint>

namespace rimsim {

inline constexpr char MiniFontFirst = 0x20;
inline constexpr char MiniFontLast = 0x5f;
inline constexpr int MiniFontGlyphs = MiniFontLast - MiniFontFirst + 1;

inline constexpr const char* MiniFontRows[MiniFontGlyphs] = {
    "00000", "22202", "55000", "57575", "36236", "51245", "25273", "22000",  //  !"#$%&'
    "12221", "42224", "05250", "02720", "00024", "00700", "00002", "11244",  // ()*+,-./
    "75557", "26227", "71747", "71717", "55711", "74717", "74757", "71111",  // 01234567
    "75757", "75717", "02020", "02024", "12421", "07070", "42124", "71202",  // 89:;<=>?
    "75747", "25755", "65656", "34443", "65556", "74647", "74644", "34553",  // @ABCDEFG
    "55755", "72227", "11153", "55655", "44447", "57755", "65555", "25552",  // HIJKLMNO
    "65644", "25573", "65655", "34216", "72222", "55557", "55552", "55775",  // PQRSTUVW
    "55255", "55222", "71247", "64446", "44211", "62226", "25000", "00007",  // XYZ[\]^_
};

// Glyph columns (bit 0 the top row), four bytes a glyph, for MiniFontFirst..MiniFontLast.
constexpr std::array<uint8_t, MiniFontGlyphs * 4> MakeMiniFontColumns() {
    std::array<uint8_t, MiniFontGlyphs * 4> columns{};
    for (int glyph = 0; glyph < MiniFontGlyphs; ++glyph) {
        for (int row = 0; row < 5; ++row) {
            const int bits = MiniFontRows[glyph][row] - '0';
            for (int column = 0; column < 3; ++column) {
                if ((bits >> (2 - column)) & 1) {
                    columns[static_cast<std::size_t>(glyph * 4 + column)] |= static_cast<uint8_t>(1u << row);
                }
            }
        }
    }
    return columns;
}

inline constexpr std::array<uint8_t, MiniFontGlyphs* 4> MiniFontColumns = MakeMiniFontColumns();

constexpr std::array<uint16_t, MiniFontGlyphs + 1> MakeMiniFontOffsets() {
    std::array<uint16_t, MiniFontGlyphs + 1> offsets{};
    for (int i = 0; i <= MiniFontGlyphs; ++i) {
        offsets[static_cast<std::size_t>(i)] = static_cast<uint16_t>(4 * i);
    }
    return offsets;
}

inline constexpr std::array<uint16_t, MiniFontGlyphs + 1> MiniFontOffsets = MakeMiniFontOffsets();

}  // namespace rimsim
