// The checker: what the language would silently misread in a program file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CoreState.h"

namespace marigold::console {

// What a finding is about. The prose says it to the user; the kind and the
// claim let tests hold it against a run without reading the prose.
enum class FindingKind : uint8_t {
    // How load stores the file's lines.
    LineTooLong,
    ZeroByte,
    NumberOutOfRange,
    Deletes,          // an empty line, a number alone, a line without a blank
    StoredElsewhere,  // no number at the start, a blank before it, none right after it
    NumberAgain,      // the later line replaces the earlier one
    LineZero,         // stored, never run
    // How a run reads one statement.
    NoStatement,         // a first character outside the statement table
    KeywordByLetter,     // the rest of the keyword is never read
    ReadAsEnd,           // any statement starting with e
    RandomByFourthChar,  // an "n" in the fourth place of an assignment
    VariablePosition,    // for reads its variable from the fourth character
    IgnoredText,         // text after a complete value
    MissingValue,        // the text ends where a value is due
    UnclosedGroup,       // a "(" closed by the text's end or by another character
    RightGrouping,       // a chain of - or / grouped from the right
    RandomBound,         // rnd(B) followed by an operator: the bound is the whole rest
    NoTo,
    NoThen,
    ThenReadAs,     // "th" followed by something other than "en"
    ThenStatement,  // then followed by a statement instead of a line number
    PrintText,      // print with a quote prints up to its last character
    VariableFromLastChar,
    NoLine,  // a constant jump to a line that is not stored
    JumpOutOfRange,
    NextWithoutFor,
    ReturnWithoutGosub,
    // How the lines work together.
    ForWithoutNext,
    CrossedLoops,
    FallIntoSubroutine,
    NextBeforeFor,
};

// What running the program in the core shows, where a finding can say it.
enum class ClaimKind : uint8_t {
    None,     // an explanation only
    Value,    // the line, run on its own: its argument (Argument: 0 A, 1 B) is Value
    Range,    // the line, run on its own over every draw: assigns exactly Value to High
    Prints,   // the line, run on its own: prints Text
    LandsAt,  // the line's jump, when it is taken, goes on at line Line; 0: the run ends
    Stops,    // when the run executes line Line (and, with From set, got there with no
              // gosub pending from line From's subroutine entry), it stops with Stop
};

struct Claim {
    ClaimKind Kind = ClaimKind::None;
    int Argument = 0;
    int32_t Value = 0;
    int32_t High = 0;
    int32_t Line = 0;
    int32_t From = -1;  // Stops: the subroutine's first line, entered with no gosub pending
    std::string Text;
    RunEnd Stop = RunEnd::Ended;
    int32_t StopTarget = 0;  // Stops with LineOutOfRange: the target
};

struct Finding {
    long fileLine;        // 1-based line of the file
    int32_t programLine;  // the line number it is stored under; -1 when it is not stored
    std::string text;     // one line, no line end
    FindingKind kind;
    Claim claim;
};

// Checks the bytes of a program file as load would store them (a first line
// starting "#!" skipped) and as a run would read each stored line. Findings
// come in file order. It explains; it changes nothing.
std::vector<Finding> CheckProgramText(const std::string& bytes);

// Reads the file `name` (as load does, at most MaxProgramFileSize bytes) and
// writes one "name:fileline: line N: text" line per finding to `out`.
// Returns 0 when clean, 1 with findings, 2 when the file cannot be read
// (with a message to `err`).
int CheckProgramFile(const std::string& name, std::FILE* out, std::FILE* err);

}  // namespace marigold::console
