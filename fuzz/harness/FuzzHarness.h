// One entry per input surface. Each accepts any bytes and returns normally;
// a broken invariant aborts, so that the fuzzer and the replay tests see it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marigold::fuzz {

// The console command stream: the bytes are the lines a user types, program
// lines, commands and the answers of running programs alike. Load and save
// names are kept inside a scratch folder.
void ConsoleSession(const uint8_t* data, std::size_t size);

// The evaluator alone: the bytes as a prepared statement (after preparation
// of a stored text) and as typed input, under both builds' digit rules.
void Evaluate(const uint8_t* data, std::size_t size);

// Preparation and the run loop: the bytes up to a line "@@" are stored as
// program lines, the rest serves as typed input lines and key codes.
void PrepareAndRun(const uint8_t* data, std::size_t size);

// The bytes as a program file run as a script (marigold FILE), the same
// bytes answering its input; status 0 or 1, every message one line.
void Script(const uint8_t* data, std::size_t size);

// The bytes as a program file for the checker (marigold --check FILE):
// one line per finding, status 1 exactly when there are findings.
void Check(const uint8_t* data, std::size_t size);

}  // namespace marigold::fuzz
