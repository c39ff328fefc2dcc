#include "tessalo/core/json/record_reader.hpp"

#include "tessalo/base/cat.hpp"

namespace json {
namespace {

std::string found(const Value& value, Floats floats) {
    if (floats == Floats::as_written && value.is_number_float())
        return tessalo::cat("floating point `", write_compact(value), "`");
    return found_text(value);
}

}  // namespace

Error invalid_type(const Value& found_value, std::string_view wanted, Floats floats) {
    return Error(tessalo::cat("invalid type: ", found(found_value, floats), ", expected ", wanted));
}

Error invalid_value(const Value& found_value, std::string_view wanted, Floats floats) {
    return Error(tessalo::cat("invalid value: ", found(found_value, floats), ", expected ", wanted));
}

Error invalid_length(std::size_t length, std::string_view wanted) {
    return Error(tessalo::cat("invalid length ", std::to_string(length), ", expected ", wanted));
}

Error missing_field(std::string_view key) { return Error(tessalo::cat("missing field `", key, "`")); }

Result<std::string> read_string(const Value& value, Floats floats) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", floats));
    return value.get<std::string>();
}

Result<bool> read_bool(const Value& value, Floats floats) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean", floats));
    return value.get<bool>();
}

Result<std::optional<std::string>> read_optional_string(const Value& value, Floats floats) {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", floats));
    return std::optional<std::string>(value.get<std::string>());
}

Result<std::vector<std::string>> read_string_list(const Value& value, Floats floats) {
    return read_list(value, [floats](const Value& item) { return read_string(item, floats); }, floats);
}

Result<std::uint64_t> read_unsigned(const Value& value, std::uint64_t max, std::string_view width, Floats floats) {
    std::uint64_t n = 0;
    if (value.is_number_unsigned()) {
        n = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        n = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else if (value.is_number_integer()) {
        return std::unexpected(invalid_value(value, width, floats));
    } else {
        return std::unexpected(invalid_type(value, width, floats));
    }
    if (n > max) return std::unexpected(invalid_value(value, width, floats));
    return n;
}

Result<std::size_t> read_variant(const Value& value, std::span<const std::string_view> names, Floats floats) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string naming a variant", floats));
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

Result<Value> read_any(const Value& value) { return value; }

namespace detail {

Error duplicate_field(std::string_view key) { return Error(tessalo::cat("duplicate field `", key, "`")); }

Error unknown_field(std::string_view key) { return Error(tessalo::cat("unknown field `", key, "`")); }

std::string field_context(std::string_view key) { return tessalo::cat("field `", key, "`"); }

std::string with_elements(std::string_view wanted, std::size_t count) {
    return tessalo::cat(wanted, " with ", std::to_string(count), count == 1 ? " element" : " elements");
}

}  // namespace detail
}  // namespace json
