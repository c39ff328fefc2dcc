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

void DecimalRangeCheck::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '-' || c == '+') {
            // A sign opens the number or, after the "e", its exponent.
            if (m_part == Part::exponent) {
                m_exponent_negative = c == '-';
            } else {
                m_negative = c == '-';
            }
        } else if (c == '.') {
            m_part = Part::fraction;
        } else if (c == 'e' || c == 'E') {
            m_part = Part::exponent;
        } else if (is_digit(c)) {
            if (m_part == Part::exponent) {
                if (m_exponent < SATURATE) m_exponent = m_exponent * 10 + (c - '0');
                continue;
            }
            const bool significant = !m_digits.empty() || c != '0';
            if (!significant) {
                if (m_part == Part::fraction && m_zeros < SATURATE) ++m_zeros;
                continue;
            }
            if (m_part == Part::integer && m_int_digits < SATURATE) ++m_int_digits;
            if (m_digits.size() < KEPT_DIGITS) {
                m_digits.push_back(c);
            } else if (c != '0') {
                m_more = true;
            }
        }
    }
}

bool DecimalRangeCheck::out_of_range() const {
    if (m_digits.empty()) return false;  // a zero of either sign
    // The same value written short: "0.<kept digits>[1]e<E>", where a last "1" stands for
    // any non-zero digits left out (it keeps the value strictly between the kept digits'
    // and the next step up, which is all that rounding at the threshold can see).
    const long long leading = m_int_digits > 0 ? m_int_digits : -m_zeros;
    const long long exponent = leading + (m_exponent_negative ? -m_exponent : m_exponent);
    std::string token = m_negative ? "-0." : "0.";
    token += m_digits;
    if (m_more) token += '1';
    token += 'e';
    token += std::to_string(exponent);
    double ignored = 0;
    return read_decimal(token, ignored) == DecimalRead::OutOfRange;
}

}  // namespace json
