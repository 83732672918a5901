// A library's bytes damaged one at a time with the values that mean most as
// counts, offsets and flags, each copy given to a loader's check: for the
// tests that a loader reads only what it has bounded (the sanitizers watch)
// and fails with a message or passes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace marigold::test {

// Every byte of `ranges` (start, length) within `good`, set to 0x00, 0x7f,
// 0x80 and 0xff in turn (its own value left out); `check(bytes, &error)`
// says whether the copy passes. A refusal must say why. Some copies must be
// refused, and not all.
template <typename Check>
void ExpectStrayBytesReadSafely(const std::vector<uint8_t>& good,
                                const std::vector<std::pair<std::size_t, std::size_t>>& ranges, Check&& check) {
    std::size_t refused = 0, tried = 0;
    for (const auto& [start, length] : ranges) {
        for (std::size_t at = start; at < start + length && at < good.size(); ++at) {
            for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x7f}, uint8_t{0x80}, uint8_t{0xff}}) {
                if (good[at] == value) continue;
                std::vector<uint8_t> damaged = good;
                damaged[at] = value;
                std::string error;
                ++tried;
                if (!check(damaged, &error)) {
                    ++refused;
                    EXPECT_FALSE(error.empty()) << at;
                }
            }
        }
    }
    EXPECT_GT(refused, 0U);
    EXPECT_GT(tried, refused);
}

}  // namespace marigold::test
