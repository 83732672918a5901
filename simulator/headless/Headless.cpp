// The headless front end's loop: the key script in, one item each time the
// application waits.
#include "Headless.h"

#include "Session.h"

namespace rimsim {

StopReason RunHeadless(DeviceControl& device, HomeScreen& home, const std::vector<ScriptItem>& items, bool autoStart) {
    Session session(device, home);
    std::size_t next = 0;
    session.Begin(autoStart);
    for (;;) {
        const uint64_t seen = device.ChangeCount();
        if (device.ApplicationRunning()) {
            // A spent budget leaves the application's last screen for the outputs.
            const TaskEnd end = session.ReapAndRedrawHome(/*keepScreenOnBudget=*/true);
            if (end == TaskEnd::Budget) {
                return StopReason::Budget;
            }
            if (end == TaskEnd::Timeout) {
                return StopReason::Timeout;
            }
            if (end != TaskEnd::Running) {
                continue;
            }
            if (device.ApplicationIdle()) {
                // Items to be posted while the application is busy go with this one.
                if (!session.FeedScript(items, &next)) {
                    return StopReason::ScriptDone;
                }
                continue;
            }
            device.WaitForChange(seen, 1000);
            continue;
        }
        if (session.ServeHome()) {
            continue;
        }
        if (!session.FeedScript(items, &next)) {
            return StopReason::ScriptDone;
        }
    }
}

}  // namespace rimsim
