#include "tessalo/core/json/decimal.hpp"

#include <charconv>
#include <cmath>

namespace json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// The decimal exponent of the number's first non-zero digit ("123" -> 2, "0.05e3" -> 1),
/// saturated far beyond any double; none for a number whose digits are all zeros.
bool leading_exponent(std::string_view body, long long& out) {
    constexpr long long k_saturate = 1'000'000'000'000LL;
    std::size_t i = 0;
    bool found = false;
    long long position = 0;
    long long int_digits = 0;
    for (; i < body.size() && is_digit(body[i]); ++i) {
        if (!found && body[i] != '0') {
            found = true;
            position = int_digits;
        }
        if (int_digits < k_saturate) ++int_digits;
    }
    if (found) position = int_digits - 1 - position;
    if (i < body.size() && body[i] == '.') {
        long long k = 0;
        for (++i; i < body.size() && is_digit(body[i]); ++i) {
            if (!found && body[i] != '0') {
                found = true;
                position = -(k + 1);
            }
            if (k < k_saturate) ++k;
        }
    }
    if (!found) return false;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) negative = body[i++] == '-';
        for (; i < body.size() && is_digit(body[i]); ++i)
            if (exponent < k_saturate) exponent = exponent * 10 + (body[i] - '0');
        if (negative) exponent = -exponent;
    }
    out = position + exponent;
    return true;
}

}  // namespace

DecimalRead read_decimal(std::string_view token, double& out) {
    bool negative = false;
    std::string_view body = token;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) return DecimalRead::Malformed;
    double x = 0;
    // from_chars never looks at the locale (LC_NUMERIC may use a comma).
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), x);
    if (p != body.data() + body.size()) return DecimalRead::Malformed;
    if (ec == std::errc::result_out_of_range) {
        // from_chars does not say which way: a number whose first digit stands below the
        // units is too small, any other too large.
        long long e = 0;
        if (leading_exponent(body, e) && e >= 0) return DecimalRead::OutOfRange;
        x = 0.0;
    } else if (ec != std::errc()) {
        return DecimalRead::Malformed;
    }
    if (!std::isfinite(x)) return DecimalRead::OutOfRange;
    out = negative ? -x : x;
    return DecimalRead::Ok;
}

}  // namespace json
