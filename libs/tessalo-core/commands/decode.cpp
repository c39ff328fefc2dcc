#include "commands/decode.hpp"

#include <limits>

#include "core/cat.hpp"

namespace commands {

std::string found_text(const json::Value& value) { return json::found_text(value); }

std::string invalid_type(const json::Value& found, std::string_view wanted) {
    return tessalo::cat("invalid type: ", found_text(found), ", expected ", wanted);
}

std::string invalid_value(const json::Value& found, std::string_view wanted) {
    return tessalo::cat("invalid value: ", found_text(found), ", expected ", wanted);
}

std::string invalid_length(std::size_t length, std::string_view wanted) {
    return tessalo::cat("invalid length ", std::to_string(length), ", expected ", wanted);
}

std::string missing_field(std::string_view key) { return tessalo::cat("missing field `", key, "`"); }

Decoded<std::string> decode_string(const json::Value& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Decoded<bool> decode_bool(const json::Value& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Decoded<std::uint64_t> decode_u64(const json::Value& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u64"));  // negative
    return std::unexpected(invalid_type(value, "u64"));
}

Decoded<std::uint16_t> decode_u16(const json::Value& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > std::numeric_limits<std::uint16_t>::max()) return std::unexpected(invalid_value(value, "u16"));
        return static_cast<std::uint16_t>(n);
    }
    if (value.is_number_integer()) return std::unexpected(invalid_value(value, "u16"));
    return std::unexpected(invalid_type(value, "u16"));
}

Decoded<std::vector<std::string>> decode_string_list(const json::Value& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

Decoded<std::optional<std::string>> decode_optional_string(const json::Value& value) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return std::optional<std::string>(value.get<std::string>());
}

Decoded<json::Value> decode_any(const json::Value& value) { return value; }

}  // namespace commands
