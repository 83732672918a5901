// A recording stand-in for the platform calls, for unit tests.
#include "FakePlatform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace fake {
namespace {

// The single platform record that every fake call below reads from and logs into; the tests reach
// it through Current().
Platform platform;

void Log(std::string call) { platform.Calls.push_back(std::move(call)); }

// A null pointer is logged as null without quotes, and any other text is wrapped in double quotes,
// so "a.bas" is logged as "\"a.bas\"" and a null argument stays distinguishable from a text.
std::string Quoted(const char* text) { return text == nullptr ? "null" : "\"" + std::string(text) + "\""; }

// Handles stand for names: index into this list.
std::vector<std::string> handleNames;
// One entry per DbFileOpen call: Position is the read cursor into the stored content, Written
// collects every write, and the two flags decide at close whether the store's content is replaced.
struct OpenFile {
    std::string Name;
    std::size_t Position = 0;
    std::string Written;
    bool Wrote = false;
    bool Read = false;
};
// A descriptor is an index into this list, and entries are removed only by Reset, so a descriptor
// still names its entry after DbFileClose.
std::vector<OpenFile> openFiles;

// Gives the same handle to the same name each time; a new name is appended, so after Reset the
// first name gets 0, the next 1, and so on.
RimHandle HandleFor(const std::string& name) {
    for (std::size_t i = 0; i < handleNames.size(); ++i) {
        if (handleNames[i] == name) return static_cast<RimHandle>(i);
    }
    handleNames.push_back(name);
    return static_cast<RimHandle>(handleNames.size() - 1);
}

}  // namespace

Platform& Current() { return platform; }

// Clearing the handle and open-file lists along with the platform makes handles and descriptors
// start again at 0 for the next test.
void Reset() {
    platform = Platform{};
    handleNames.clear();
    openFiles.clear();
}

MessageRecord Key(int32_t code, int32_t device) { return MessageRecord{device, RIM_EVENT_KEY_DOWN, code, {0, 0, 0, 0}}; }

MessageRecord Other(int32_t event, int32_t code, int32_t device) { return MessageRecord{device, event, code, {0, 0, 0, 0}}; }

void Type(const std::string& keys) {
    // The cast through unsigned char keeps bytes above 127 as key codes 128 to 255 rather than
    // negative codes.
    for (const char c : keys) platform.Messages.push_back(Key(static_cast<unsigned char>(c)));
}

}  // namespace fake

using fake::Log;
using fake::platform;
using fake::Quoted;

