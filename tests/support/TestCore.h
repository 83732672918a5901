// Test fixtures: a core with its own tables, and a Host that records every call.
#pragma once

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CoreState.h"
#include "Host.h"
#include "Native.h"
#include "ProgramStore.h"
#include "RunCache.h"
#if MARIGOLD_TEST_NATIVE_CODE
#include "TestCodeMemory.h"
#endif

namespace marigold::test {

// The console's rules with the handheld's number readers (strtol).
inline CoreRules HandheldNumberRules() {
    CoreRules rules = ConsoleRules();
    rules.ReadLineNumber = ReadBase0LineNumber;
    rules.ConvertDigits = ConvertBase10Digits;
    return rules;
}

// A fresh core over its own tables, with the console's rules unless told
// otherwise. With `cached`, it has a run cache, whose memory starts as
// garbage that must not matter, and in the tests built for native code, the
// quiet loop's native code.
class TestCore {
public:
    explicit TestCore(CoreRules rules = ConsoleRules(), bool cached = false) : tables_(std::make_unique<TableBlock>()) {
        if (cached) {
            // Default-initialised, as make_unique_for_overwrite would (which
            // older standard libraries, emscripten's among them, lack).
            cache_ = std::unique_ptr<RunCache>(new RunCache);
            std::memset(static_cast<void*>(cache_.get()), 0xA5, sizeof(RunCache));
        }
        core = MakeCoreState(rules, tables_->View(cache_.get()));
#if MARIGOLD_TEST_NATIVE_CODE
        // Code written the first time a run reaches it, so that the suites
        // run it on every program (the policy's own tests set theirs).
        if (cached) core.Native = CreateNativeCode(TestCodeMemory());
        if (core.Native != nullptr) SetNativePayLines(*core.Native, 0);
#endif
        PlaceSentinel(core);
    }
    ~TestCore() {
        ClearProgram(core);
        ReleaseNativeCode(core.Native);
    }
    TestCore(const TestCore&) = delete;
    TestCore& operator=(const TestCore&) = delete;

    // Types a line as the front ends hand it over: through LineBuffer.
    StoreResult Store(const std::string& line) {
        std::memcpy(core.LineBuffer, line.c_str(), line.size() + 1);
        return StoreLine(core);
    }
    // Stores several program lines.
    void Program(const std::vector<std::string>& lines) {
        for (const auto& line : lines) Store(line);
    }
    // The stored text of a slot, or "<empty>".
    std::string Text(int32_t line) const {
        const char* text = SlotText(core, line);
        return text == nullptr ? "<empty>" : text;
    }
    std::string Listing() const {
        std::string out;
        ForEachLine(core, [&](int32_t line, const char* text) { out += std::to_string(line) + " " + text + "\n"; });
        return out;
    }
    int32_t& Var(char name) { return core.Run.Variables[static_cast<unsigned char>(name)]; }
    // The tables behind the core's state, and the run cache (none without `cached`).
    TableBlock& Tables() const { return *tables_; }
    RunCache* Cache() const { return cache_.get(); }

    CoreState core{};

private:
    std::unique_ptr<TableBlock> tables_;
    std::unique_ptr<RunCache> cache_;
};

// Logs every Host call as one short line and serves scripted input and keys.
class CallLogHost final : public Host {
public:
    void PrintText(const char* text) override { log.push_back("text " + std::string(text)); }
    void PrintNumber(int32_t value) override { log.push_back("number " + std::to_string(value)); }
    void InputLine(char (&buffer)[InputBufferSize]) override {
        log.push_back("input");
        std::string line = inputs.empty() ? std::string() : inputs.front();
        if (!inputs.empty()) inputs.pop_front();
        line.resize(std::min(line.size(), MaxInputLength));
        std::memcpy(buffer, line.c_str(), line.size() + 1);
    }
    int32_t ReadKey() override {
        log.push_back("key");
        int32_t key = keys.empty() ? 0 : keys.front();
        if (!keys.empty()) keys.pop_front();
        return key;
    }
    void Sound(int32_t value) override { log.push_back("sound " + std::to_string(value)); }
    void Vibrate(int32_t value) override { log.push_back("vibrate " + std::to_string(value)); }
    void Wait(int32_t value) override { log.push_back("wait " + std::to_string(value)); }
    void BeforeStatement() override { ++statements; }

    // Only the output lines (numbers and texts), in order.
    std::vector<std::string> Output() const {
        std::vector<std::string> out;
        for (const auto& entry : log) {
            if (entry.rfind("number ", 0) == 0) out.push_back(entry.substr(7));
            if (entry.rfind("text ", 0) == 0) out.push_back(entry.substr(5));
        }
        return out;
    }

    std::vector<std::string> log;
    std::deque<std::string> inputs;
    std::deque<int32_t> keys;
    int statements = 0;
};

// A text heap that counts live blocks and bytes and can fail on request.
struct CountingHeap {
    static inline long liveBlocks = 0;
    static inline long liveBytes = 0;
    static inline long allocations = 0;
    static inline long failAt = -1;  // fail the allocation with this index (0-based)
    static inline std::map<void*, std::size_t> sizes;
    static inline std::vector<std::string> events;

    static void Reset() {
        liveBlocks = liveBytes = allocations = 0;
        failAt = -1;
        sizes.clear();
        events.clear();
    }
    static void* Allocate(std::size_t size) {
        if (allocations++ == failAt) {
            events.push_back("fail " + std::to_string(size));
            return nullptr;
        }
        void* block = std::malloc(size);
        sizes[block] = size;
        ++liveBlocks;
        liveBytes += static_cast<long>(size);
        events.push_back("alloc " + std::to_string(size));
        return block;
    }
    static void Release(void* block) {
        const std::size_t size = sizes.at(block);
        sizes.erase(block);
        --liveBlocks;
        liveBytes -= static_cast<long>(size);
        events.push_back("free " + std::to_string(size));
        std::free(block);
    }
    static CoreRules Rules() {
        CoreRules rules = ConsoleRules();
        rules.Allocate = Allocate;
        rules.Release = Release;
        return rules;
    }
};

}  // namespace marigold::test
