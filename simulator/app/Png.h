// A minimal PNG writer: 8-bit grey, stored (uncompressed) deflate blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rimsim {

// Encodes pixels (one byte a pixel, non-zero drawn) as a PNG, each pixel
// scale × scale, drawn pixels dark on a light background.
std::string EncodePng(const std::vector<uint8_t>& pixels, int width, int height, int scale);

}  // namespace rimsim
