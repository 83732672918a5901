// A recording stand-in for the platform calls of the display, editors, host
// and file commands, for unit tests: each call is logged as a line of text,
// messages come from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "RimOs.h"

namespace fake {

struct Platform {
    std::vector<std::string> Calls;        // "LcdScroll(6)", ...
    std::deque<MessageRecord> Messages;    // what RimGetMessage hands out, in order
    std::deque<int32_t> PeekResults;       // what RimPeekMessage answers; 0 when empty
    uint32_t Ticks = 0;
    std::map<std::string, std::string> Files;  // the file store
    std::vector<std::vector<uint8_t>> Alerts;  // the records RimTestAlert received
};

// The one platform the fake functions act on; reset by Reset().
Platform& Current();
void Reset();

MessageRecord Key(int32_t code, int32_t device = RIM_DEVICE_KEYBOARD);
MessageRecord Other(int32_t event, int32_t code, int32_t device = RIM_DEVICE_KEYBOARD);
void Type(const std::string& keys);  // key presses for each character

}  // namespace fake
