// A handheld Application over tables of its own, on the fake platform.
#pragma once

#include <memory>

#include "Application.h"
#include "FakePlatform.h"
#include "HandheldRules.h"
#include "ProgramStore.h"

namespace marigold::handheld::test {

struct TestApplication {
    using Tables = TableBlock;

    TestApplication() : tables(std::make_unique<Tables>()) {
        fake::Reset();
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

    std::unique_ptr<Tables> tables;
    Application app{};
};

}  // namespace marigold::handheld::test
