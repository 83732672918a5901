// The stand-in for the compiled code of Native.h in a build without a
// compiler (CMake picks this file where the target is neither x86-64 nor
// WebAssembly, for the handheld, and with -DMARIGOLD_NATIVE_CODE=OFF): it
// compiles nothing, and the quiet loop runs everything.
#include "Native.h"

namespace marigold {

struct NativeCode {};

bool NativeCodeBuilt() { return false; }
NativeCode* CreateNativeCode(const CodeMemory&) { return nullptr; }
void ReleaseNativeCode(NativeCode*) {}
void SetNativePayLines(NativeCode&, uint32_t) {}
void NoteQuietLines(NativeCode&, const QuietTables&, int32_t, uint64_t) {}
void ForgetNativeCode(NativeCode&) {}
int32_t RunNative(NativeCode&, QuietTables&, const Instruction*, RunState&, QuietHost&,
                  const volatile std::sig_atomic_t*, int32_t line, bool, uint64_t&, int32_t&, bool& quietToo,
                  bool& sliced) {
    quietToo = true;
    sliced = false;
    return line;
}
void DumpNativeCode(const NativeCode&, const QuietTables&, DumpWriter, void*) {}
NativeFigures NativeCodeFigures(const NativeCode&) { return {}; }
const bool* NotWorthEntering(const NativeCode&) { return nullptr; }

}  // namespace marigold
