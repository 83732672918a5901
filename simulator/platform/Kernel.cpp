// RIMOS.EXE: the kernel module's operations, linked by name. Each one counts
// as a step of the calling task, acts on the current Device and names the
// values of its trace line (Device::Trace), each shown by its type.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "Device.h"
#include "KernelExports.h"
#include "RimOs.h"

using rimsim::Device;
using rimsim::trace::Block;
using rimsim::trace::Data;
using rimsim::trace::Hex;
using rimsim::trace::More;
using rimsim::trace::Record;
using rimsim::trace::Text;

// Marks the operation for the fault report and the watchdog while it runs.
#define RIM_OPERATION(name) const rimsim::OperationScope operationScope(name, RIMSIM_CALLER)

namespace {

// The device's current-device lookup gives the device. With none, the process prints a message and
// aborts, so no operation ever runs without a device.
Device& Dev() {
    Device* device = Device::EnterCurrent();
    if (device == nullptr) {
        std::fputs("RIMOS.EXE: a kernel operation was called with no device\n", stderr);
        std::abort();
    }
    return *device;
}

// A file-store operation under the device's file lock, traced with its
// arguments and result; -1 when the store did not run it.
template <typename Result, typename... Arguments, typename Operation>
Result FileStoreCall(const char* name, const std::tuple<Arguments...>& arguments, Operation operation) {
    // The result starts at -1, so the caller sees -1 when WithFiles does not run the operation.
    // The trace line is written after WithFiles returns.
    Device& d = Dev();
    Result result = -1;
    d.WithFiles([&](rimsim::FileStore& files) { result = operation(files); });
    d.Trace(name, arguments, result);
    return result;
}

}  // namespace

