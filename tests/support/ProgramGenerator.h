// Random programs from the statement forms, malformed ones included, for
// the suites that run every program two ways and compare (the equivalence
// suite, the native code suite).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace marigold::test {

// Random programs from the statement forms, malformed ones included.
class ProgramGenerator {
public:
    explicit ProgramGenerator(uint32_t seed) : random_(seed) {}

    std::vector<std::string> Program() {
        std::vector<std::string> lines;
        const int count = Pick(1, 14);
        const int span = Pick(0, 3) == 0 ? 400 : 30;
        for (int i = 0; i < count; ++i) {
            lines.push_back(std::to_string(Pick(0, span)) + ' ' + Statement(span));
        }
        if (Pick(0, 3) == 0) lines.push_back(std::to_string(Pick(0, 9998)) + ' ' + Statement(span));
        return lines;
    }

    std::string Statement(int span) {
        switch (Pick(0, 31)) {
        case 0:
        case 1:
        case 2: return Var() + Blank() + "=" + Blank() + Expr(3);
        case 3: return Var() + "=" + Blank() + "rnd(" + Expr(2) + ")";
        case 4: return Var() + "=-n*" + Expr(1);
        case 5:
        case 6: return "for " + Var() + Blank() + "=" + Expr(2) + Blank() + "to" + Blank() + Expr(2);
        case 7:
        case 8: return "next" + Blank() + (Pick(0, 5) == 0 ? "" : Var()) + Blank();
        case 9: return "goto " + Target(span);
        case 10: return (Pick(0, 3) == 0 ? "go sub " : "gosub ") + Target(span);
        case 11: return "return" + Blank();
        case 12:
        case 13: return "if " + Expr(3) + Blank() + "then " + Target(span);
        case 14: return "if " + Expr(2) + " then print 1";
        case 15: return "print " + Expr(3);
        case 16: return "print " + Text();
        case 17: return "input" + Blank() + (Pick(0, 3) == 0 ? "" : Var());
        case 18: return "key" + Blank() + (Pick(0, 3) == 0 ? "" : Var());
        case 19: return "rem " + Expr(2) + Text();
        case 20: return "' " + Expr(2);
        case 21: return Pick(0, 1) ? "end" : "exit";
        case 22: return "sound " + Expr(2);
        case 23: return "vibrate " + Expr(2);
        case 24: return "wait " + Expr(2);
        case 25: return "plot " + Expr(2);
        case 26: return "e=" + Expr(1);
        case 27: return Pick(0, 1) ? "for " + Var() + "=" + Expr(1) : "if " + Expr(1);
        case 28: return Noise();
        case 29: return "print " + Expr(2) + " '" + Text();
        case 30: return "x" + Blank() + Pair() + Blank() + "y" + Blank() + Pair() + Expr(1);
        default: return Pick(0, 1) ? "for i=1 to 3" : "next i";
        }
    }

    std::string Expr(int depth) {
        if (depth <= 0 || Pick(0, 2) == 0) return Factor(depth);
        static const char* const Operators[] = {"=", "#",  "<",  ">",  "$",   "!", "+", "-", "*",
                                                "/", "<>", "<=", ">=", "< >", "+", "-", "*", "/"};
        return Factor(depth) + Blank() + Operators[Pick(0, 17)] + Blank() + Expr(depth - 1);
    }

    std::string Factor(int depth) {
        switch (Pick(0, 10)) {
        case 0:
        case 1:
        case 2: return Number();
        case 3:
        case 4:
        case 5: return Var();
        case 6: return "-" + Blank() + Factor(depth - 1);
        case 7: return "(" + Expr(depth - 1) + (Pick(0, 4) == 0 ? "]" : Pick(0, 6) == 0 ? "" : ")");
        case 8: return std::string(1, "*)@t "[Pick(0, 4)]);
        case 9: {
            // The remainder idiom the compiler runs as one step; now and then
            // with a part that does not fit it.
            const std::string v = Var();
            const std::string x = Pick(0, 1) ? Var() : Number();
            return "(" + v + "-(" + (Pick(0, 5) == 0 ? Var() : v) + "/" + x + ")*" + (Pick(0, 5) == 0 ? Var() : x) +
                   ")";
        }
        default: return Var() + Number();
        }
    }

    std::string Number() {
        switch (Pick(0, 7)) {
        case 0: return "0";
        case 1: return "007";
        case 2: return std::to_string(Pick(0, 70000));
        case 3: return Pick(0, 1) ? "2147483647" : "99999999999";
        case 4: return "32767";
        default: return std::to_string(Pick(0, 12));
        }
    }

