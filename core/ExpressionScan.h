// The scanning back end of the grammar: reads an expression exactly as the
// evaluator does and records every value it meets, where it starts and ends
// in the text, how it was built and, where only constants went into it, what
// it is. Readers of programs other than the run (the checker) see the
// language through it instead of a scanner of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Grammar.h"

namespace marigold {

struct ScannedValue {
    enum class Form : uint8_t {
        Constant,  // a digit run
        Variable,  // any other character in the place of a factor
        Negate,    // "-" and its factor (Left)
        Combine,   // Left Op Right
        Missing,   // a factor due where the text ends: it is 0
    };
    Form Shape;
    BinaryOp Op;            // Combine
    int Left = -1;          // Negate, Combine: index of the operand
    int Right = -1;         // Combine
    std::size_t Start = 0;  // [Start, End) in the text, a group's parentheses included
    std::size_t End = 0;
    bool Grouped = false;  // written between "(" and its closing character
    char Closer = 0;       // Grouped: the character taken as the closing one; 0 at the text's end
    bool Known = false;    // only constants went into it, so its value is Value
    int32_t Value = 0;
    unsigned char Name = 0;  // Variable
};

struct ExpressionScan {
    std::vector<ScannedValue> Values;  // every value, operands before what they make
    int Root = -1;                     // the whole expression
    std::size_t End = 0;               // the first character not read
};

namespace detail {

class Scanner {
public:
    using Value = int;

    Scanner(const char* text, std::size_t from, int32_t (*convert)(const char*, const char**))
        : Cursor(text + from), text_(text), convert_(convert) {}

    const char* Cursor;

    int ConvertDigits(const char* digits, const char** end) {
        digits_ = digits;
        return convert_(digits, end);
    }
    Value Constant(int32_t value) {
        ScannedValue v = At(ScannedValue::Form::Constant, digits_);
        v.Known = true;
        v.Value = value;
        return Add(v);
    }
    Value Variable(unsigned char name) {
        ScannedValue v = At(ScannedValue::Form::Variable, Cursor - 1);
        v.Name = name;
        return Add(v);
    }
    Value Missing() {
        ScannedValue v = At(ScannedValue::Form::Missing, Cursor);
        v.Known = true;
        return Add(v);
    }
    // The factor after "-" starts right after it, parentheses included.
    Value Negate(Value operand) {
        const ScannedValue& inner = values_[static_cast<std::size_t>(operand)];
        ScannedValue v = At(ScannedValue::Form::Negate, text_ + inner.Start - 1);
        v.Left = operand;
        v.Known = inner.Known;
        v.Value = WrapSub(0, inner.Value);
        return Add(v);
    }
    Value Combine(BinaryOp op, Value left, Value right) {
        const ScannedValue& l = values_[static_cast<std::size_t>(left)];
        const ScannedValue& r = values_[static_cast<std::size_t>(right)];
        ScannedValue v = At(ScannedValue::Form::Combine, text_ + l.Start);
        v.Op = op;
        v.Left = left;
        v.Right = right;
        v.Known = l.Known && r.Known;
        v.Value = v.Known ? Apply(op, l.Value, r.Value) : 0;
        return Add(v);
    }
    Value Group(Value inner, const char* open) {
        ScannedValue& v = values_[static_cast<std::size_t>(inner)];
        const std::size_t innerEnd = v.End;
        v.Start = static_cast<std::size_t>(open - text_);
        v.End = static_cast<std::size_t>(Cursor - text_);
        // The closing character is taken unchecked; none is taken at the text's end.
        v.Closer = v.End > innerEnd ? text_[v.End - 1] : '\0';
        v.Grouped = true;
        return inner;
    }

    ExpressionScan Finish(int root) {
        return ExpressionScan{std::move(values_), root, static_cast<std::size_t>(Cursor - text_)};
    }

private:
    // A value that starts at `start` and ends at the cursor.
    ScannedValue At(ScannedValue::Form shape, const char* start) const {
        ScannedValue v{};
        v.Shape = shape;
        v.Start = static_cast<std::size_t>(start - text_);
        v.End = static_cast<std::size_t>(Cursor - text_);
        return v;
    }
    int Add(const ScannedValue& v) {
        values_.push_back(v);
        return static_cast<int>(values_.size() - 1);
    }

    const char* text_;
    const char* digits_ = nullptr;
    int32_t (*convert_)(const char*, const char**);
    std::vector<ScannedValue> values_;
};

}  // namespace detail

// Scans the expression that starts at `from` in the zero-terminated `text`,
// with the build's digit rule, as EvalExpression would read it there.
inline ExpressionScan ScanExpression(const char* text, std::size_t from,
                                     int32_t (*convertDigits)(const char*, const char**)) {
    detail::Scanner scanner(text, from, convertDigits);
    const int root = ParseExpression(scanner);
    return scanner.Finish(root);
}

}  // namespace marigold
