// The expression language in one place: its operators by level, their
// arithmetic, and the one parser that walks a text by them.
//
// The parser computes nothing itself. It hands every constant, variable,
// negation and infix operation to a back end as it meets them: the evaluator
// computes values on the spot, the compiler emits code (Compile.cpp), and the
// scanner records where each value stands in the text (ExpressionScan.h). All
// three therefore read the same text with exactly the same cursor moves.
//
// Each infix level parses its tighter level, then, if one of its own
// operators follows, parses the right operand with this same level. That is
// why every chain groups from the right: 10-2-3 is 10-(2-3). Where the text
// ends, a factor is 0 and the cursor stays on the terminator, so nothing
// reads past the text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marigold {

// The one-character codes that preparation writes over the comparison pairs.
constexpr char NotEqualCode = '#';  // "<>"
constexpr char AtMostCode = '$';    // "<="
constexpr char AtLeastCode = '!';   // ">="

struct ComparisonPair {
    char Pair[3];
    char Code;
};

// In the order preparation rewrites them: in "<>=" the "<>" is taken first
// and the ">=" is never seen.
constexpr ComparisonPair ComparisonPairs[] = {
    {"<>", NotEqualCode},
    {"<=", AtMostCode},
    {">=", AtLeastCode},
};

// The infix operations, by name; the compiled code's instructions and the
// machine that runs them are generated from this list too (Code.h), and so
// are the quiet loop's kinds for an if on two variables (QuietLoop.h). Each
// needs its case in Apply and in ComparisonOrders (below). Remainder is no
// operator of the language: it is the compiler's single step for the idiom
// a-(a/b)*b (see SafeRemainder).
#define MARIGOLD_BINARY_OPS(X) \
    X(Equal) X(NotEqual) X(Less) X(Greater) X(AtMost) X(AtLeast) X(Add) X(Subtract) X(Multiply) X(Divide) X(Remainder)

enum class BinaryOp : uint8_t {
#define MARIGOLD_BINARY_OP_NAME(name) name,
    MARIGOLD_BINARY_OPS(MARIGOLD_BINARY_OP_NAME)
#undef MARIGOLD_BINARY_OP_NAME
};

// One infix level: its two operator characters.
struct OperatorLevel {
    char FirstChar;
    BinaryOp First;
    char SecondChar;
    BinaryOp Second;
};

// Loosest first; the factor is the level after the last.
constexpr OperatorLevel OperatorLevels[] = {
    {'=', BinaryOp::Equal, NotEqualCode, BinaryOp::NotEqual},        // 1: EvalExpression
    {'<', BinaryOp::Less, '>', BinaryOp::Greater},                   // 2: EvalLessGreater
    {AtMostCode, BinaryOp::AtMost, AtLeastCode, BinaryOp::AtLeast},  // 3: EvalAtMostAtLeast
    {'+', BinaryOp::Add, '-', BinaryOp::Subtract},                   // 4: EvalSum
    {'*', BinaryOp::Multiply, '/', BinaryOp::Divide},                // 5: EvalProduct
};
constexpr int FactorLevel = static_cast<int>(sizeof OperatorLevels / sizeof OperatorLevels[0]);

// 32-bit arithmetic as the language defines it: wrapping, truncating
// division, and a defined result where C++ has none.
constexpr int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
// x / 0 is 0; INT32_MIN / -1 wraps to INT32_MIN.
constexpr int32_t SafeDiv(int32_t a, int32_t b) {
    if (b == 0) return 0;
    if (b == -1) return WrapSub(0, a);
    return a / b;
}
// WrapSub(a, WrapMul(SafeDiv(a, b), b)) in one division: with b 0 that is a,
// with b -1 it is 0, and otherwise the truncating quotient times b never
// wraps, so it is C's remainder.
constexpr int32_t SafeRemainder(int32_t a, int32_t b) {
    if (b == 0) return a;
    if (b == -1) return 0;
    return a % b;
}