extern "C" {

RIM_ENTRY_POINT void RimTaskYield(void) {
    // Each entry point opens its OperationScope first, so the whole operation, trace included, is
    // marked while it runs.
    RIM_OPERATION("RimTaskYield");
    Device& d = Dev();
    d.Trace("RimTaskYield", std::tuple());
    // The trace line is written before the yield, so it shows in call order even though other work
    // may run before this call returns.
    d.Yield();
}

RIM_ENTRY_POINT void RimTerminateThread(void) {
    RIM_OPERATION("RimTerminateThread");
    Device& d = Dev();
    d.Trace("RimTerminateThread", std::tuple());
    // The trace is written first, since the task is ended with Terminated by the next call.
    d.TerminateCurrent(rimsim::TaskEnd::Terminated);
}

RIM_ENTRY_POINT void RimSetPID(const RimProcessRecord* record) {
    RIM_OPERATION("RimSetPID");
    Device& d = Dev();
    d.Trace("RimSetPID", std::tuple(record));
    d.SetProcess(record);
}

RIM_ENTRY_POINT int32_t RimGetMessage(MessageRecord* message) {
    RIM_OPERATION("RimGetMessage");
    Device& d = Dev();
    // The trace follows GetMessage so that it shows the record as filled in, dumped as hex of
    // sizeof(MessageRecord) bytes.
    const int32_t result = d.GetMessage(message);
    d.Trace("RimGetMessage", std::tuple(Hex{message, sizeof(MessageRecord)}), result);
    return result;
}

RIM_ENTRY_POINT int32_t RimPeekMessage(void) {
    RIM_OPERATION("RimPeekMessage");
    Device& d = Dev();
    const int32_t result = d.PeekMessage();
    d.Trace("RimPeekMessage", std::tuple(), result);
    return result;
}

RIM_ENTRY_POINT void* RimMalloc(uint32_t size) {
    RIM_OPERATION("RimMalloc");
    Device& d = Dev();
    void* block = d.Malloc(size);
    d.Trace("RimMalloc", std::tuple(size), Block{block});
    return block;
}

RIM_ENTRY_POINT void RimFree(void* block) {
    RIM_OPERATION("RimFree");
    Device& d = Dev();
    // The block is traced before it is freed.
    d.Trace("RimFree", std::tuple(Block{block}));
    d.Free(block);
}

RIM_ENTRY_POINT uint32_t RimGetTicks(void) {
    RIM_OPERATION("RimGetTicks");
    Device& d = Dev();
    const uint32_t ticks = d.GetTicks();
    d.Trace("RimGetTicks", std::tuple(), ticks);
    return ticks;
}

RIM_ENTRY_POINT void RimSleep(int32_t milliseconds) {
    RIM_OPERATION("RimSleep");
    Device& d = Dev();
    d.Trace("RimSleep", std::tuple(milliseconds));
    d.Sleep(milliseconds);
}

RIM_ENTRY_POINT void RimSpeakerBeep(int32_t value, int32_t a, int32_t b, int32_t c) {
    RIM_OPERATION("RimSpeakerBeep");
    Device& d = Dev();
    d.Trace("RimSpeakerBeep", std::tuple(value, a, b, c));
    d.Beep(value, a, b, c);
}

RIM_ENTRY_POINT void RimTestAlert(int32_t count, const uint8_t* alert) {
    RIM_OPERATION("RimTestAlert");
    Device& d = Dev();
    d.Trace("RimTestAlert", std::tuple(count, Hex{alert, 9}));
    d.Alert(count, alert);
}

RIM_ENTRY_POINT int32_t RimSprintf(char* destination, int32_t limit, const char* format, ...) {
    RIM_OPERATION("RimSprintf");
    Device& d = Dev();
    int32_t stored = 0;
    // With a null destination or format, or a limit of 0 or less, nothing is written and 0 is
    // returned.
    if (destination != nullptr && format != nullptr && limit > 0) {
        va_list values;
        va_start(values, format);
        // vsnprintf returns the length the full text would have. With limit 8 and an 11-character
        // result, 7 characters and a terminating NUL are stored, and 7 is returned. A negative
        // return (an encoding error) leaves an empty string and returns 0.
        const int wanted = std::vsnprintf(destination, static_cast<std::size_t>(limit), format, values);
        va_end(values);
        if (wanted < 0) {
            destination[0] = '\0';
        } else {
            stored = wanted < limit ? wanted : limit - 1;
        }
    }
    // More{} stands for the variable arguments in the trace. The destination is read as text only
    // when limit > 0, that is, only when the terminating check allowed a write.
    d.Trace("RimSprintf", std::tuple(Block{destination}, limit, Text{format}, More{}), stored,
            Text{limit > 0 ? destination : nullptr});
    return stored;
}

RIM_ENTRY_POINT void LcdGetConfig(DisplayConfig* config) {
    RIM_OPERATION("LcdGetConfig");
    Device& d = Dev();
    if (config != nullptr) {
        *config = DisplayConfig{};
        config->Height = static_cast<uint16_t>(d.Height());
    }
    d.Trace("LcdGetConfig", std::tuple(Hex{config, sizeof(DisplayConfig)}));
}

RIM_ENTRY_POINT void LcdReplaceFont(int32_t font, const FontRecord* record) {
    RIM_OPERATION("LcdReplaceFont");
    Device& d = Dev();
    // The font record is traced with its size and the offsets of its Glyphs and Offsets fields.
    d.Trace("LcdReplaceFont", std::tuple(font, Record{record,
                                                      sizeof(FontRecord),
                                                      {offsetof(FontRecord, Glyphs), offsetof(FontRecord, Offsets)}}));
    // Every display change goes through WithDisplay, like the file operations go through
    // WithFiles.
    d.WithDisplay([&](rimsim::Display& display) { display.ReplaceFont(font, record); });
}

RIM_ENTRY_POINT void LcdSetCurrentFont(int32_t font) {
    RIM_OPERATION("LcdSetCurrentFont");
    Device& d = Dev();
    d.Trace("LcdSetCurrentFont", std::tuple(font));
    d.WithDisplay([&](rimsim::Display& display) { display.SetCurrentFont(font); });
}

RIM_ENTRY_POINT void LcdPutStringXY(int32_t x, int32_t y, const char* text, int32_t length, int32_t mode) {
    RIM_OPERATION("LcdPutStringXY");
    Device& d = Dev();
    d.Trace("LcdPutStringXY", std::tuple(x, y, Text{text, length}, length, mode));
    d.WithDisplay([&](rimsim::Display& display) { display.PutString(x, y, text, length, mode); });
}

RIM_ENTRY_POINT void LcdClearToEndOfLine(void) {
    RIM_OPERATION("LcdClearToEndOfLine");
    Device& d = Dev();
    d.Trace("LcdClearToEndOfLine", std::tuple());
    d.WithDisplay([](rimsim::Display& display) { display.ClearToEndOfLine(); });
}

RIM_ENTRY_POINT void LcdScroll(int32_t pixelRows) {
    RIM_OPERATION("LcdScroll");
    Device& d = Dev();
    d.Trace("LcdScroll", std::tuple(pixelRows));
    d.WithDisplay([&](rimsim::Display& display) { display.Scroll(pixelRows); });
}

RIM_ENTRY_POINT void LcdForceRefresh(void) {
    RIM_OPERATION("LcdForceRefresh");
    Device& d = Dev();
    d.Trace("LcdForceRefresh", std::tuple());
    d.Refresh();
}

RIM_ENTRY_POINT RimHandle DbFindNext(RimHandle previous, const char* pattern) {
    RIM_OPERATION("DbFindNext");
    Device& d = Dev();
    RimHandle result = -1;
    // The default here is -1, as in FileStoreCall, but it is written out because DbName, below,
    // needs a different default.
    d.WithFiles([&](rimsim::FileStore& files) { result = files.FindNext(previous, pattern); });
    d.Trace("DbFindNext", std::tuple(previous, pattern), result);
    return result;
}

RIM_ENTRY_POINT const char* DbName(RimHandle handle) {
    RIM_OPERATION("DbName");
    Device& d = Dev();
    // The empty name is returned when WithFiles does not run the lookup.
    const char* name = "";
    d.WithFiles([&](rimsim::FileStore& files) { name = files.Name(handle); });
    d.Trace("DbName", std::tuple(handle), name);
    return name;
}

RIM_ENTRY_POINT int32_t DbSize(RimHandle handle, int32_t flags) {
    RIM_OPERATION("DbSize");
    return FileStoreCall<int32_t>("DbSize", std::tuple(handle, flags),
                                  [&](rimsim::FileStore& files) { return files.Size(handle); });
}

RIM_ENTRY_POINT RimHandle DbGetHandle(const char* name) {
    RIM_OPERATION("DbGetHandle");
    return FileStoreCall<RimHandle>("DbGetHandle", std::tuple(name),
                                    [&](rimsim::FileStore& files) { return files.GetHandle(name); });
}

RIM_ENTRY_POINT RimDescriptor DbFileOpen(RimHandle handle, int32_t mode) {
    RIM_OPERATION("DbFileOpen");
    return FileStoreCall<RimDescriptor>("DbFileOpen", std::tuple(handle, mode),
                                        [&](rimsim::FileStore& files) { return files.Open(handle, mode); });
}

RIM_ENTRY_POINT int32_t DbFileRead(RimDescriptor descriptor, void* destination, int32_t count) {
    RIM_OPERATION("DbFileRead");
    Device& d = Dev();
    int32_t got = -1;
    d.WithFiles([&](rimsim::FileStore& files) { got = files.Read(descriptor, destination, count); });
    // The bytes read are dumped in the trace only when got > 0, and exactly got of them.
    d.Trace("DbFileRead", std::tuple(descriptor, Block{destination}, count), got,
            got > 0 ? std::optional(Hex{destination, static_cast<std::size_t>(got)}) : std::nullopt);
    return got;
}

RIM_ENTRY_POINT int32_t DbFileWrite(RimDescriptor descriptor, const void* source, int32_t count) {
    RIM_OPERATION("DbFileWrite");
    return FileStoreCall<int32_t>("DbFileWrite", std::tuple(descriptor, Data{source, count}, count),
                                  [&](rimsim::FileStore& files) { return files.Write(descriptor, source, count); });
}

RIM_ENTRY_POINT int32_t DbFileClose(RimDescriptor descriptor, int32_t flags) {
    RIM_OPERATION("DbFileClose");
    Device& d = Dev();
    int32_t result = -1;
    std::string failure;
    d.WithFiles([&](rimsim::FileStore& files) {
        result = files.Close(descriptor, flags);
        // The failure text is taken in the same WithFiles call as the close, and it is logged as a
        // SaveFailed event only after WithFiles returns.
        failure = files.TakeFailure();
    });
    d.Trace("DbFileClose", std::tuple(descriptor, flags), result);
    // The application does not look at the result: the device tells the person.
    if (!failure.empty()) {
        d.LogEvent(rimsim::DeviceEvent(rimsim::DeviceEventKind::SaveFailed, {}, failure));
    }
    return result;
}

RIM_ENTRY_POINT int32_t DbDelete(const char* name) {
    RIM_OPERATION("DbDelete");
    return FileStoreCall<int32_t>("DbDelete", std::tuple(name),
                                  [&](rimsim::FileStore& files) { return files.Delete(name); });
}

}  // extern "C"

