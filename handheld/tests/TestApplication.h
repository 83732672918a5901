// A handheld Application over tables of its own, on a device of its own.
#pragma once

#include <cstdio>
#include <memory>

#include "Application.h"
#include "HandheldRules.h"
#include "Host.h"
#include "ProgramStore.h"
#include "RunLoop.h"
#include "TestDevice.h"

namespace marigold::handheld::test {

struct TestApplication {
    using Tables = TableBlock;

    explicit TestApplication(uint32_t startTicks = 0) : device(startTicks), tables(std::make_unique<Tables>()) {
        app.Core = MakeCoreState(HandheldRules(), tables->View());
        app.Screen.Display.Height = 160;
        PlaceSentinel(app.Core);
    }
    ~TestApplication() { ClearProgram(app.Core); }
    TestApplication(const TestApplication&) = delete;
    TestApplication& operator=(const TestApplication&) = delete;

    // Stores one program line as if typed.
    void Store(const char* line) {
        std::snprintf(app.Core.LineBuffer, LineBufferSize, "%s", line);
        StoreLine(app.Core);
    }
    void Command(const char* line) { std::snprintf(app.Core.LineBuffer, LineBufferSize, "%s", line); }

    // Runs the program as the application task, its calls alone in the trace.
    bool Run(Host& host) {
        device.ClearCalls();
        return device.Run([&] { RunProgram(app.Core, host); });
    }

    TestDevice device;  // first made, last gone: the program's lines are its heap blocks
    std::unique_ptr<Tables> tables;
    Application app{};
};

}  // namespace marigold::handheld::test
