// Reading a run's state for a host that watches it.
#include "RunView.h"

namespace marigold {

RunView ViewRun(const CoreState& core) {
    const RunState& run = core.Run;
    RunView view{};
    view.Line = run.CurrentLine;
    for (std::size_t i = 0; i < NamedVariables; ++i) view.Variables[i] = run.Variables['a' + i];
    view.GosubLines = run.GosubStack;
    view.GosubCount = run.GosubTop;
    view.RandomState = core.RandomState;
    view.Steps = run.Steps;
    view.StepsCounted = run.StepsCounted;
    view.Assigns = run.Assigns;
    // Insertion by (for line, variable): at most a handful are open at once.
    for (std::size_t v = 0; v < VariableCount; ++v) {
        if ((run.OpenFor[v / 32] >> (v % 32) & 1u) == 0) continue;
        const OpenLoop loop{static_cast<uint8_t>(v), run.ForLimit[v], 1, run.ForLine[v]};
        std::size_t at = view.LoopCount++;
        while (at > 0 && view.Loops[at - 1].ForLine > loop.ForLine) {
            view.Loops[at] = view.Loops[at - 1];
            --at;
        }
        view.Loops[at] = loop;
    }
    return view;
}

}  // namespace marigold
