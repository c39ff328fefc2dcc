#include "tessalo/data/sessions/markdown/markdown.hpp"

#include <ctime>

#include "tessalo/core/utf8/utf8.hpp"

namespace sessions::markdown {

namespace {

/// Parses `n` decimal digits of `s` starting at `at`.
bool parse_digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (s.size() < at + n) return false;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && is_leap(y)) ? 29 : days[m - 1];
}

/// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(int y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::optional<std::string> format_timestamp(std::string_view input) {
    std::string text(utf8::trim(input));
    if (text.ends_with('Z')) text = text.substr(0, text.size() - 1) + "+00:00";
    const std::string_view s = text;
    int year, month, day, hour, minute, second;
    if (!parse_digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !parse_digits(s, 5, 2, month) ||
        s[7] != '-' || !parse_digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        !parse_digits(s, 11, 2, hour) || s[13] != ':' || !parse_digits(s, 14, 2, minute) || s[16] != ':' ||
        !parse_digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        const std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return std::nullopt;
    }
    long offset = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        if (!parse_digits(s, i + 1, 2, oh) || s.size() < i + 6 || s[i + 3] != ':' || !parse_digits(s, i + 4, 2, om) ||
            oh > 23 || om > 59) {
            return std::nullopt;
        }
        offset = (s[i] == '-' ? -1L : 1L) * (oh * 3600L + om * 60L);
        i += 6;
    } else {
        return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    const bool leap_second = second == 60;
    const long long epoch = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400LL +
                            hour * 3600LL + minute * 60LL + (leap_second ? 59 : second) - offset;
    const auto t = static_cast<std::time_t>(epoch);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return std::nullopt;
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    if (n == 0) return std::nullopt;
    std::string out(buf, n);
    if (leap_second) out.replace(out.size() - 2, 2, "60");
    return out;
}

}  // namespace sessions::markdown
