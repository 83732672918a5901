// The library's load and unload entry. The library holds only constant records
// and code, with nothing to set up or tear down, so every call succeeds and
// does nothing else.
#include <cstdint>

extern "C" __attribute__((stdcall)) int32_t DllEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}
