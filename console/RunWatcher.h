// Something that watches a run line by line (the trace, the page's debugger),
// and the host that lets it.
#pragma once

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
    // paused between two lines; to end it, it raises the stop request.
    virtual void BeforeLine(const CoreState& core) = 0;
    virtual void RunEnded(const CoreState&) {}

protected:
    RunWatcher() = default;
    RunWatcher(const RunWatcher&) = default;
    RunWatcher& operator=(const RunWatcher&) = default;
    ~RunWatcher() = default;
};

// The console's host with a watcher called before every line: since its
// BeforeStatement is not empty, the run goes through the general loop, which
// keeps the whole view of the run current.
class WatchedHost final : public Host {
public:
    WatchedHost(ConsoleHost& host, RunWatcher& watcher, const CoreState& core)
        : Host(false), host_(host), watcher_(watcher), core_(core) {}

    void PrintText(const char* text) override { host_.PrintText(text); }
    void PrintNumber(int32_t value) override { host_.PrintNumber(value); }
    void InputLine(char (&inputBuffer)[InputBufferSize]) override { host_.InputLine(inputBuffer); }
    int32_t ReadKey() override { return host_.ReadKey(); }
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