    // Loops as programs write them, and what can go wrong in them: nested
    // for/next whose variable the body changes, next without its for,
    // gosub/return inside loops, jumps into a loop's body, compare-and-branch
    // ifs, computed targets, and targets on empty line numbers (the lines
    // have gaps).
    std::vector<std::string> LoopProgram() {
        std::vector<std::string> lines;
        const int count = Pick(3, 12);
        int number = Pick(1, 3);
        lastLine_ = number + 6 * count;
        for (int i = 0; i < count; ++i) {
            if (Pick(0, 5) == 0) {
                // An add followed by a goto, the while loop's back edge.
                lines.push_back(std::to_string(number) + ' ' + LoopVar() + "=" + LoopVar() + "+1");
                number += Pick(1, 3);
                lines.push_back(std::to_string(number) + " goto " + LoopTarget());
            } else {
                lines.push_back(std::to_string(number) + ' ' + LoopStatement());
            }
            number += Pick(1, 3);
        }
        return lines;
    }

    // Loops over more variables than native code keeps in registers (so
    // that its code keeps the rest in memory and loads and stores them where
    // the code goes in and out: host calls, declines, the budget), with
    // subroutines far below them (lines 500 on) that the loops reach by
    // constant and computed gosubs and gotos, and that jump back into them.
    std::vector<std::string> WideLoopProgram() {
        wide_ = true;
        std::vector<std::string> lines = LoopProgram();
        const int subroutines = Pick(1, 3);
        for (int s = 0; s < subroutines; ++s) {
            const int start = 500 + 10 * s;
            const int body = Pick(1, 4);
            for (int j = 0; j < body; ++j) lines.push_back(std::to_string(start + j) + ' ' + LoopStatement());
            lines.push_back(std::to_string(start + body) + (Pick(0, 4) == 0 ? " goto " + LoopTarget() : " return"));
        }
        wide_ = false;
        return lines;
    }

    std::string LoopStatement() {
        if (wide_ && Pick(0, 5) == 0) {
            // Into the subroutines: constant, or computed from a variable's remainder.
            const std::string v = LoopVar();
            const std::string target =
                Pick(0, 1) ? std::to_string(500 + 10 * Pick(0, 2)) : "500+10*(" + v + "-(" + v + "/3)*3)";
            return (Pick(0, 3) == 0 ? "goto " : "gosub ") + target;
        }
        switch (Pick(0, 31)) {
        case 0:
        case 1: return "for " + LoopVar() + "=" + Small() + " to " + (Pick(0, 2) == 0 ? LoopVar() : Small());
        case 2:
        case 3: return "next " + LoopVar();
        case 4: return LoopVar() + "=" + LoopVar() + (Pick(0, 1) ? "+" : "-") + Small();
        case 5: return LoopVar() + "=" + Expr(2);
        case 6: return "if " + LoopVar() + "*" + LoopVar() + ">" + LoopVar() + " then " + LoopTarget();
        case 7:
            return "if " + LoopVar() + "-(" + LoopVar() + "/" + LoopVar() + ")*" + LoopVar() + "=0 then " +
                   LoopTarget();
        case 8: return "if " + Expr(2) + Pair() + Expr(2) + " then " + LoopTarget();
        case 9: return "if " + Small() + "<" + LoopVar() + "*2 then " + LoopTarget();
        case 10: return "if " + LoopVar() + " then " + LoopTarget();
        case 11: return "goto " + LoopTarget();
        case 12: return "gosub " + LoopTarget();
        case 13: return "return";
        case 14: return "print " + LoopVar();
        case 15: return "rem " + Expr(1);
        case 16: return LoopVar() + "=" + LoopVar() + "+" + LoopVar();
        case 17: {
            // An operation on two variables compared with a constant.
            static const char* const Operators[] = {"+", "-", "*", "/", "=", "<"};
            return "if " + LoopVar() + Operators[Pick(0, 5)] + LoopVar() + Pair() + Small() + " then " + LoopTarget();
        }
        case 18: return LoopVar() + "=" + (Pick(0, 1) ? "2147483647" : "-2147483647-" + Small());  // sums wrap
        case 19: return "if " + LoopVar() + Pair() + Small() + " then " + LoopTarget();
        // An operation on a variable and a constant, divisions by powers of
        // two of both signs among them, on negative values and the smallest.
        case 20: return LoopVar() + "=" + LoopVar() + "/" + Divisor();
        case 21: {
            const std::string v = LoopVar();
            const std::string d = Divisor();
            return LoopVar() + "=" + v + "-(" + v + "/" + d + ")*" + d;
        }
        case 22: return LoopVar() + "=" + LoopVar() + (Pick(0, 1) ? "*" : "-") + Divisor();
        case 23: {
            const std::string v = LoopVar();
            const std::string d = Divisor();
            return "if " + v + "-(" + v + "/" + d + ")*" + d + Pair() + (Pick(0, 1) ? "-" : "") + Small() + " then " +
                   LoopTarget();
        }
        case 24: return "if " + Small() + Pair() + LoopVar() + " then " + LoopTarget();
        // The host's statements and rnd inside loops: bounds of every sign,
        // 0 and beyond 32767 among them; input answered with expressions
        // over the variables.
        case 25: return LoopVar() + "=rnd(" + (Pick(0, 1) ? LoopVar() : Small()) + ")";
        case 26: {
            static const char* const Bounds[] = {"0", "-1", "1", "-7", "32767", "40000", "-2147483647-1"};
            return LoopVar() + "=rnd(" + Bounds[Pick(0, 6)] + ")";
        }
        case 27: return Pick(0, 1) ? "print \"a  b\"" : "print\"" + LoopVar() + "\"x";
        case 28: return "input " + LoopVar();
        case 29: return "key " + LoopVar();
        case 30: return "print " + LoopVar() + "*" + Small() + "-" + LoopVar();
        default: {
            static const char* const Values[] = {"-2147483647-1", "-1", "-7", "-1073741825", "-70001", "2147483647"};
            return LoopVar() + "=" + Values[Pick(0, 5)];
        }
        }
    }