extern "C" {

void RimTaskYield(void) { Log("RimTaskYield()"); }
// Ends the whole test process; it does not return.
void RimTerminateThread(void) { std::abort(); }
void RimSetPID(const RimProcessRecord*) { Log("RimSetPID"); }

int32_t RimGetMessage(MessageRecord* message) {
    Log("RimGetMessage");
    // A test that runs out of messages has a wrong script: stop it loudly.
    if (platform.Messages.empty()) {
        std::fprintf(stderr, "fake platform: no message left\n");
        std::abort();
    }
    *message = platform.Messages.front();
    platform.Messages.pop_front();
    return 0;
}

int32_t RimPeekMessage(void) {
    Log("RimPeekMessage()");
    // An unscripted peek answers 0.
    if (platform.PeekResults.empty()) return 0;
    const int32_t result = platform.PeekResults.front();
    platform.PeekResults.pop_front();
    return result;
}

void* RimMalloc(uint32_t size) {
    Log("RimMalloc(" + std::to_string(size) + ")");
    return std::malloc(size);
}

void RimFree(void* block) {
    Log("RimFree");
    std::free(block);
}

// Not logged, so reading the clock leaves Calls unchanged; the value is whatever the test set in
// Ticks.
uint32_t RimGetTicks(void) { return platform.Ticks; }
void RimSleep(int32_t value) { Log("RimSleep(" + std::to_string(value) + ")"); }

void RimSpeakerBeep(int32_t value, int32_t a, int32_t b, int32_t c) {
    Log("RimSpeakerBeep(" + std::to_string(value) + "," + std::to_string(a) + "," + std::to_string(b) + "," +
        std::to_string(c) + ")");
}

void RimTestAlert(int32_t count, const uint8_t* alert) {
    Log("RimTestAlert(" + std::to_string(count) + ")");
    // Exactly nine bytes are copied whatever count says, so alert must point to at least nine.
    platform.Alerts.emplace_back(alert, alert + 9);
}

int32_t RimSprintf(char* destination, int32_t limit, const char* format, ...) {
    Log("RimSprintf(" + std::to_string(limit) + "," + Quoted(format) + ")");
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most limit minus one characters plus a terminator, but returns the full
    // length the text would have had.
    const int written = std::vsnprintf(destination, static_cast<std::size_t>(limit), format, args);
    va_end(args);
    return written;
}

// Only Height is set; the other fields keep what the caller put there.
void LcdGetConfig(DisplayConfig* config) { config->Height = 160; }

void LcdReplaceFont(int32_t font, const FontRecord* record) {
    Log("LcdReplaceFont(" + std::to_string(font) + "," + (record != nullptr ? "record" : "null") + ")");
}

void LcdSetCurrentFont(int32_t font) { Log("LcdSetCurrentFont(" + std::to_string(font) + ")"); }

void LcdPutStringXY(int32_t x, int32_t y, const char* text, int32_t length, int32_t mode) {
    Log("LcdPutStringXY(" + std::to_string(x) + "," + std::to_string(y) + "," + Quoted(text) + "," +
        std::to_string(length) + "," + std::to_string(mode) + ")");
}

void LcdClearToEndOfLine(void) { Log("LcdClearToEndOfLine()"); }
void LcdScroll(int32_t rows) { Log("LcdScroll(" + std::to_string(rows) + ")"); }
void LcdForceRefresh(void) { Log("LcdForceRefresh()"); }

// A small file store: enough for the file commands' own steps.
RimHandle DbFindNext(RimHandle previous, const char* pattern) {
    Log("DbFindNext(" + std::to_string(previous) + "," + Quoted(pattern) + ")");
    // Files in name order; only the "*.bas" pattern is understood.
    const std::string after = previous < 0 ? std::string() : fake::handleNames.at(static_cast<std::size_t>(previous));
    for (const auto& entry : platform.Files) {
        const std::string& name = entry.first;
        // A name of only ".bas" also matches.
        const bool matches = name.size() >= 4 && name.compare(name.size() - 4, 4, ".bas") == 0;
        if ((previous < 0 || name > after) && matches) return fake::HandleFor(name);
    }
    return -1;
}

const char* DbName(RimHandle handle) {
    Log("DbName(" + std::to_string(handle) + ")");
    return fake::handleNames.at(static_cast<std::size_t>(handle)).c_str();
}

int32_t DbSize(RimHandle handle, int32_t flags) {
    Log("DbSize(" + std::to_string(handle) + "," + std::to_string(flags) + ")");
    const std::string& name = fake::handleNames.at(static_cast<std::size_t>(handle));
    for (auto& file : fake::openFiles) {
        if (file.Name == name) file.Read = true;  // a file whose size was asked was being read
    }
    const auto found = platform.Files.find(name);
    return found == platform.Files.end() ? 0 : static_cast<int32_t>(found->second.size());
}

RimHandle DbGetHandle(const char* name) {
    Log("DbGetHandle(" + Quoted(name) + ")");
    // An empty name or one holding a slash gets -1 and no handle.
    if (name[0] == '\0' || std::strchr(name, '/') != nullptr) return -1;
    return fake::HandleFor(name);
}

RimDescriptor DbFileOpen(RimHandle handle, int32_t mode) {
    Log("DbFileOpen(" + std::to_string(handle) + "," + std::to_string(mode) + ")");
    if (handle < 0) return -1;
    // Each open adds a fresh entry with its cursor at 0, even for a file already open.
    fake::openFiles.push_back(fake::OpenFile{fake::handleNames.at(static_cast<std::size_t>(handle)), 0, {}, false, false});
    return static_cast<RimDescriptor>(fake::openFiles.size() - 1);
}

int32_t DbFileRead(RimDescriptor descriptor, void* destination, int32_t count) {
    auto& file = fake::openFiles.at(static_cast<std::size_t>(descriptor));
    // operator[] adds an empty file to the store when the name is absent.
    const std::string& content = platform.Files[file.Name];
    file.Read = true;
    // Only one-byte reads are served; any other count, or a cursor at the end, returns 0 without
    // moving.
    if (count != 1 || file.Position >= content.size()) return 0;
    *static_cast<char*>(destination) = content[file.Position++];
    return 1;
}

int32_t DbFileWrite(RimDescriptor descriptor, const void* source, int32_t count) {
    Log("DbFileWrite(" + std::to_string(count) + ")");
    auto& file = fake::openFiles.at(static_cast<std::size_t>(descriptor));
    file.Written.append(static_cast<const char*>(source), static_cast<std::size_t>(count));
    file.Wrote = true;
    return count;
}

int32_t DbFileClose(RimDescriptor descriptor, int32_t flags) {
    Log("DbFileClose(" + std::to_string(descriptor) + "," + std::to_string(flags) + ")");
    auto& file = fake::openFiles.at(static_cast<std::size_t>(descriptor));
    // The written bytes replace the stored content if anything was written or the file was never
    // read; opening and closing with neither therefore leaves the file empty, while a file only
    // read keeps its content.
    if (file.Wrote || !file.Read) platform.Files[file.Name] = file.Written;
    return 0;
}

int32_t DbDelete(const char* name) {
    Log("DbDelete(" + Quoted(name) + ")");
    // erase returns how many entries were removed, so a missing name gives -1.
    return platform.Files.erase(name) == 1 ? 0 : -1;
}

}  // extern "C"
