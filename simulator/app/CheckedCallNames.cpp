// Naming the registers a checked call found changed, for the loader's refusal.
#include "CheckedCall.h"

namespace rimsim {

std::string ChangedRegisters(const CheckedCall& call, bool calleePopsArguments) {
    static const char* const Names[] = {"ebx", "esi", "edi", "ebp"};
    std::string changed;
    const auto add = [&](const std::string& name) { changed += (changed.empty() ? "" : ", ") + name; };
    for (int i = 0; i < 4; ++i) {
        if (call.After[i] != call.Before[i]) add(Names[i]);
    }
    // A cdecl callee leaves its arguments pushed: with Count 2 and Before[4] 0x1000, the expected
    // pointer is 0xff8.
    const uint32_t expected = call.Before[4] - (calleePopsArguments ? 0 : 4 * call.Count);
    if (call.After[4] != expected) {
        // An After of 0xffc gives 4, shown as "4 bytes above". The value is widened before
        // negation, so the lowest int32 prints too.
        const auto off = static_cast<int32_t>(call.After[4] - expected);
        add("the stack pointer (" + std::to_string(off < 0 ? -static_cast<int64_t>(off) : off) + " bytes " +
            (off < 0 ? "below" : "above") + ")");
    }
    return changed;
}

}  // namespace rimsim
