#pragma once
// Strict JSON reading and the system's own JSON writing rules.
//
// Values are nlohmann::ordered_json (objects keep insertion order). The reader is
// stricter than nlohmann's default: a repeated key fails the whole text, a leading
// byte-order mark fails unless the caller allows it, and "-0" reads as a float (-0.0),
// so integer fields can refuse it. The writer escapes only '"', '\\' and U+0000..U+001F
// (short forms for \b \t \n \f \r, \u00XX otherwise) and writes everything else raw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessalo/base/result.hpp"

namespace json {

using Value = nlohmann::ordered_json;
using tessalo::Error;
using tessalo::Result;

struct ReadOptions {
    /// Skip one leading U+FEFF instead of failing.
    bool allow_bom = false;
    /// Keep a repeated key instead of failing: its later members are stored under a
    /// marker name (see `repeated_key_name`). Record readers use this where a repeated
    /// key fails only when the record declares it.
    bool mark_repeated_keys = false;
};

/// The original key behind a marker name stored by `mark_repeated_keys`, or none for an
/// ordinary key. Markers begin with the byte 0xFF, which no parsed key can hold.
[[nodiscard]] std::optional<std::string_view> repeated_key_name(std::string_view member_key);

/// Parses one JSON text strictly. Error texts name line and column where known.
[[nodiscard]] Result<Value> parse_strict(std::string_view text, ReadOptions options = {});

/// Appends `text` as a JSON string literal (quotes included) to `out`.
void append_string(std::string& out, std::string_view text);

/// How a found value is named in a decoding error: "null", "boolean `true`",
/// "integer `5`", "floating point `1.5`" (number as `Value::dump` writes it, ".0" added when
/// it has no point or exponent), "string \"x\"" (a JSON literal), "sequence" or "map".
[[nodiscard]] std::string found_text(const Value& value);

/// Compact text: no spaces, no line breaks.
[[nodiscard]] std::string write_compact(const Value& value);

/// Pretty text with a two-space indent ("key": value), no final newline.
[[nodiscard]] std::string write_pretty(const Value& value);

/// Removes `key` from an object the way the original writer does: the object's last
/// member takes the removed member's place. Returns whether the key was present.
bool swap_remove(Value& object, std::string_view key);

/// A streaming writer for compact JSON. Unlike `Value`, it lets a key be written twice
/// (the command answers repeat `status` and `message` when a payload has its own).
class Writer {
public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);
    Writer& string(std::string_view text);
    Writer& boolean(bool flag);
    Writer& null();
    Writer& number(std::int64_t n);
    Writer& number_u(std::uint64_t n);
    Writer& number(double n);
    /// Any value, written compactly.
    Writer& value(const Value& v);
    /// Appends the members of an object value at the current level.
    Writer& members(const Value& object);

    [[nodiscard]] const std::string& text() const { return m_out; }
    [[nodiscard]] std::string take() { return std::move(m_out); }

private:
    void separator();
    std::string m_out;
    bool m_need_comma = false;
    bool m_after_key = false;
};

/// Lossy helpers for defensive reads.
[[nodiscard]] std::string string_or(const Value& object, std::string_view key, std::string fallback = {});

}  // namespace json
