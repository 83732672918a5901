// The heap behind RimMalloc and RimFree: blocks from the host's allocator,
// numbered in the order they were handed out, with the account, the limit on
// live bytes and the one refused allocation for fault injection. It has no
// lock of its own: the device calls it under its lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace rimsim {

struct HeapAccount {
    uint64_t LiveBlocks = 0;
    uint64_t LiveBytes = 0;
    uint64_t PeakBytes = 0;
    uint64_t Allocations = 0;
    uint64_t Frees = 0;
    uint64_t RefusedFrees = 0;  // blocks the heap never handed out
};

class BlockHeap {
public:
    // limit: bytes that may be live at once; refuse: the allocation (counted
    // from 1) that is refused as if the heap were exhausted, 0 for none.
    BlockHeap(uint64_t limit, uint64_t refuse) : limit_(limit), refuse_(refuse) {}
    ~BlockHeap();
    BlockHeap(const BlockHeap&) = delete;
    BlockHeap& operator=(const BlockHeap&) = delete;

    enum class Outcome : uint8_t { Done, Refused, HostFailed };
    // A block of `size` bytes, or null: Refused by the heap's own rules (the
    // limit, the injected fault), HostFailed when the host had no memory.
    void* Allocate(uint32_t size, Outcome* outcome);
    // False, and counted, for an address the heap never handed out; null is
    // not a block and is ignored (true).
    bool Release(void* block);
    // "@n" for block n, "@n+k" inside it, "0" for null, "*" for anything else.
    std::string Describe(const void* address) const;
    const HeapAccount& Account() const { return account_; }

private:
    struct Block {
        uint64_t Id;
        uint32_t Size;
    };
    uint64_t limit_;
    uint64_t refuse_;
    std::map<const uint8_t*, Block> blocks_;
    uint64_t nextId_ = 1;
    uint64_t allocateCalls_ = 0;
    HeapAccount account_;
};

}  // namespace rimsim
