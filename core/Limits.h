// Fixed sizes of the interpreter's tables, shared by both deliverables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marigold {

constexpr int32_t LastLine = 9998;                         // highest line number a user may store
constexpr int32_t SentinelLine = 9999;                     // slot of the end sentinel
constexpr int32_t SlotCount = 10000;                       // slots 0..9999
constexpr std::size_t LineBufferSize = 999;                // command line, loaded line, prepared statement
constexpr std::size_t InputBufferSize = 64;                // typed input, key digits, printed digits
constexpr std::size_t VariableCount = 256;                 // one entry per 8-bit character code
constexpr int32_t GosubDepth = 999;                        // entries of the gosub stack
constexpr std::size_t MaxLineLength = LineBufferSize - 1;  // characters of a line, terminator excluded
constexpr std::size_t MaxInputLength = InputBufferSize - 1;

static_assert(SentinelLine == LastLine + 1 && SlotCount == SentinelLine + 1);
static_assert(VariableCount == 256, "variables are indexed by an unsigned char");
static_assert(InputBufferSize >= 12, "a 32-bit value in decimal must fit the input buffer");

}  // namespace marigold
