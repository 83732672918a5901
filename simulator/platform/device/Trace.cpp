// The call trace's formatting: values, texts and records as each call's
// line shows them.
#include "Trace.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace rimsim {

// Escapes quote, backslash and newline, carriage return and tab as in C, and shows any other byte
// outside printable ASCII as \xNN. For example, the bytes a, 0xe9 give "a\xe9" inside quotes.
std::string QuoteText(const char* text, int32_t length) {
    if (text == nullptr) {
        return "0";
    }
    std::string out = "\"";
    // The first zero byte ends the text even when a length is given, so `length` can only shorten
    // the text.
    for (int32_t i = 0; (length < 0 || i < length) && text[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        }
    }
    out += '"';
    return out;
}

// With a count of zero the result is "{}". The bytes 0x01, 0xab give "{01 ab}".
std::string HexBytes(const void* bytes, std::size_t count) {
    if (bytes == nullptr) {
        return "0";
    }
    std::string out = "{";
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", p[i]);
        if (i > 0) {
            out += ' ';
        }
        out += hex;
    }
    out += '}';
    return out;
}

namespace trace {

std::string Show(const AddressNamer&, const Hex& value) { return HexBytes(value.Bytes, value.Count); }

std::string Show(const AddressNamer&, const Text& value) { return QuoteText(value.Chars, value.Length); }

std::string Show(const AddressNamer& names, const Block& value) { return names(value.Address); }

std::string Show(const AddressNamer&, const Given& value) { return value.Present ? "*" : "0"; }

std::string Show(const AddressNamer& names, const Data& value) {
    // A negative count or a null pointer shows the address through the namer. A count of zero
    // shows the empty quotes "".
    if (value.Bytes != nullptr && value.Count >= 0) {
        return QuoteText(static_cast<const char*>(value.Bytes), value.Count);
    }
    return names(value.Bytes);
}

// The addresses in a record differ from run to run (where the library and
// the heap lie): each is named as the trace names any other address, so that
// the same inputs give the same trace.
std::string Show(const AddressNamer& names, const Record& value) {
    if (value.Bytes == nullptr) {
        return "0";
    }
    const auto* bytes = static_cast<const uint8_t*>(value.Bytes);
    std::string out = "{";
    // `i` moves past a whole address field at once, and past one byte otherwise. The -1 in
    // Addresses never matches, because `i` is never negative.
    for (std::size_t i = 0; i < value.Count;) {
        if (i > 0) {
            out += ' ';
        }
        const bool address =
            std::find(value.Addresses.begin(), value.Addresses.end(), static_cast<int>(i)) != value.Addresses.end();
        // An address field that would run past Count is shown as plain hex bytes instead. With a
        // pointer size of 4, a record of 6 bytes and Addresses {4, -1} shows all six bytes in hex.
        if (address && value.Count - i >= sizeof(const void*)) {
            const void* pointer = nullptr;
            // Copied byte by byte because the field inside the record may not be aligned for a
            // pointer.
            std::memcpy(&pointer, bytes + i, sizeof pointer);
            out += names(pointer);
            i += sizeof pointer;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
            out += hex;
            ++i;
        }
    }
    out += '}';
    return out;
}

std::string Show(const AddressNamer&, const More&) { return "..."; }

std::string Show(const AddressNamer&, const char* text) { return QuoteText(text); }

std::string Show(const AddressNamer& names, const RimProcessRecord* record) {
    // Only the Name field is named as an address. The name's text then follows, so a null record
    // shows as "0 0".
    return Show(names, Record{record, sizeof(RimProcessRecord), {offsetof(RimProcessRecord, Name), -1}}) + " " +
           (record != nullptr ? QuoteText(record->Name) : std::string("0"));
}

}  // namespace trace

}  // namespace rimsim
