// The application thread: start-up, the command loop and quit.
//
// ApplicationEntry only registers the application; the home screen later runs
// ApplicationThread, which owns the interpreter from its six allocations to
// quit. Quit never returns: RimTerminateThread ends the thread.
#include "Shell.h"

#include "HandheldRules.h"
#include "ProgramCommands.h"
#include "ProgramStore.h"
#include "Records.h"
#include "RunLoop.h"
#include "TextScreen.h"

namespace marigold::handheld {
namespace {

// Block sizes; on the device these are 3996, 1024, 1024, 1024, 999 and 40000 bytes.
constexpr uint32_t GosubStackBytes = GosubDepth * sizeof(int32_t);
constexpr uint32_t VariableTableBytes = VariableCount * sizeof(int32_t);
constexpr uint32_t LineBufferBytes = LineBufferSize;
constexpr uint32_t SlotTableBytes = SlotCount * sizeof(char*);

// The home-screen module's two calls. In the device's own format they are
// imports by ordinal; on the development twin they are reached through the
// stand-in's ordinal table.
void TellHomeScreenClosing() {
#if defined(_WIN32)
    RibbonApplicationClosing();
#else
    reinterpret_cast<RibbonClosingProc>(RibbonOrdinalTable[RIBBON_ORDINAL_CLOSING])();
#endif
}

void RegisterApplication() {
#if defined(_WIN32)
    const RibbonRegisterProc registerApplication = RibbonRegisterApplication;
#else
    const auto registerApplication = reinterpret_cast<RibbonRegisterProc>(RibbonOrdinalTable[RIBBON_ORDINAL_REGISTER]);
#endif
    const uint32_t afterName = *RimHeader.AfterName;  // 3000, read from behind the name
    registerApplication(ApplicationName.Text, &ApplicationIcon, 0, 40, ApplicationThread,
                        static_cast<int32_t>(afterName));
}

// The six blocks in allocation order, which is also the order they are freed in.
struct Blocks {
    void* Items[6];
};

Blocks ThreadBlocks(const CoreState& core) {
    return Blocks{{core.Run.GosubStack, core.Run.ForLine, core.Run.ForLimit, core.Run.Variables, core.LineBuffer,
                   core.Store.Slots}};
}

[[noreturn]] void EndThread(const Blocks& blocks) {
    for (void* block : blocks.Items) {
        if (block != nullptr) RimFree(block);
    }
    TellHomeScreenClosing();
    RimTerminateThread();
}

// Allocates the six blocks and makes the core's state over them. When an
// allocation fails, what was allocated is freed and the thread ends quietly.
void StartCore(Application& app) {
    Blocks blocks{};
    blocks.Items[0] = RimMalloc(GosubStackBytes);
    blocks.Items[1] = RimMalloc(VariableTableBytes);  // for-loop return lines
    blocks.Items[2] = RimMalloc(VariableTableBytes);  // for-loop limits
    blocks.Items[3] = RimMalloc(VariableTableBytes);  // variables
    blocks.Items[4] = RimMalloc(LineBufferBytes);
    blocks.Items[5] = RimMalloc(SlotTableBytes);
    for (void* block : blocks.Items) {
        if (block == nullptr) EndThread(blocks);
    }
    // MakeCoreState empties every slot and clears the run tables, so a next
    // without its for reads zeros on every start.
    app.Core = MakeCoreState(
        HandheldRules(), CoreTables{static_cast<char**>(blocks.Items[5]), static_cast<char*>(blocks.Items[4]),
                                    static_cast<int32_t*>(blocks.Items[3]), static_cast<int32_t*>(blocks.Items[2]),
                                    static_cast<int32_t*>(blocks.Items[1]), static_cast<int32_t*>(blocks.Items[0])});
}

}  // namespace

void DispatchCommand(Application& app, HandheldHost& host) {
    const char* line = app.Core.LineBuffer;
    switch (line[0]) {
    case 'd': DeleteFile(app); break;
    case 'f': ListFiles(app); break;
    case 'l':
        if (line[1] == 'o') {
            LoadProgram(app);
        } else {
            ListProgram(app);
        }
        break;
    case 'n': ClearProgram(app.Core); break;
    case 'q': QuitApplication(app);
    case 'r':
        RunProgram(app.Core, host);  // an abnormal stop shows nothing: "Ready" follows
        break;
    case 's': SaveProgram(app); break;
    default: StoreLine(app.Core); break;
    }
}

void QuitApplication(Application& app) {
    ClearProgram(app.Core);
    EndThread(ThreadBlocks(app.Core));
}

}  // namespace marigold::handheld

using namespace marigold::handheld;

extern "C" void ApplicationEntry(void) {
    RimTaskYield();
    RegisterApplication();
    RimTerminateThread();
}

extern "C" void ApplicationThread(void) {
    Application app{};
    app.Process = RimProcessRecord{ApplicationName.Text, 1, 0};
    RimSetPID(&app.Process);
    LcdGetConfig(&app.Screen.Display);
    StartCore(app);
    SeedRandom(app.Core);
    InstallFont();
    PrintLine(app.Screen, "Marigold v1.0b");
    PrintLine(app.Screen, "40 column version");
    PrintLine(app.Screen, "");
    PrintLine(app.Screen, "Ready");
    marigold::PlaceSentinel(app.Core);

    HandheldHost host(app);
    for (;;) {
        if (EditCommandLine(app.Screen, app.Core.LineBuffer) == EditOutcome::Quit) QuitApplication(app);
        DispatchCommand(app, host);
        app.Core.LineBuffer[0] = '\0';
        PrintLine(app.Screen, "Ready");
    }
}
