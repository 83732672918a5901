// Key scripts: the keys (and raw messages) every front end feeds to the
// application, one item each time it waits.
//
// Every character is a key press (device 2, event 0x201, the character's code)
// except these:
//   a line feed           Enter (13); a carriage return is skipped
//   \n \r                 Enter (13)
//   \e                    Escape (27)
//   \b                    Backspace (8)
//   \t                    Tab (9)
//   \\  \{                a backslash, an opening brace
//   \xHH                  the key of that code
//   {enter} {esc} {bs}    Enter, Escape, Backspace
//   {key N}               a key press of code N (decimal, or hexadecimal after 0x)
//   {msg D E C [W3..W6]}  a raw message: device, event, code and up to four more words
//   {after N}             the next item is posted once the application has made N
//                         more platform calls, without waiting for it to ask
//                         (at once if it asks for a message before then)
//   {# text}              a comment
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "RimOs.h"

namespace rimsim {

struct ScriptItem {
    MessageRecord Message{};
    std::optional<uint64_t> AfterCalls;  // set: posted while the application is busy
};

// Parses a script; on a malformed item returns false with a message in *error.
bool ParseScript(const std::string& text, std::vector<ScriptItem>* items, std::string* error);

// Posts items[*next] together with the {after N} items that follow it, and
// moves *next past them.
class DeviceControl;
void PostScriptItem(DeviceControl& device, const std::vector<ScriptItem>& items, std::size_t* next);

}  // namespace rimsim
