// The random generator: a linear congruential generator with 15-bit results.
#pragma once

#include <cstdint>

#include "CoreState.h"

namespace marigold {

// Next value, 0..32767. From the state 1 the first value is 41.
inline int32_t RandomNext(CoreState& core) {
    core.RandomState = core.RandomState * 214013U + 2531011U;
    return static_cast<int32_t>((core.RandomState >> 16) & 0x7FFFU);
}

inline void RandomSeed(CoreState& core, uint32_t seed) { core.RandomState = seed; }

}  // namespace marigold
