// A text heap for the harnesses: counts every live block and byte, and
// checks that each release matches an allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "CoreState.h"

namespace marigold::fuzz {

struct AccountingHeap {
    static inline std::unordered_map<void*, std::size_t> live;
    static inline std::size_t liveBytes = 0;

    static void Reset() {
        live.clear();
        liveBytes = 0;
    }
    static void* Allocate(std::size_t size) {
        void* block = std::malloc(size);
        if (block == nullptr) return nullptr;
        live.emplace(block, size);
        liveBytes += size;
        return block;
    }
    static void Release(void* block) {
        const auto found = live.find(block);
        if (found == live.end()) std::abort();  // released twice, or never allocated here
        liveBytes -= found->second;
        live.erase(found);
        std::free(block);
    }
    static CoreRules With(CoreRules rules) {
        rules.Allocate = Allocate;
        rules.Release = Release;
        return rules;
    }
};

// Aborts when a harness invariant does not hold, in every build type.
inline void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace marigold::fuzz
