// What the front ends do alike around the device (see Session.h).
#include "Session.h"

namespace rimsim {

const char* StopReasonName(StopReason reason) {
    switch (reason) {
    case StopReason::ScriptDone: return "script-done";
    case StopReason::Budget: return "budget";
    case StopReason::Timeout: return "timeout";
    case StopReason::HostQuit: return "host-quit";
    case StopReason::InputClosed: return "input-closed";
    case StopReason::NoWindow: return "no-window";
    }
    return "?";
}

void Session::Begin(bool startFirst) {
    // StartApplication is tried only when startFirst is set. The home screen is drawn when no
    // start was asked for or the start failed.
    if (!(startFirst && device_.StartApplication(0))) {
        home_.Draw();
    }
}

void Session::SendKey(int32_t code) {
    if (device_.ApplicationRunning()) {
        device_.PostKey(code);
    } else {
        home_.Key(code);
    }
}

TaskEnd Session::ReapAndRedrawHome(bool keepScreenOnBudget) {
    const TaskEnd end = device_.ReapApplication();
    // The home screen replaces the screen whenever the task has ended, except after Budget or
    // Timeout when keepScreenOnBudget is set, so the application's last screen stays.
    if (end != TaskEnd::Running && !(keepScreenOnBudget && (end == TaskEnd::Budget || end == TaskEnd::Timeout))) {
        home_.Draw();
    }
    return end;
}

bool Session::ServeHome() {
    MessageRecord message{};
    // Messages are taken only while no application runs. A taken message that is not a key press
    // is dropped but still counts as served.
    if (device_.ApplicationRunning() || !device_.TakeMessage(&message)) {
        return false;
    }
    if (message.Event == RIM_EVENT_KEY_DOWN) {
        home_.Key(message.Code);
    }
    return true;
}

bool Session::FeedScript(const std::vector<ScriptItem>& items, std::size_t* next) {
    if (*next >= items.size()) {
        return false;
    }
    if (device_.ApplicationIdle()) {
        PostScriptItem(device_, items, next);
        return true;
    }
    // With no application, an item goes in only when the queue is empty, so the home screen gets
    // one item per wait. It is posted alone, without grouping the {after N} items behind it.
    if (!device_.ApplicationRunning() && device_.PendingMessages() == 0) {
        device_.Post(items[(*next)++].Message);
        return true;
    }
    return false;
}

bool Session::Waiting() const { return device_.ApplicationIdle() || !device_.ApplicationRunning(); }

}  // namespace rimsim