// The same for a divisor of magnitude 2^shift (shift 0 to 30), by a shift
// and a mask (mask = 2^shift - 1). A negative dividend is raised by the mask
// first, so that the shift truncates toward zero as the division does; a
// negative divisor negates the quotient (with -1 that wraps, as SafeDiv's
// does) and leaves the remainder as it is.
constexpr int32_t DividePow2(int32_t a, unsigned shift, int32_t mask) { return (a + ((a >> 31) & mask)) >> shift; }
constexpr int32_t RemainderPow2(int32_t a, int32_t mask) {
    const int32_t bias = (a >> 31) & mask;
    return ((a + bias) & mask) - bias;
}
// Whether a divisor has the magnitude 2^shift with shift 0 to 30, and which.
constexpr bool IsPow2Divisor(int32_t b, unsigned& shift) {
    const uint32_t magnitude = b < 0 ? 0U - static_cast<uint32_t>(b) : static_cast<uint32_t>(b);
    if (magnitude == 0 || (magnitude & (magnitude - 1U)) != 0 || magnitude > (1U << 30)) return false;
    shift = 0;
    while ((1U << shift) != magnitude) ++shift;
    return true;
}

// They agree with SafeDiv and SafeRemainder at the edges: both signs, every
// magnitude, the smallest and largest dividends.
constexpr bool Pow2ArithmeticAgrees() {
    constexpr int32_t Dividends[] = {0,           1,          -1,          2,          -2,
                                     3,           -3,         7,           -7,         8,
                                     -8,          1023,       -1025,       2147483647, -2147483647 - 1,
                                     -2147483647, 1073741824, -1073741824, 1073741825, -1073741825};
    for (unsigned shift = 0; shift <= 30; ++shift) {
        const auto mask = static_cast<int32_t>((1U << shift) - 1U);
        const int32_t divisors[] = {static_cast<int32_t>(1U << shift), -static_cast<int32_t>(1U << shift)};
        for (const int32_t b : divisors) {
            unsigned found = 99;
            if (!IsPow2Divisor(b, found) || found != shift) return false;
            for (const int32_t a : Dividends) {
                const int32_t quotient = DividePow2(a, shift, mask);
                if ((b < 0 ? WrapSub(0, quotient) : quotient) != SafeDiv(a, b)) return false;
                if (RemainderPow2(a, mask) != SafeRemainder(a, b)) return false;
            }
        }
    }
    unsigned unused = 0;
    constexpr int32_t Others[] = {0, 3, -3, 6, 2147483647, -2147483647 - 1};
    for (const int32_t b : Others) {
        if (IsPow2Divisor(b, unused)) return false;
    }
    return true;
}
static_assert(Pow2ArithmeticAgrees());

// Every other divisor, a magnitude D from 3 to 2^31 that is no power of two
// below 2^31, divides by a multiplication (the method compilers use for
// division by an invariant integer): the multiplier m = floor(2^Shift / D) + 1
// with the smallest Shift from 32 up for which the excess
// e = m * D - 2^Shift (from 1 to D) is at most 2^(Shift - 31). Then for
// every n from -2^31 to 2^31 - 1, floor(n * m / 2^Shift) is n / D rounded
// toward zero when n >= 0, and one less than that when n < 0 (|n| * e /
// 2^Shift is more than 0 and at most 1, so the excess always lifts n * m
// past a multiple of D below it and never past the next): adding 1 for a
// negative n truncates as SafeDiv does. A Shift of 31 + ceil(log2 D) always
// qualifies, so m < 2^32 and n * m fits 64 bits. (2^31 itself qualifies at
// Shift 62; the code writers still give the most negative divisor a
// comparison of its own, which is shorter.)
struct DivisorMagic {
    uint32_t Multiplier;
    uint8_t Shift;  // 32 to 62
};
// Whether `b` is a divisor for DivisorMagic: not 0, -1, 1 or one of
// magnitude 2^shift with shift up to 30 (each of those has its own form).
constexpr bool IsMagicDivisor(int32_t b) {
    unsigned shift = 0;
    return b != 0 && b != -1 && b != 1 && !IsPow2Divisor(b, shift);
}
constexpr DivisorMagic MagicOf(int32_t b) {
    const uint64_t d = b < 0 ? 0U - static_cast<uint64_t>(static_cast<int64_t>(b)) : static_cast<uint64_t>(b);
    for (unsigned shift = 32;; ++shift) {
        const uint64_t power = uint64_t{1} << shift;
        const uint64_t m = power / d + 1;
        if (m * d - power <= (uint64_t{1} << (shift - 31)))
            return DivisorMagic{static_cast<uint32_t>(m), static_cast<uint8_t>(shift)};
    }
}
// SafeDiv(n, b) and SafeRemainder(n, b) for a magic divisor b, by MagicOf(b).
// A negative divisor negates the quotient and leaves the remainder as it is.
constexpr int32_t DivideMagic(int32_t n, DivisorMagic magic) {
    const int64_t product = static_cast<int64_t>(n) * static_cast<int64_t>(magic.Multiplier);
    return static_cast<int32_t>(product >> magic.Shift) - (n >> 31);
}
constexpr int32_t RemainderMagic(int32_t n, DivisorMagic magic, int32_t magnitude) {
    return WrapSub(n, WrapMul(DivideMagic(n, magic), magnitude));
}
constexpr int32_t Magnitude(int32_t b) { return b < 0 ? WrapSub(0, b) : b; }

