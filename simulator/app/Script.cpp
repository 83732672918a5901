// Reading key scripts into messages, and posting them to the device.
#include "Script.h"

#include "DeviceControl.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace rimsim {

namespace {

// Base 0 lets strtoll take a "0x" prefix as hexadecimal and a leading 0 as octal; anything else is
// decimal. The whole word must be consumed and the value must lie within low..high inclusive.
// errno is cleared first so that overflow can be told apart.
bool ParseNumber(const std::string& word, int64_t low, int64_t high, int64_t* value) {
    if (word.empty()) {
        // An empty word would otherwise parse as 0, because strtoll stops at once on the
        // terminating '\0'.
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(word.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

bool ParseScript(const std::string& text, std::vector<ScriptItem>* items, std::string* error) {
    // This holds a pending {after N}. add attaches it to the very next message and clears it, so
    // each {after N} applies to exactly one message.
    std::optional<uint64_t> after;
    auto add = [&](const MessageRecord& message) {
        items->push_back({message, after});
        after.reset();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A carriage return is dropped, so a CR LF line end gives one Enter rather than two.
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            add(KeyMessage(RIM_KEY_ENTER));
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= text.size()) {
                *error = "a backslash ends the script";
                return false;
            }
            const char e = text[++i];
            switch (e) {
            case 'n':
            case 'r': add(KeyMessage(RIM_KEY_ENTER)); break;
            case 'e': add(KeyMessage(RIM_KEY_ESCAPE)); break;
            case 'b': add(KeyMessage(RIM_KEY_BACKSPACE)); break;
            case 't': add(KeyMessage(RIM_KEY_TAB)); break;
            case '\\':
            // Both escapes post the character's own code, the backslash or the opening brace.
            case '{': add(KeyMessage(static_cast<unsigned char>(e))); break;
            case 'x': {
                int64_t code = 0;
                // Two characters must follow the x. Prefixing "0x" makes strtoll read them as
                // hexadecimal, and the 0..255 range check rejects anything that does not parse as
                // two digits.
                if (i + 2 >= text.size() || !ParseNumber("0x" + text.substr(i + 1, 2), 0, 255, &code)) {
                    *error = "\\x needs two hexadecimal digits";
                    return false;
                }
                i += 2;
                add(KeyMessage(static_cast<int32_t>(code)));
                break;
            }
            default: *error = std::string("unknown escape \\") + e; return false;
            }
            continue;
        }
        if (c == '{') {
            // The item runs to the first '}' after the brace, so braces cannot nest, and a '}' can
            // never appear inside an item.
            const std::size_t close = text.find('}', i);
            if (close == std::string::npos) {
                *error = "an item in braces is not closed";
                return false;
            }
            const std::string inside = text.substr(i + 1, close - i - 1);
            i = close;
            // Only a '#' directly after the brace makes a comment; "{ #x}" is read as an unknown
            // item.
            if (!inside.empty() && inside[0] == '#') {
                continue;
            }
            std::istringstream words(inside);
            std::string name;
            words >> name;
            std::vector<std::string> args;
            for (std::string word; words >> word;) {
                args.push_back(word);
            }
            if (name == "enter" && args.empty()) {
                add(KeyMessage(RIM_KEY_ENTER));
            } else if (name == "esc" && args.empty()) {
                add(KeyMessage(RIM_KEY_ESCAPE));
            } else if (name == "bs" && args.empty()) {
                add(KeyMessage(RIM_KEY_BACKSPACE));
            } else if (name == "key" && args.size() == 1) {
                int64_t code = 0;
                // The range INT32_MIN..UINT32_MAX accepts both signed and unsigned spellings. The
                // cast through uint32_t wraps them, so 4294967295 and -1 both give -1.
                if (!ParseNumber(args[0], INT32_MIN, UINT32_MAX, &code)) {
                    *error = "{key N}: N is not a 32-bit number: " + args[0];
                    return false;
                }
                add(KeyMessage(static_cast<int32_t>(static_cast<uint32_t>(code))));
            } else if (name == "msg" && args.size() >= 3 && args.size() <= 7) {
                // Words that are not given stay zero. {msg 2 513 65} sets Device, Event and Code
                // and leaves all four Data words 0.
                int32_t words7[7] = {};
                for (std::size_t k = 0; k < args.size(); ++k) {
                    int64_t value = 0;
                    if (!ParseNumber(args[k], INT32_MIN, UINT32_MAX, &value)) {
                        *error = "{msg}: not a 32-bit number: " + args[k];
                        return false;
                    }
                    words7[k] = static_cast<int32_t>(static_cast<uint32_t>(value));
                }
                MessageRecord message{};
                message.Device = words7[0];
                message.Event = words7[1];
                message.Code = words7[2];
                for (int k = 0; k < 4; ++k) {
                    message.Data[k] = words7[3 + k];
                }
                add(message);
            } else if (name == "after" && args.size() == 1) {
                int64_t calls = 0;
                if (!ParseNumber(args[0], 0, INT64_MAX, &calls)) {
                    *error = "{after N}: N is not a count: " + args[0];
                    return false;
                }
                after = static_cast<uint64_t>(calls);
            } else {
                *error = "unknown item {" + inside + "}";
                return false;
            }
            continue;
        }
        add(KeyMessage(static_cast<unsigned char>(c)));
    }
    // A trailing {after N} has no message to attach to, so it is rejected rather than dropped.
    if (after) {
        *error = "{after N} is not followed by a message";
        return false;
    }
    return true;
}

// Precondition: *next < items.size(). The item at *next is posted at once, whatever its own
// AfterCalls. The following run of items that have AfterCalls set goes with it as later messages,
// stopping at the first item without one. With [A, {after 5} B, {after 2} C, D] and next 0, A is
// posted with {5, B} and {2, C}, and next becomes 3.
void PostScriptItem(DeviceControl& device, const std::vector<ScriptItem>& items, std::size_t* next) {
    const MessageRecord& message = items[(*next)++].Message;
    std::vector<DeviceControl::LaterMessage> later;
    while (*next < items.size() && items[*next].AfterCalls) {
        later.push_back({*items[*next].AfterCalls, items[*next].Message});
        ++*next;
    }
    device.PostWithLater(message, later);
}

}  // namespace rimsim
