#pragma once
// Strict JSON record reading for the self-update records (internal to assistant_update/).
//
// The manifest, the envelope, the schedule and the pending record all read the same way:
// one JSON value and nothing after it, an unknown or repeated key is an error naming the
// key, integers are whole numbers inside the field's unsigned range. The schedule and the
// pending record are read and written by a json::RecordTable under `k_private_record_rules`
// (or the schedule's own); the signed manifest and envelope, only read, walk their members
// here, values read by tessalo/core/json/record_reader.hpp's readers.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/core/json/record_reader.hpp"

namespace assistant_update::detail {

using tessalo::Error;
using tessalo::Result;

/// The private state records written by this module and read back by a `json::RecordTable`:
/// objects only, every key declared, a value error naming its field.
inline constexpr json::RecordRules k_private_record_rules{json::Floats::as_parsed,   json::ArrayForm::refused,
                                                          json::ErrorOrder::members, json::Nones::null,
                                                          json::Unknowns::refused,   json::FieldErrors::named};

/// Parses a record text strictly, repeated keys marked so the reader can name them.
[[nodiscard]] Result<json::Value> parse_record(std::string_view bytes);

/// json::read_string and friends, the error naming the field.
[[nodiscard]] Result<std::string> read_string(std::string_view key, const json::Value& v);
[[nodiscard]] Result<std::vector<std::string>> read_strings(std::string_view key, const json::Value& v);
/// A non-negative integer no larger than `max`; `width` names the type ("u8", "u32", "u64").
[[nodiscard]] Result<std::uint64_t> read_unsigned(std::string_view key, const json::Value& v, std::uint64_t max,
                                                  std::string_view width);

/// Walks an object's members once, calling `on_member(index, value)` for each known key.
/// Unknown and repeated keys fail with their name. Answers which keys were seen.
template <std::size_t N, class OnMember>
[[nodiscard]] Result<std::array<bool, N>> read_members(const json::Value& object, const std::array<std::string_view, N>& keys,
                                                       std::string_view record, OnMember&& on_member) {
    if (!object.is_object())
        return tessalo::fail(tessalo::cat("invalid type: ", json::found_text(object), ", expected struct ", record));
    std::array<bool, N> seen{};
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::string_view key = it.key();
        if (auto original = json::repeated_key_name(key))
            return tessalo::fail(tessalo::cat("duplicate field `", *original, "`"));
        auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) return tessalo::fail(tessalo::cat("unknown field `", key, "`"));
        auto index = static_cast<std::size_t>(found - keys.begin());
        if (seen[index]) return tessalo::fail(tessalo::cat("duplicate field `", key, "`"));
        seen[index] = true;
        if (auto r = on_member(index, it.value()); !r) return std::unexpected(std::move(r.error()));
    }
    return seen;
}

}  // namespace assistant_update::detail
