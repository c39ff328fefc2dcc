#pragma once
// Reading a decimal floating-point number, shared by the JSON and the TOML readers.

#include <cstdint>
#include <string>
#include <string_view>

namespace json {

enum class DecimalRead : std::uint8_t { Ok, Malformed, OutOfRange };

/// Reads `token` (an optional sign, digits, an optional fraction and an optional exponent;
/// the caller has checked the format's own grammar) into `out`, whatever the locale. Whether
/// a number is too small or too large for a double is judged by its value, not by the sign
/// of its exponent: one too small is a zero of its sign, one too large is `OutOfRange`.
[[nodiscard]] DecimalRead read_decimal(std::string_view token, double& out);

/// `read_decimal`'s verdict on size for a number read in pieces, for readers that never hold
/// a whole text: `feed` takes the token's bytes in order (a JSON number, checked against the
/// format's grammar by the caller), split anywhere. Only a bounded summary is kept (the sign,
/// the first significant digits, whether a non-zero digit follows them, and the decimal
/// exponent of the first one), which decides overflow exactly as the whole token would:
/// a double's overflow threshold has far fewer significant digits than are kept.
class DecimalRangeCheck {
public:
    void feed(std::string_view bytes);
    /// True when the token fed so far is too large for a double (`DecimalRead::OutOfRange`).
    [[nodiscard]] bool out_of_range() const;

private:
    enum class Part : std::uint8_t { integer, fraction, exponent };
    static constexpr std::size_t KEPT_DIGITS = 800;
    static constexpr long long SATURATE = 1'000'000'000'000LL;

    Part m_part = Part::integer;
    bool m_negative = false;
    std::string m_digits;         ///< significant digits, the first non-zero one first
    bool m_more = false;          ///< a non-zero digit after the kept ones
    long long m_int_digits = 0;   ///< integer digits from the first significant one on
    long long m_zeros = 0;        ///< fraction zeros before the first significant digit
    bool m_exponent_negative = false;
    long long m_exponent = 0;
};

}  // namespace json