    // Powers of two of both signs, the largest and the smallest, and divisors
    // the shifts must not take (which divide by a multiplier): small and
    // large, of both signs, with multipliers past 2^31 (7, 641) and not.
    std::string Divisor() {
        static const char* const Divisors[] = {"1",
                                               "-1",
                                               "2",
                                               "-2",
                                               "8",
                                               "-8",
                                               "16",
                                               "1024",
                                               "1073741824",
                                               "-1073741824",
                                               "(-2147483647-1)",
                                               "0",
                                               "3",
                                               "-3",
                                               "6",
                                               "10007",
                                               "7",
                                               "-7",
                                               "10",
                                               "-10",
                                               "641",
                                               "2147483647",
                                               "-2147483647",
                                               "1431655765"};
        return Divisors[Pick(0, 23)];
    }

    // As many as native code keeps in registers, or (wide) twice as many.
    std::string LoopVar() {
        return wide_ ? std::string(1, "ijcnsabxydefghkmoq"[Pick(0, 17)]) : std::string(1, "ijcnsabxy"[Pick(0, 8)]);
    }
    std::string Small() { return std::to_string(Pick(0, 6)); }

    std::string LoopTarget() {
        switch (Pick(0, 11)) {
        case 0: return "0";
        case 1: return Pick(0, 1) ? "-1" : "10000";
        case 2: return LoopVar() + "+" + Small();
        case 3: return "9999";
        default: return std::to_string(Pick(1, lastLine_ + 2));
        }
    }

    std::string Var() { return std::string(1, "abcijnstxy"[Pick(0, 9)]); }

    std::string Target(int span) {
        switch (Pick(0, 9)) {
        case 0: return "0";
        case 1: return Pick(0, 1) ? "-1" : "10000";
        case 2: return Expr(2);
        case 3: return "9999";
        default: return std::to_string(Pick(1, span));
        }
    }

    std::string Text() {
        static const char* const Texts[] = {"\"hello\"", "\"a  b\tc\"", "\"open", "\"\"", "\"x<>y\" x<>y", "\"q\"rest"};
        return Texts[Pick(0, 5)];
    }

    std::string Pair() {
        static const char* const Pairs[] = {"<>", "<=", ">=", "<>=", "< >", "<", "="};
        return Pairs[Pick(0, 6)];
    }

    std::string Noise() {
        static const char Alphabet[] = "abefgiknprsvw=<>$!#+-*/()\"' \t0123456789toth";
        std::string text;
        const int length = Pick(0, 12);
        for (int i = 0; i < length; ++i) text += Alphabet[Pick(0, static_cast<int>(sizeof Alphabet) - 2)];
        return text;
    }

    std::string Blank() {
        switch (Pick(0, 7)) {
        case 0: return " ";
        case 1: return "\t";
        case 2: return "  ";
        default: return "";
        }
    }

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

private:
    std::mt19937 random_;
    int lastLine_ = 30;
    bool wide_ = false;  // WideLoopProgram: more variables, and the subroutines
};

}  // namespace marigold::test
