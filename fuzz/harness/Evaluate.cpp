// The evaluator harness: arbitrary text as a prepared statement and as typed input.
#include <cstring>
#include <memory>
#include <string>

#include "AccountingHeap.h"
#include "Evaluator.h"
#include "FuzzHarness.h"
#include "Limits.h"
#include "Prepare.h"
#include "ProgramStore.h"

namespace marigold::fuzz {
namespace {

using Tables = TableBlock;

CoreRules HandheldDigitRules() {
    CoreRules rules = ConsoleRules();
    rules.ReadLineNumber = ReadBase0LineNumber;
    rules.ConvertDigits = ConvertBase10Digits;
    return rules;
}

// A core whose variables hold values at the edges of the 32-bit range.
CoreState MakeCore(Tables& tables, const CoreRules& rules) {
    CoreState core = MakeCoreState(rules, tables.View());
    for (std::size_t i = 0; i < VariableCount; ++i) {
        core.Run.Variables[i] = static_cast<int32_t>(i * 2654435761U);
    }
    core.Run.Variables[static_cast<unsigned char>('a')] = INT32_MIN;
    core.Run.Variables[static_cast<unsigned char>('b')] = -1;
    core.Run.Variables[static_cast<unsigned char>('c')] = 0;
    core.Run.Variables[static_cast<unsigned char>('d')] = INT32_MAX;
    return core;
}

// Evaluates `text` (zero-terminated, in a block of exactly its size, so that
// a read past its end is caught) and checks where the cursor stopped.
int32_t EvaluateText(CoreState& core, const char* text, std::size_t length) {
    core.ExpressionCursor = text;
    const int32_t value = EvalExpression(core);
    Require(core.ExpressionCursor >= text && core.ExpressionCursor <= text + length);
    return value;
}

int32_t EvaluateExactCopy(CoreState& core, const std::string& text) {
    auto block = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(block.get(), text.c_str(), text.size() + 1);
    return EvaluateText(core, block.get(), text.size());
}

}  // namespace

void Evaluate(const uint8_t* data, std::size_t size) {
    static auto consoleTables = std::make_unique<Tables>();
    static auto handheldTables = std::make_unique<Tables>();
    CoreState console = MakeCore(*consoleTables, ConsoleRules());
    CoreState handheld = MakeCore(*handheldTables, HandheldDigitRules());

    // The text up to its first zero byte, as a zero-terminated text would end.
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    if (text.size() > MaxLineLength) text.resize(MaxLineLength);

    // Both digit rules give the same value and stop at the same place.
    Require(EvaluateExactCopy(console, text) == EvaluateExactCopy(handheld, text));

    // As a stored text: the rewrite keeps its length, and the prepared form
    // is the text without blanks and tabs outside double quotes.
    std::string stored = text;
    PrepareStatement(console, stored.data());
    Require(std::strlen(stored.c_str()) == text.size());
    if (text.find('"') == std::string::npos) {
        Require(stored.find("<>") == std::string::npos && stored.find("<=") == std::string::npos &&
                stored.find(">=") == std::string::npos);
    }
    const std::size_t prepared = std::strlen(console.LineBuffer);
    Require(prepared == console.StatementLength && prepared <= stored.size());
    Require(prepared == 0 ? console.LastChar == 0 : console.LastChar == prepared - 1);
    const int32_t fromBuffer = EvaluateText(console, console.LineBuffer, prepared);
    Require(fromBuffer == EvaluateExactCopy(handheld, console.LineBuffer));

    // As typed input: the first 63 characters in InputBuffer, not prepared.
    const std::string typed = text.substr(0, MaxInputLength);
    std::memcpy(console.InputBuffer, typed.c_str(), typed.size() + 1);
    EvaluateText(console, console.InputBuffer, typed.size());
}

}  // namespace marigold::fuzz