// They agree with SafeDiv and SafeRemainder at the edges (the unit tests
// compare many more).
constexpr bool MagicArithmeticAgrees() {
    constexpr int32_t Dividends[] = {0,          1,           -1,         2,           -2,          3,
                                     -3,         6,           -6,         7,           -7,          9,
                                     -9,         10,          -10,        11,          -11,         640,
                                     641,        -641,        -642,       2147483647,  -2147483647, INT32_MIN,
                                     2147483646, -2147483646, 1073741823, -1073741825, 715827882,   -715827883};
    constexpr int32_t Divisors[] = {3,          -3,          5,          6,          7,           -7,
                                    10,         -10,         641,        -641,       1000,        12345,
                                    2147483647, -2147483647, 1073741825, 1073741823, -1073741823, 715827883,
                                    1431655765, -1431655766, INT32_MIN};
    for (const int32_t b : Divisors) {
        if (!IsMagicDivisor(b)) return false;
        const DivisorMagic magic = MagicOf(b);
        if (magic.Shift < 32 || magic.Shift > 62) return false;
        for (const int32_t n : Dividends) {
            const int32_t quotient = DivideMagic(n, magic);
            if ((b < 0 ? WrapSub(0, quotient) : quotient) != SafeDiv(n, b)) return false;
            if (RemainderMagic(n, magic, Magnitude(b)) != SafeRemainder(n, b)) return false;
        }
    }
    constexpr int32_t Others[] = {0, 1, -1, 2, -2, 1024, -1073741824, 1073741824};
    for (const int32_t b : Others) {
        if (IsMagicDivisor(b)) return false;
    }
    // The multipliers compilers use for 3, 7 and 10.
    return MagicOf(3).Multiplier == 0x55555556U && MagicOf(3).Shift == 32 && MagicOf(7).Multiplier == 0x92492493U &&
           MagicOf(7).Shift == 34 && MagicOf(10).Multiplier == 0x66666667U && MagicOf(10).Shift == 34;
}
static_assert(MagicArithmeticAgrees());

// Every comparison yields 1 when it holds and 0 otherwise.
constexpr int32_t Apply(BinaryOp op, int32_t left, int32_t right) {
    switch (op) {
    case BinaryOp::Equal: return left == right ? 1 : 0;
    case BinaryOp::NotEqual: return left != right ? 1 : 0;
    case BinaryOp::Less: return left < right ? 1 : 0;
    case BinaryOp::Greater: return left > right ? 1 : 0;
    case BinaryOp::AtMost: return left <= right ? 1 : 0;
    case BinaryOp::AtLeast: return left >= right ? 1 : 0;
    case BinaryOp::Add: return WrapAdd(left, right);
    case BinaryOp::Subtract: return WrapSub(left, right);
    case BinaryOp::Multiply: return WrapMul(left, right);
    case BinaryOp::Divide: return SafeDiv(left, right);
    case BinaryOp::Remainder: return SafeRemainder(left, right);
    }
    return 0;
}

// The comparison facts, beside the arithmetic they describe: the orders of
// left and right for which an operation holds (bit 0 less, bit 1 equal, bit 2
// greater), or 0 for an operation that is no comparison. The switch names
// every operation and has no default, so the compiler asks about each new
// one. Read by IsComparison (below; the compiler splits only comparisons,
// SplitComparison) and by the quiet loop, which tests an if's two sides
// against this mask (QuietLoop.cpp).
constexpr uint8_t ComparisonOrders(BinaryOp op) {
    switch (op) {
    case BinaryOp::Equal: return 0b010;
    case BinaryOp::NotEqual: return 0b101;
    case BinaryOp::Less: return 0b001;
    case BinaryOp::Greater: return 0b100;
    case BinaryOp::AtMost: return 0b011;
    case BinaryOp::AtLeast: return 0b110;
    case BinaryOp::Add:
    case BinaryOp::Subtract:
    case BinaryOp::Multiply:
    case BinaryOp::Divide:
    case BinaryOp::Remainder: return 0;
    }
    return 0;
}

