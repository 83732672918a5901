// The random generator: a linear congruential generator with 15-bit results.
#pragma once

#include <cstdint>

#include "CoreState.h"
#include "Grammar.h"

namespace marigold {

// Next value, 0..32767. From the state 1 the first value is 41.
inline int32_t RandomNext(CoreState& core) {
    core.RandomState = core.RandomState * 214013U + 2531011U;
    return static_cast<int32_t>((core.RandomState >> 16) & 0x7FFFU);
}

// What the random form assigns for a draw and a bound: draw / (32767 / bound)
// + 1. A bound of 0 or beyond +-32767 makes 32767/bound zero, and SafeDiv
// then gives 0: the result is 1.
constexpr int32_t RandomResult(int32_t draw, int32_t bound) { return WrapAdd(SafeDiv(draw, SafeDiv(32767, bound)), 1); }

inline void RandomSeed(CoreState& core, uint32_t seed) { core.RandomState = seed; }

}  // namespace marigold
