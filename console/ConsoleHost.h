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
    // input ends or a wait for input is interrupted.
    ConsoleHost(std::FILE* in, std::FILE* out, volatile std::sig_atomic_t* stopRequest);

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

    // True once standard input has ended during a run.
    bool InputEnded() const { return inputEnded_; }

private:
    int32_t ReadConsoleKey();

    std::FILE* in_;
    std::FILE* out_;
    volatile std::sig_atomic_t* stopRequest_;
    bool inputEnded_ = false;
    LineEditor* editor_ = nullptr;
};

}  // namespace marigold::console
