// A libFuzzer entry around one harness, chosen when the target is built.
#include <cstddef>
#include <cstdint>

#include "FuzzHarness.h"
#include "HandheldHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    marigold::fuzz::MARIGOLD_FUZZ_ENTRY(data, size);
    return 0;
}
