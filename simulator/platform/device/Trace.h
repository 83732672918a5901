// The call trace's formatting: each platform call's line is made by CallLine
// from the call's name, its arguments and its result, every value shown by
// its type. A kernel operation states only which values it shows and as what.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "RimOs.h"

namespace rimsim {

// Text in quotes with C escapes, up to `length` bytes or the terminating zero
// (length < 0); "0" for a null pointer.
std::string QuoteText(const char* text, int32_t length = -1);
// "{01 02 ...}"; "0" for a null pointer.
std::string HexBytes(const void* bytes, std::size_t count);

// Names a heap address: "@n" (block n), "@n+k", "0" or "*" (not a block).
using AddressNamer = std::function<std::string(const void*)>;

namespace trace {

// How a value shows in a trace line; integers show in decimal.
struct Hex {  // the bytes as HexBytes
    const void* Bytes;
    std::size_t Count;
};
struct Text {  // quoted as QuoteText
    const char* Chars;
    int32_t Length = -1;
};
struct Block {  // an address, named as a heap block
    const void* Address;
};
struct Given {  // a code address: "*", or "0" when null
    bool Present;
};
struct Data {  // bytes to write: quoted when there are some, else the address
    const void* Bytes;
    int32_t Count;
};
struct Record {  // bytes as HexBytes, but each address field named as Block
    const void* Bytes;
    std::size_t Count;
    // The offsets of the record's address fields, ascending; -1: none.
    std::array<int, 2> Addresses = {-1, -1};
};
struct More {};  // "...": the rest of a variable argument list

std::string Show(const AddressNamer& names, const Hex& value);
std::string Show(const AddressNamer& names, const Text& value);
std::string Show(const AddressNamer& names, const Block& value);
std::string Show(const AddressNamer& names, const Given& value);
std::string Show(const AddressNamer& names, const Data& value);
std::string Show(const AddressNamer& names, const Record& value);
std::string Show(const AddressNamer& names, const More& value);
std::string Show(const AddressNamer& names, const char* text);
// A process record: its bytes (its name's address named), then its name.
std::string Show(const AddressNamer& names, const RimProcessRecord* record);
template <std::integral Integer>
std::string Show(const AddressNamer&, Integer value) {
    return std::to_string(static_cast<int64_t>(value));
}

// " = result", then " detail" unless the detail is an empty optional.
template <typename Result>
std::string Outcome(const AddressNamer& names, const Result& result) {
    return " = " + Show(names, result);
}
template <typename Result, typename Detail>
std::string Outcome(const AddressNamer& names, const Result& result, const Detail& detail) {
    return Outcome(names, result) + " " + Show(names, detail);
}
template <typename Result, typename Detail>
std::string Outcome(const AddressNamer& names, const Result& result, const std::optional<Detail>& detail) {
    return detail ? Outcome(names, result, *detail) : Outcome(names, result);
}

}  // namespace trace

// "Name(a, b, ...)", then " = result" when there is one, then " detail" when
// there is one and it is not an empty optional.
template <typename... Arguments, typename... Outcome>
std::string CallLine(const AddressNamer& names, const char* name, const std::tuple<Arguments...>& arguments,
                     const Outcome&... outcome) {
    static_assert(sizeof...(Outcome) <= 2, "a result and a detail at the most");
    std::string line = name;
    line += '(';
    std::apply(
        [&](const auto&... value) {
            std::size_t index = 0;
            ((line += (index++ == 0 ? "" : ", ") + trace::Show(names, value)), ...);
        },
        arguments);
    line += ')';
    if constexpr (sizeof...(Outcome) > 0) {
        line += trace::Outcome(names, outcome...);
    }
    return line;
}

}  // namespace rimsim
