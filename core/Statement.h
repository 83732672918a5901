// A prepared statement decoded: which statement it is and where its
// arguments are. The run loop decodes every line it executes from the text
// that PrepareStatement left in LineBuffer; the run cache keeps the decoded
// form with its arguments compiled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Code.h"
#include "CoreState.h"

namespace marigold {

// Adding a statement: its kind here, its recognition in DecodeStatement
// below, its execution in the run loop's switch (RunLoop.cpp), and its forms
// in the generator of the equivalence tests.
enum class StatementKind : uint8_t {
    Undecoded,  // in the run cache: not executed since the cache was last rebuilt
    Nothing,    // comments, rem, and every first character outside the table
    End,
    Assign,        // Variable := A
    AssignRandom,  // Variable := draw / (32767 / A) + 1
    For,           // Variable := A, limit B
    Next,          // Variable
    Goto,          // A
    Gosub,         // A
    Return,
    If,           // condition A, target B
    PrintText,    // the text from position 6, without the last character
    PrintNumber,  // A
    Input,        // Variable
    Key,          // Variable
    Sound,        // A
    Vibrate,      // A
    Wait,         // A
};

// Whether a statement of this kind assigns its Variable.
constexpr bool AssignsVariable(StatementKind kind) {
    return kind == StatementKind::Assign || kind == StatementKind::AssignRandom || kind == StatementKind::For ||
           kind == StatementKind::Next || kind == StatementKind::Input || kind == StatementKind::Key;
}

struct Statement {
    StatementKind Kind;
    uint8_t Variable;
    // Reads LineBuffer when it runs: a text print, or arguments left as text.
    bool NeedsText;
    CompiledExpr A;
    CompiledExpr B;
};

// The statement dispatch: a statement is recognised by its first character
// and a few others at fixed positions, and reads its arguments from fixed
// positions of the compacted text. Positions past the statement's end read
// as zero bytes, so a short statement acts the same whatever earlier lines
// left in LineBuffer. (Inline: the run loop without a cache decodes every
// line it executes.)
namespace detail {

class Decoder {
public:
    explicit Decoder(CoreState& core)
        : text_(core.LineBuffer), length_(core.StatementLength), lastChar_(core.LastChar) {}

    // Character at position k; 0 past the statement's end.
    char At(std::size_t k) const { return k <= length_ ? text_[k] : '\0'; }
    uint8_t NameAt(std::size_t k) const { return static_cast<unsigned char>(At(k)); }
    uint8_t LastCharName() const { return static_cast<unsigned char>(text_[lastChar_]); }

    // The argument that starts at position k; past the end that is an empty
    // expression, which is 0.
    CompiledExpr From(std::size_t k) const {
        return CompiledExpr{ExprShape::Text, 0, 0, 0, static_cast<int32_t>(k <= length_ ? k : length_)};
    }

    // Cuts the statement at the first occurrence of `pair` and returns the
    // position of the cut; without one, the statement's end.
    std::size_t Cut(const char* pair) {
        char* found = std::strstr(text_, pair);
        if (found == nullptr) return length_;
        *found = '\0';
        return static_cast<std::size_t>(found - text_);
    }

private:
    char* text_;
    std::size_t length_;
    std::size_t lastChar_;
};

inline Statement Make(StatementKind kind, uint8_t variable = 0, CompiledExpr a = {}, CompiledExpr b = {}) {
    const bool needsText = kind == StatementKind::PrintText || a.Shape == ExprShape::Text || b.Shape == ExprShape::Text;
    return Statement{kind, variable, needsText, a, b};
}

}  // namespace detail

// Decodes the statement that PrepareStatement has just put into LineBuffer
// and makes the cuts that for and if make (a zero over the "t" of the first
// "to" or "th"). Arguments are Text at the positions the statement evaluates
// them from.
[[gnu::always_inline]] inline Statement DecodeStatement(CoreState& core) {
    using detail::Make;
    detail::Decoder s(core);
    if (s.At(1) == '=') {
        // An assignment, whatever c0 is; the random form when c3 is "n".
        if (s.At(3) == 'n') return Make(StatementKind::AssignRandom, s.NameAt(0), s.From(5));
        return Make(StatementKind::Assign, s.NameAt(0), s.From(2));
    }
    switch (s.At(0)) {
    case 'e': return Make(StatementKind::End);
    case 'f': {
        const std::size_t cut = s.Cut("to");
        return Make(StatementKind::For, s.NameAt(3), s.From(5), s.From(cut + 2));
    }
    case 'g':
        if (s.At(2) == 's') return Make(StatementKind::Gosub, 0, s.From(5));
        return Make(StatementKind::Goto, 0, s.From(4));
    case 'i':
        if (s.At(1) == 'n') return Make(StatementKind::Input, s.LastCharName());
        {
            const std::size_t cut = s.Cut("th");
            return Make(StatementKind::If, 0, s.From(2), s.From(cut + 4));
        }
    case 'k': return Make(StatementKind::Key, s.LastCharName());
    case 'n': return Make(StatementKind::Next, s.LastCharName());
    case 'p':
        if (s.At(5) == '"') return Make(StatementKind::PrintText);
        return Make(StatementKind::PrintNumber, 0, s.From(5));
    case 'r': return Make(s.At(2) == 'm' ? StatementKind::Nothing : StatementKind::Return);
    case 's': return Make(StatementKind::Sound, 0, s.From(5));
    case 'v': return Make(StatementKind::Vibrate, 0, s.From(7));
    case 'w': return Make(StatementKind::Wait, 0, s.From(4));
    default:  // comments, and every first character outside the table
        return Make(StatementKind::Nothing);
    }
}

}  // namespace marigold
