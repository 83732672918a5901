// Something that watches a run line by line (the trace, the page's debugger),
// and the host that lets it.
#pragma once

#include <csignal>

#include "ConsoleHost.h"
#include "CoreState.h"
#include "Host.h"

namespace marigold::console {

class RunWatcher {
public:
    // Asked as each run starts: whether this run is watched at all. A run
    // nobody watches goes by the fast paths (the quiet loop, native code),
    // exactly as without a watcher.
    virtual bool Watching() const = 0;
    virtual void RunStarting(const CoreState&) {}
    // Before each executed line, with core.Run.CurrentLine the line about to
    // run (RunView.h reads the rest). It may take its time: the run waits,
    // paused between two lines; to end it, it calls StopRun.
    virtual void BeforeLine(const CoreState& core) = 0;
    // Before the line that BeforeLine announced prints (a print changes no
    // variable, so the line's effect on them is complete), and before it
    // waits for an input line or a key (its variable is assigned after).
    // True when BeforeLine may hold the run (a pause): a stop requested
    // meanwhile then ends the run before the line held instead of after it.
    virtual bool MayPause() const { return false; }
    virtual void BeforeOutput(const CoreState&) {}
    virtual void BeforeWait(const CoreState&) {}
    virtual void RunEnded(const CoreState&) {}

    // The flag that stops the run at its next line (the session's Ctrl-C
    // flag), given before each watched run starts.
    void UseStopRequest(volatile std::sig_atomic_t* request) { stopRequest_ = request; }

protected:
    RunWatcher() = default;
    RunWatcher(const RunWatcher&) = default;
    RunWatcher& operator=(const RunWatcher&) = default;
    ~RunWatcher() = default;

    // Ends the run at its next line, as Ctrl-C does.
    void StopRun() const {
        if (stopRequest_ != nullptr) *stopRequest_ = 1;
    }

private:
    volatile std::sig_atomic_t* stopRequest_ = nullptr;
};

// The console's host with a watcher called before every line: since its
// BeforeStatement is not empty, the run goes through the general loop, which
// keeps the whole view of the run current.
class WatchedHost final : public Host {
public:
    WatchedHost(ConsoleHost& host, RunWatcher& watcher, const CoreState& core)
        : Host(false, watcher.MayPause()), host_(host), watcher_(watcher), core_(core) {}

    void PrintText(const char* text) override {
        watcher_.BeforeOutput(core_);
        host_.PrintText(text);
    }
    void PrintNumber(int32_t value) override {
        watcher_.BeforeOutput(core_);
        host_.PrintNumber(value);
    }
    void InputLine(char (&inputBuffer)[InputBufferSize]) override {
        watcher_.BeforeWait(core_);
        host_.InputLine(inputBuffer);
    }
    int32_t ReadKey() override {
        watcher_.BeforeWait(core_);
        return host_.ReadKey();
    }
    void Sound(int32_t value) override { host_.Sound(value); }
    void Vibrate(int32_t value) override { host_.Vibrate(value); }
    void Wait(int32_t value) override { host_.Wait(value); }
    void BeforeStatement() override { watcher_.BeforeLine(core_); }

private:
    ConsoleHost& host_;
    RunWatcher& watcher_;
    const CoreState& core_;
};

}  // namespace marigold::console
