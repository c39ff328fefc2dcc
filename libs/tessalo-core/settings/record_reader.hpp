#pragma once
// Shared rules for reading the settings records from JSON (internal to settings/).
//
// Every record here reads the same way: keys it does not declare are skipped (however
// often they occur), a declared key given twice fails, null or a value of the wrong JSON
// type fails unless the field says otherwise, and a record may also come as an array of
// its field values in declaration order. Texts are parsed with repeated keys marked, so
// the record, not the parser, decides whether a repetition matters.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/json.hpp"

namespace settings::detail {

using tessalo::Error;
using tessalo::Result;

/// How a found value is named in a type error ("null", "a boolean", "a string", ...).
[[nodiscard]] std::string describe(const json::Value& value);
/// "invalid type: <found>, expected <expected>"
[[nodiscard]] Error invalid_type(const json::Value& value, std::string_view expected);

[[nodiscard]] Result<std::string> read_string(const json::Value& value);
[[nodiscard]] Result<bool> read_bool(const json::Value& value);
[[nodiscard]] Result<std::vector<std::string>> read_string_list(const json::Value& value);
/// A non-negative integer literal no larger than `max`; `width` names the field's type in
/// the error ("u8", "u32", "u64").
[[nodiscard]] Result<std::uint64_t> read_unsigned(const json::Value& value, std::uint64_t max, std::string_view width);

/// Reads an enum string exactly; `names` are the variants in declaration order.
[[nodiscard]] Result<std::size_t> read_variant(const json::Value& value, std::span<const std::string_view> names);

template <class Record>
struct FieldRule {
    std::string_view key;
    bool required = false;
    Result<void> (*read)(Record&, const json::Value&) = nullptr;
};

/// Reads `value` (an object or a positional array) into `record`, which holds the values
/// of missing keys already. `name` is the record's name in type errors ("struct X").
template <class Record>
[[nodiscard]] Result<void> read_record(Record& record, const json::Value& value, std::span<const FieldRule<Record>> fields,
                                       std::string_view name) {
    std::vector<bool> seen(fields.size(), false);
    auto find = [&](std::string_view key) -> std::size_t {
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].key == key) return i;
        return fields.size();
    };
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            std::string_view key = it.key();
            if (auto original = json::repeated_key_name(key)) {
                if (find(*original) != fields.size())
                    return tessalo::fail(std::string("duplicate field `").append(*original).append("`"));
                continue;
            }
            std::size_t i = find(key);
            if (i == fields.size()) continue;
            if (seen[i]) return tessalo::fail(std::string("duplicate field `").append(key).append("`"));
            if (auto r = fields[i].read(record, it.value()); !r) return r;
            seen[i] = true;
        }
    } else if (value.is_array()) {
        if (value.size() > fields.size())
            return tessalo::fail(std::string("invalid length ")
                                     .append(std::to_string(value.size()))
                                     .append(", expected fewer elements in array"));
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto r = fields[i].read(record, value[i]); !r) return r;
            seen[i] = true;
        }
    } else {
        return std::unexpected(invalid_type(value, std::string("struct ").append(name)));
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].required && !seen[i])
            return tessalo::fail(std::string("missing field `").append(fields[i].key).append("`"));
    return {};
}

/// Parses a JSON text for a record reader: strict, no byte-order mark, repeated keys marked.
[[nodiscard]] Result<json::Value> parse_record_text(std::string_view text);

}  // namespace settings::detail
