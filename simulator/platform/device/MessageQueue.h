// The application's message queue: messages waiting to be read, and messages
// scheduled for a later platform call of the application (posted "while it is
// busy"). It has no lock of its own: the device calls it under its lock and
// does the waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "RimOs.h"

namespace rimsim {

class MessageQueue {
public:
    void Post(const MessageRecord& message) { waiting_.push_back(message); }
    // Posts `message` once the application's call count reaches `atCall`.
    void Schedule(uint64_t atCall, const MessageRecord& message) { scheduled_.push_back({atCall, message}); }
    // Posts the scheduled messages that are due at call `calls`, in order;
    // returns how many.
    std::size_t ReleaseDue(uint64_t calls);
    // Posts every scheduled message, due or not (the application waits).
    void ReleaseAll();
    // Takes the first waiting message (into *message unless null); false when none waits.
    bool Take(MessageRecord* message);
    bool NothingWaiting() const { return waiting_.empty(); }
    bool NothingScheduled() const { return scheduled_.empty(); }
    std::size_t Pending() const { return waiting_.size() + scheduled_.size(); }

private:
    struct Scheduled {
        uint64_t AtCall;
        MessageRecord Message;
    };
    std::deque<MessageRecord> waiting_;
    std::deque<Scheduled> scheduled_;
};

}  // namespace rimsim
