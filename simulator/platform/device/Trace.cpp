// The call trace's formatting: values, texts and records as each call's
// line shows them.
#include "Trace.h"

#include <cstdio>

namespace rimsim {

std::string QuoteText(const char* text, int32_t length) {
    if (text == nullptr) {
        return "0";
    }
    std::string out = "\"";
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
    if (value.Bytes != nullptr && value.Count >= 0) {
        return QuoteText(static_cast<const char*>(value.Bytes), value.Count);
    }
    return names(value.Bytes);
}

std::string Show(const AddressNamer&, const More&) { return "..."; }

std::string Show(const AddressNamer&, const char* text) { return QuoteText(text); }

std::string Show(const AddressNamer&, const RimProcessRecord* record) {
    return HexBytes(record, sizeof(RimProcessRecord)) + " " +
           (record != nullptr ? QuoteText(record->Name) : std::string("0"));
}

}  // namespace trace

}  // namespace rimsim
