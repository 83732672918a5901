// The heap behind RimMalloc and RimFree, and its account.
#include "BlockHeap.h"

#include <algorithm>
#include <cstdlib>

namespace rimsim {

// Frees every block still live when the heap ends, including blocks the application never
// released; each map key is the address malloc returned.
BlockHeap::~BlockHeap() {
    for (auto& [address, block] : blocks_) {
        std::free(const_cast<uint8_t*>(address));
    }
}

void* BlockHeap::Allocate(uint32_t size, Outcome* outcome) {
    // The call counter advances on every call, refused ones included, so refuse = 3 refuses
    // exactly the third call. The limit counts the request too: with limit 100 and 60 bytes live,
    // a 50-byte request is refused.
    if (++allocateCalls_ == refuse_ || account_.LiveBytes + size > limit_) {
        *outcome = Outcome::Refused;
        return nullptr;
    }
    // A zero-size request asks the host for one byte, so a null result still means host failure;
    // the account records the size as 0.
    auto* block = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (block == nullptr) {
        *outcome = Outcome::HostFailed;
        return nullptr;
    }
    blocks_[block] = Block{nextId_++, size};
    ++account_.Allocations;
    ++account_.LiveBlocks;
    account_.LiveBytes += size;
    account_.PeakBytes = std::max(account_.PeakBytes, account_.LiveBytes);
    *outcome = Outcome::Done;
    return block;
}

bool BlockHeap::Release(void* block) {
    if (block == nullptr) {
        return true;
    }
    const auto it = blocks_.find(static_cast<const uint8_t*>(block));
    if (it == blocks_.end()) {
        ++account_.RefusedFrees;
        return false;
    }
    ++account_.Frees;
    --account_.LiveBlocks;
    account_.LiveBytes -= it->second.Size;
    blocks_.erase(it);
    std::free(block);
    return true;
}

std::string BlockHeap::Describe(const void* address) const {
    if (address == nullptr) {
        return "0";
    }
    const auto* p = static_cast<const uint8_t*>(address);
    // upper_bound gives the first block above p, so the block before it is the only one that can
    // contain p. For block 3 at A with size 8, A+5 gives "@3+5" and A+8 gives "*". A zero-size
    // block owns its one byte.
    auto it = blocks_.upper_bound(p);
    if (it != blocks_.begin()) {
        --it;
        const auto offset = static_cast<std::size_t>(p - it->first);
        if (offset < std::max<uint32_t>(it->second.Size, 1)) {
            std::string out = "@" + std::to_string(it->second.Id);
            if (offset > 0) {
                out += "+" + std::to_string(offset);
            }
            return out;
        }
    }
    return "*";
}

}  // namespace rimsim
