#include "Headless.h"

namespace rimsim {

std::string RunHeadless(Device& device, HomeScreen& home, const std::vector<ScriptItem>& items, bool autoStart) {
    std::size_t next = 0;
    if (!(autoStart && device.StartApplication(0))) {
        home.Draw();
    }
    for (;;) {
        const uint64_t seen = device.ChangeCount();
        if (device.ApplicationRunning()) {
            const TaskEnd end = device.ReapApplication();
            if (end == TaskEnd::Budget) {
                return "budget";
            }
            if (end != TaskEnd::Running) {
                home.Draw();
                continue;
            }
            if (device.ApplicationIdle()) {
                if (next == items.size()) {
                    return "script-done";
                }
                // Items to be posted while the application is busy go with this one.
                PostScriptItem(device, items, &next);
                continue;
            }
            device.WaitForChange(seen, 1000);
            continue;
        }
        MessageRecord message{};
        if (device.TakeMessage(&message)) {
            if (message.Event == RIM_EVENT_KEY_DOWN) {
                home.Key(message.Code);
            }
            continue;
        }
        if (next == items.size()) {
            return "script-done";
        }
        device.Post(items[next++].Message);
    }
}

}  // namespace rimsim
