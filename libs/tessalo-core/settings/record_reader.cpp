#include "settings/record_reader.hpp"

#include "core/cat.hpp"

namespace settings::detail {

std::string describe(const json::Value& value) {
    // Settings name a float as the settings writer writes it (exponent without "+").
    if (value.is_number_float()) return tessalo::cat("floating point `", json::write_compact(value), "`");
    return json::found_text(value);
}

Error invalid_type(const json::Value& value, std::string_view expected) {
    return Error(tessalo::cat("invalid type: ", describe(value), ", expected ", expected));
}

Result<std::string> read_string(const json::Value& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<bool> read_bool(const json::Value& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Result<std::vector<std::string>> read_string_list(const json::Value& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        out.push_back(element.get<std::string>());
    }
    return out;
}

Result<std::uint64_t> read_unsigned(const json::Value& value, std::uint64_t max, std::string_view width) {
    std::uint64_t n = 0;
    if (value.is_number_unsigned()) {
        n = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        n = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else if (value.is_number_integer()) {
        return tessalo::fail(tessalo::cat("invalid value: integer `", json::write_compact(value), "`, expected ", width));
    } else {
        return std::unexpected(invalid_type(value, width));
    }
    if (n > max) return tessalo::fail(tessalo::cat("invalid value: integer `", n, "`, expected ", width));
    return n;
}

Result<std::size_t> read_variant(const json::Value& value, std::span<const std::string_view> names) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string naming a variant"));
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return i;
    std::string allowed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) allowed += i + 1 == names.size() ? " or " : ", ";
        allowed += tessalo::cat('`', names[i], '`');
    }
    return tessalo::fail(tessalo::cat("unknown variant `", text, "`, expected ", names.size() == 1 ? "" : "one of ", allowed));
}

Result<json::Value> parse_record_text(std::string_view text) {
    return json::parse_strict(text, {.allow_bom = false, .mark_repeated_keys = true});
}

}  // namespace settings::detail
