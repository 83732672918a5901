// The application's message queue.
#include "MessageQueue.h"

namespace rimsim {

// Release follows schedule order and stops at the first message not yet due. Example: a message
// for call 5 scheduled before one for call 3 holds both back at call 4.
std::size_t MessageQueue::ReleaseDue(uint64_t calls) {
    std::size_t released = 0;
    while (!scheduled_.empty() && scheduled_.front().AtCall <= calls) {
        waiting_.push_back(scheduled_.front().Message);
        scheduled_.pop_front();
        ++released;
    }
    return released;
}

void MessageQueue::ReleaseAll() {
    while (!scheduled_.empty()) {
        waiting_.push_back(scheduled_.front().Message);
        scheduled_.pop_front();
    }
}

bool MessageQueue::Take(MessageRecord* message) {
    if (waiting_.empty()) {
        return false;
    }
    if (message != nullptr) {
        *message = waiting_.front();
    }
    waiting_.pop_front();
    return true;
}

}  // namespace rimsim
