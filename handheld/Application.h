// The application thread's state: the interpreter core and the platform
// records that the thread owns from start-up to quit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CoreState.h"
#include "RimOs.h"

namespace marigold::handheld {

constexpr int32_t FontHeight = 6;             // pixel rows of a text row; also the scroll step
constexpr std::size_t FormatBufferSize = 64;  // list, files and save format one line here
constexpr int32_t MaxCommandLength = 127;     // characters of the command line (a signed 8-bit count)
constexpr int32_t MaxInputTyped = 62;         // typed characters of an input line; Enter and the zero follow

static_assert(MaxCommandLength < static_cast<int32_t>(LineBufferSize));
static_assert(MaxInputTyped + 2 == static_cast<int32_t>(InputBufferSize));

// The display and keyboard records that drawing and editing use.
struct Terminal {
    DisplayConfig Display;  // filled once at start-up; Height is read at every drawing
    MessageRecord Message;  // the one record RimGetMessage fills
};

struct Application {
    CoreState Core;  // program store, LineBuffer, InputBuffer, run state
    Terminal Screen;
    char FormatBuffer[FormatBufferSize];  // one formatted line of list, files or save
    RimProcessRecord Process;             // handed to RimSetPID; lives as long as the thread
};

}  // namespace marigold::handheld
