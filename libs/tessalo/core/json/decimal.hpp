#pragma once
// Reading a decimal floating-point number, shared by the JSON and the TOML readers.

#include <cstdint>
#include <string_view>

namespace json {

enum class DecimalRead : std::uint8_t { Ok, Malformed, OutOfRange };

/// Reads `token` (an optional sign, digits, an optional fraction and an optional exponent;
/// the caller has checked the format's own grammar) into `out`, whatever the locale. Whether
/// a number is too small or too large for a double is judged by its value, not by the sign
/// of its exponent: one too small is a zero of its sign, one too large is `OutOfRange`.
[[nodiscard]] DecimalRead read_decimal(std::string_view token, double& out);

}  // namespace json
