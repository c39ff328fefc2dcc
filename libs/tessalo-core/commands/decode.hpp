#pragma once
// Decoding of command arguments from JSON values, with the error texts the console sees
// after "invalid args `<key>` for command `<name>`: ".
//
// Texts follow one pattern family:
//   missing field `<key>`
//   invalid type: <found>, expected <wanted>
//   invalid value: <found>, expected <wanted>
//   invalid length <n>, expected <wanted>
// where <found> is "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace commands {

/// A decoded value or the decoding error text.
template <class T>
using Decoded = std::expected<T, std::string>;

/// How a found value is named in error texts.
[[nodiscard]] std::string found_text(const json::Value& value);
[[nodiscard]] std::string invalid_type(const json::Value& found, std::string_view wanted);
[[nodiscard]] std::string invalid_value(const json::Value& found, std::string_view wanted);
[[nodiscard]] std::string invalid_length(std::size_t length, std::string_view wanted);
[[nodiscard]] std::string missing_field(std::string_view key);

/// A JSON string.
[[nodiscard]] Decoded<std::string> decode_string(const json::Value& value);
/// A JSON true or false (the text "true" is refused).
[[nodiscard]] Decoded<bool> decode_bool(const json::Value& value);
/// An integer of 0 or more; a fraction is a wrong type, a negative number a wrong value.
[[nodiscard]] Decoded<std::uint64_t> decode_u64(const json::Value& value);
/// An integer 0 to 65535.
[[nodiscard]] Decoded<std::uint16_t> decode_u16(const json::Value& value);
/// A JSON array whose elements are all strings.
[[nodiscard]] Decoded<std::vector<std::string>> decode_string_list(const json::Value& value);
/// A string, or null meaning none.
[[nodiscard]] Decoded<std::optional<std::string>> decode_optional_string(const json::Value& value);
/// Any value, unchanged.
[[nodiscard]] Decoded<json::Value> decode_any(const json::Value& value);

}  // namespace commands
