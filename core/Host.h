// The operations through which a running program reaches a person or a device.
#pragma once

#include <cstdint>

#include "Limits.h"

namespace marigold {

// Each front end supplies one implementation; the core calls it on the run's
// own thread, one operation at a time, and each returns before the run goes on.
class Host {
public:
    virtual void PrintText(const char* text) = 0;
    virtual void PrintNumber(int32_t value) = 0;
    // Fills the input buffer with the typed text, zero-terminated, at most
    // MaxInputLength characters.
    virtual void InputLine(char (&inputBuffer)[InputBufferSize]) = 0;
    virtual int32_t ReadKey() = 0;
    virtual void Sound(int32_t value) = 0;
    virtual void Vibrate(int32_t value) = 0;
    virtual void Wait(int32_t value) = 0;
    // Called before every executed line, with CurrentLine set.
    virtual void BeforeStatement() = 0;

    // True when the host's BeforeStatement does nothing, so that the run loop
    // may leave the call out. The stop request and the step budget are checked
    // before every line either way.
    bool BeforeStatementIsEmpty() const { return beforeStatementEmpty_; }
    // True when BeforeStatement may hold the run (a debugger's pause), so
    // that a stop requested meanwhile ends the run before the line it held,
    // not after it.
    bool PausesBeforeStatement() const { return pausesBeforeStatement_; }

protected:
    Host() = default;
    explicit Host(bool beforeStatementEmpty, bool pausesBeforeStatement = false)
        : beforeStatementEmpty_(beforeStatementEmpty), pausesBeforeStatement_(pausesBeforeStatement) {}
    Host(const Host&) = default;
    Host& operator=(const Host&) = default;
    ~Host() = default;

private:
    bool beforeStatementEmpty_ = false;
    bool pausesBeforeStatement_ = false;
};

}  // namespace marigold