constexpr bool IsComparison(BinaryOp op) { return ComparisonOrders(op) != 0; }

// Apply and ComparisonOrders agree: a comparison yields 1 exactly in the
// orders of its mask, and 0 in the others.
constexpr bool ComparisonOrdersAgree() {
    constexpr int32_t Pairs[3][2] = {{1, 2}, {2, 2}, {3, 2}};  // less, equal, greater
#define MARIGOLD_CHECK_ORDERS(name)                                                     \
    for (unsigned order = 0; order < 3; ++order) {                                      \
        const int32_t result = Apply(BinaryOp::name, Pairs[order][0], Pairs[order][1]); \
        const bool holds = ((ComparisonOrders(BinaryOp::name) >> order) & 1U) != 0;     \
        if (IsComparison(BinaryOp::name) && result != (holds ? 1 : 0)) return false;    \
    }
    MARIGOLD_BINARY_OPS(MARIGOLD_CHECK_ORDERS)
#undef MARIGOLD_CHECK_ORDERS
    return true;
}
static_assert(ComparisonOrdersAgree());

// What a back end supplies (its Value is what it builds: a number or an operand):
//   using Value = ...;
//   const char* Cursor;   // the next character to read
//   Value Constant(int32_t);
//   Value Variable(unsigned char name);
//   Value Negate(Value);
//   Value Combine(BinaryOp, Value left, Value right);   // called after both are parsed
//   int32_t ConvertDigits(const char* digits, const char** end);   // the build's digit rule
// and may supply, for a back end that wants to know where values stand:
//   Value Missing();   // a factor due where the text ends (otherwise Constant(0))
//   Value Group(Value inner, const char* open);   // a parenthesised value, its "(" at `open`,
//                                                 // called after the closing character is taken
// The parser starts on the back end's Cursor and leaves it on the first
// character not read.
template <int Level, typename Backend>
typename Backend::Value Parse(Backend& backend);

// One level with every tighter level inlined into it; only the right operand
// (this same level), a negated factor and a parenthesised expression are
// calls. This is the shape that keeps the evaluator fast.
template <int Level, typename Backend>
[[gnu::always_inline]] inline typename Backend::Value ParseInline(Backend& backend) {
    if constexpr (Level < FactorLevel) {
        constexpr OperatorLevel level = OperatorLevels[Level];
        const typename Backend::Value left = ParseInline<Level + 1>(backend);
        const char op = *backend.Cursor;
        if (op == level.FirstChar) {
            ++backend.Cursor;
            const typename Backend::Value right = Parse<Level>(backend);
            return backend.Combine(level.First, left, right);
        }
        if (op == level.SecondChar) {
            ++backend.Cursor;
            const typename Backend::Value right = Parse<Level>(backend);
            return backend.Combine(level.Second, left, right);
        }
        return left;
    } else {
        // The factor: "-", a digit run, "(", the end of the text, or a variable.
        const auto c = static_cast<unsigned char>(*backend.Cursor);
        if (c == '-') {
            ++backend.Cursor;
            return backend.Negate(Parse<FactorLevel>(backend));
        }
        if (c >= '0' && c <= '9') return backend.Constant(backend.ConvertDigits(backend.Cursor, &backend.Cursor));
        if (c == '\0') {
            if constexpr (requires { backend.Missing(); }) {
                return backend.Missing();
            } else {
                return backend.Constant(0);
            }
        }
        const char* const at = backend.Cursor++;
        if (c == '(') {
            const typename Backend::Value inner = Parse<0>(backend);
            if (*backend.Cursor != '\0') ++backend.Cursor;  // the closing character, whatever it is
            if constexpr (requires { backend.Group(inner, at); }) {
                return backend.Group(inner, at);
            } else {
                return inner;
            }
        }
        return backend.Variable(c);
    }
}

template <int Level, typename Backend>
typename Backend::Value Parse(Backend& backend) {
    return ParseInline<Level>(backend);
}

// Parses a whole expression (level 1).
template <typename Backend>
typename Backend::Value ParseExpression(Backend& backend) {
    return Parse<0>(backend);
}

}  // namespace marigold
