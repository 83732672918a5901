// The program store's operations, and the line-number readers and digit
// converters of both builds' rules.
#include "ProgramStore.h"

#include <cstdlib>
#include <cstring>

namespace marigold {

const char EndSentinel[] = "e";

namespace {

constexpr int64_t SaturatedMax = INT32_MAX;
constexpr int64_t SaturatedMin = INT32_MIN;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void* CAllocate(std::size_t size) { return std::malloc(size); }
void CRelease(void* block) { std::free(block); }

}  // namespace

CoreRules ConsoleRules() { return CoreRules{ReadDecimalLineNumber, ConvertDecimalDigits, CAllocate, CRelease}; }

void PlaceSentinel(CoreState& core) {
    // The sentinel is constant text; the store never writes or frees slot 9999.
    core.Store.Slots[SentinelLine] = const_cast<char*>(EndSentinel);
    ++core.Store.Generation;
}

int32_t ReadDecimalLineNumber(const char* line) {
    // atoi's reading (white space, sign, digits) without its overflow: the
    // magnitude saturates, so a huge number can never wrap into a valid slot.
    const char* p = line;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int64_t value = 0;
    for (; IsDigit(*p); ++p) {
        if (value <= SaturatedMax) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > SaturatedMax) value = SaturatedMax;
    if (value < SaturatedMin) value = SaturatedMin;
    return static_cast<int32_t>(value);
}

int32_t ConvertDecimalDigits(const char* digits, const char** end) {
    int64_t value = 0;
    const char* p = digits;
    for (; IsDigit(*p); ++p) {
        if (value <= SaturatedMax) value = value * 10 + (*p - '0');
    }
    *end = p;
    return value > SaturatedMax ? INT32_MAX : static_cast<int32_t>(value);
}

namespace {

int32_t ClampLong(long value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

int32_t ReadBase0LineNumber(const char* line) { return ClampLong(std::strtol(line, nullptr, 0)); }

int32_t ConvertBase10Digits(const char* digits, const char** end) {
    char* stop = nullptr;
    const long value = std::strtol(digits, &stop, 10);
    *end = stop;
    return ClampLong(value);
}

StoreResult StoreLine(CoreState& core) {
    const int32_t line = core.Rules.ReadLineNumber(core.LineBuffer);
    if (line < 0 || line > LastLine) return StoreResult::OutOfRange;
    ++core.Store.Generation;
    char*& slot = core.Store.Slots[line];
    if (slot != nullptr) {
        core.Rules.Release(slot);
        slot = nullptr;
    }
    const char* blank = std::strchr(core.LineBuffer, ' ');
    if (blank == nullptr) return StoreResult::Emptied;
    const std::size_t size = std::strlen(blank);  // text after the blank, plus its terminator
    auto* block = static_cast<char*>(core.Rules.Allocate(size));
    if (block == nullptr) return StoreResult::OutOfMemory;  // the slot stays empty
    std::memcpy(block, blank + 1, size);  // NOLINT(bugprone-not-null-terminated-result): size counts the terminator
    slot = block;
    return StoreResult::Stored;
}

void ClearProgram(CoreState& core) {
    ++core.Store.Generation;
    for (int32_t line = 0; line <= LastLine; ++line) {
        char*& slot = core.Store.Slots[line];
        if (slot != nullptr) {
            core.Rules.Release(slot);
            slot = nullptr;
        }
    }
    // The run cache's compiled code goes with the program.
    if (core.Code.Instructions != nullptr) core.Rules.Release(core.Code.Instructions);
    core.Code = CodePool{nullptr, 0, 0};
}

}  // namespace marigold