// The C library's operations that the kernel passes on. A library in the
// device's own format reaches each through this entry, which realigns the
// stack first.
namespace library {

// This passes straight on to the C library's strtol with the same arguments.
RIM_ENTRY_POINT long strtol(const char* text, char** end, int base) {
    RIM_OPERATION("strtol");
    return std::strtol(text, end, base);
}

}  // namespace library

namespace rimsim {

// The table of RIM_KERNEL_OPERATIONS (RimOs.h).
#define RIM_KERNEL_EXPORT(name) {#name, reinterpret_cast<void (*)(void)>(&name)},
// Each macro turns one name from RIM_KERNEL_OPERATIONS into a {name string, address} pair. Library
// names take the address of the library:: wrapper, not the C library's own function.
#define RIM_LIBRARY_EXPORT(name) {#name, reinterpret_cast<void (*)(void)>(&library::name)},
const KernelExport KernelExports[] = {RIM_KERNEL_OPERATIONS(RIM_KERNEL_EXPORT, RIM_LIBRARY_EXPORT)};
#undef RIM_LIBRARY_EXPORT
#undef RIM_KERNEL_EXPORT
// The count is computed from the array, so it follows the operation list without being kept by
// hand.
const std::size_t KernelExportCount = sizeof KernelExports / sizeof KernelExports[0];

}  // namespace rimsim
