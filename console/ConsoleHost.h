// The console's Host: standard output, standard input and the console keyboard.
#pragma once

#include <csignal>
#include <cstdio>

#include "Host.h"

namespace marigold::console {

class LineEditor;

class ConsoleHost final : public Host {
public:
    // `stopRequest` is the flag the run loop polls; the host raises it when
    // input ends or a wait for input is interrupted. `currentLine` is the
    // run's line, read to tell where a wait was interrupted.
    ConsoleHost(std::FILE* in, std::FILE* out, volatile std::sig_atomic_t* stopRequest, const int32_t* currentLine);

    void PrintText(const char* text) override;
    void PrintNumber(int32_t value) override;
    void InputLine(char (&inputBuffer)[InputBufferSize]) override;
    int32_t ReadKey() override;
    void Sound(int32_t) override {}
    void Vibrate(int32_t) override {}
    void Wait(int32_t) override {}
    void BeforeStatement() override {}  // declared empty to the run loop

    // Input answers are read with `editor` when it is not null (at a terminal).
    void UseEditor(LineEditor* editor) { editor_ = editor; }
    // Standard input is a terminal: answers read without an editor lose the
    // bytes that cursor and function keys send.
    void TypedAtTerminal(bool typed) { typed_ = typed; }

    // What a Ctrl-C interrupted: a wait for a key or for an input line, on
    // the line that waited, or the run between lines (Nothing).
    enum class Waiting { Nothing, Key, Input };
    struct InterruptedWait {
        Waiting What = Waiting::Nothing;
        int32_t Line = 0;
        bool Edited = false;  // the line editor waited; it ends the line it showed
    };
    // The wait that the last Ctrl-C interrupted in this run, and forgets it.
    InterruptedWait TakeInterruptedWait();

    // True once standard input has ended during a run.
    bool InputEnded() const { return inputEnded_; }

private:
    int32_t ReadConsoleKey();
    // After writing to the output: a write that failed stops the run (what
    // it prints is lost), as does a flush before a wait for input. False then.
    bool Written();
    void NoteInterrupted(Waiting what);

    std::FILE* in_;
    std::FILE* out_;
    const int* outError_;  // where `out_` records a failed write, if it does
    volatile std::sig_atomic_t* stopRequest_;
    const int32_t* currentLine_;
    bool inputEnded_ = false;
    LineEditor* editor_ = nullptr;
    bool typed_ = false;
    InterruptedWait interrupted_;
};

}  // namespace marigold::console
