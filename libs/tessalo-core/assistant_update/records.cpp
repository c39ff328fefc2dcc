#include "assistant_update/records.hpp"

namespace assistant_update::detail {

using tessalo::cat;
using tessalo::fail;

namespace {
Error field_error(std::string_view key, std::string text) { return Error(cat("invalid value for `", key, "`: ", text)); }
}  // namespace

Result<json::Value> parse_record(std::string_view bytes) {
    json::ReadOptions options;
    options.mark_repeated_keys = true;
    return json::parse_strict(bytes, options);
}

Result<std::string> read_string(std::string_view key, const json::Value& v) {
    if (!v.is_string()) return fail(field_error(key, cat("expected a string, found ", json::found_text(v))));
    return v.get<std::string>();
}

Result<std::vector<std::string>> read_strings(std::string_view key, const json::Value& v) {
    if (!v.is_array()) return fail(field_error(key, cat("expected a sequence of strings, found ", json::found_text(v))));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string())
            return fail(field_error(key, cat("expected a string element, found ", json::found_text(item))));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::uint64_t> read_unsigned(std::string_view key, const json::Value& v, std::uint64_t max, std::string_view width) {
    const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
    if (!whole || v.get<std::uint64_t>() > max)
        return fail(field_error(key, cat("expected ", width, ", found ", json::found_text(v))));
    return v.get<std::uint64_t>();
}

}  // namespace assistant_update::detail
