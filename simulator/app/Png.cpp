// The PNG writer: the screen as 8-bit grey in stored deflate blocks.
#include "Png.h"

#include <algorithm>
#include <array>

namespace rimsim {

namespace {

constexpr uint8_t Light = 0xc8;  // the display's background
constexpr uint8_t Dark = 0x20;   // a drawn pixel

// Computes the CRC-32 that PNG chunks carry, over data[from] to the end. It uses the reflected
// polynomial 0xedb88320, starts with all ones and inverts the result. The 256-entry table is built
// once, on the first call, as a function-local static.
uint32_t Crc32(const std::string& data, std::size_t from) {
    static const std::array<uint32_t, 256> Table = [] {
        std::array<uint32_t, 256> table{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
        return table;
    }();
    uint32_t crc = 0xffffffffu;
    for (std::size_t i = from; i < data.size(); ++i) {
        crc = Table[(crc ^ static_cast<uint8_t>(data[i])) & 0xffu] ^ (crc >> 8);
    }
    return crc ^ 0xffffffffu;
}

// Writes the value most significant byte first, the byte order PNG uses for chunk lengths, CRCs
// and the image size.
void PutBig32(std::string& out, uint32_t value) {
    out += static_cast<char>((value >> 24) & 0xffu);
    out += static_cast<char>((value >> 16) & 0xffu);
    out += static_cast<char>((value >> 8) & 0xffu);
    out += static_cast<char>(value & 0xffu);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBig32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers the chunk type and data but not the length, so the start is taken after the
    // length is written.
    const std::size_t start = out.size();
    out += type;
    out += data;
    PutBig32(out, Crc32(out, start));
}

}  // namespace

std::string EncodePng(const std::vector<uint8_t>& pixels, int width, int height, int scale) {
    // The scale is kept within 1..16, so 0 draws at 1 and 40 draws at 16.
    scale = std::clamp(scale, 1, 16);
    const int outWidth = width * scale;
    const int outHeight = height * scale;

    std::string raw;  // filter byte 0, then the row's grey values
    for (int y = 0; y < outHeight; ++y) {
        raw += '\0';
        for (int x = 0; x < outWidth; ++x) {
            // Each output pixel reads back its source pixel (y / scale, x / scale). With scale 2,
            // output (x 5, y 3) reads source row 1, column 2. The pixels vector must hold at least
            // width * height bytes.
            const bool on = pixels[static_cast<std::size_t>((y / scale) * width + x / scale)] != 0;
            raw += static_cast<char>(on ? Dark : Light);
        }
    }

    std::string zlib;
    // The zlib header is 0x78 0x01: deflate with a 32K window. 0x7801 = 30721 = 31 * 991, the
    // multiple of 31 that the check bits require.
    zlib += static_cast<char>(0x78);
    zlib += static_cast<char>(0x01);
    std::size_t done = 0;
    // A stored block holds at most 65535 bytes. Raw data of 100000 bytes becomes one block of
    // 65535 and a last block of 34465. The do-while writes one empty last block when raw is empty.
    do {
        const std::size_t length = std::min<std::size_t>(raw.size() - done, 65535);
        const bool last = done + length == raw.size();
        // Bit 0 marks the final block and the block type bits are 00 (stored), followed by LEN and
        // its complement NLEN, each low byte first.
        zlib += static_cast<char>(last ? 1 : 0);
        zlib += static_cast<char>(length & 0xffu);
        zlib += static_cast<char>((length >> 8) & 0xffu);
        zlib += static_cast<char>(~length & 0xffu);
        zlib += static_cast<char>((~length >> 8) & 0xffu);
        zlib.append(raw, done, length);
        done += length;
    } while (done < raw.size());
    // This is Adler-32 of the uncompressed data, which the zlib stream ends with, big-endian.
    uint32_t a = 1;
    uint32_t b = 0;
    for (const char c : raw) {
        a = (a + static_cast<uint8_t>(c)) % 65521u;
        b = (b + a) % 65521u;
    }
    PutBig32(zlib, (b << 16) | a);

    std::string header;
    PutBig32(header, static_cast<uint32_t>(outWidth));
    PutBig32(header, static_cast<uint32_t>(outHeight));
    header += static_cast<char>(8);  // bit depth
    header += static_cast<char>(0);  // grey
    header += static_cast<char>(0);  // deflate
    header += static_cast<char>(0);  // adaptive filters
    header += static_cast<char>(0);  // no interlace

    // The PNG signature is followed by the IHDR, IDAT and IEND chunks, in the order the format
    // requires.
    std::string png = "\x89PNG\r\n\x1a\n";
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", std::string());
    return png;
}

}  // namespace rimsim
