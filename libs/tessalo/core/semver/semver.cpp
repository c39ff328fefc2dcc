#include "tessalo/core/semver/semver.hpp"

#include <algorithm>
#include <charconv>

#include "tessalo/base/cat.hpp"

namespace semver {
namespace {

using tessalo::cat;
using tessalo::fail;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

tessalo::Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
    if (s.empty()) return fail(cat("empty string, expected a semver version (", what, ")"));
    if (!all_digits(s)) return fail(cat("unexpected character in ", what, " version number"));
    if (s.size() > 1 && s[0] == '0') return fail(cat("invalid leading zero in ", what, " version number"));
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || ptr != s.data() + s.size()) return fail(cat("value of ", what, " version number exceeds u64::MAX"));
    return value;
}

tessalo::Result<std::vector<std::string>> parse_idents(std::string_view s, bool pre) {
    std::vector<std::string> out;
    const char* what = pre ? "pre-release" : "build metadata";
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return fail(cat("empty identifier segment in ", what));
        if (!std::all_of(id.begin(), id.end(), is_ident_char)) return fail(cat("unexpected character in ", what, " identifier"));
        if (pre && all_digits(id) && id.size() > 1 && id[0] == '0') return fail("invalid leading zero in pre-release identifier");
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += '.';
        out += id;
    }
    return out;
}

}  // namespace

std::string Version::to_string() const {
    std::string out = cat(major, '.', minor, '.', patch);
    if (!pre.empty()) out += cat('-', join(pre));
    if (!build.empty()) out += cat('+', join(build));
    return out;
}

tessalo::Result<Version> parse(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    Version v;
    std::string_view core = text;
    std::string_view build_text, pre_text;
    bool has_build = false, has_pre = false;
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        build_text = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        pre_text = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    std::string_view parts[3];
    std::size_t count = 0, start = 0;
    while (count < 3) {
        std::size_t dot = core.find('.', start);
        if (dot == std::string_view::npos) {
            parts[count++] = core.substr(start);
            start = core.size() + 1;
            break;
        }
        parts[count++] = core.substr(start, dot - start);
        start = dot + 1;
    }
    if (count < 3) return fail("unexpected end of input while parsing version number");
    if (start <= core.size()) return fail("unexpected character '.' after patch version number");
    v.major = TESSALO_TRY(parse_number(parts[0], "major"));
    v.minor = TESSALO_TRY(parse_number(parts[1], "minor"));
    v.patch = TESSALO_TRY(parse_number(parts[2], "patch"));
    if (has_pre) v.pre = TESSALO_TRY(parse_idents(pre_text, true));
    if (has_build) v.build = TESSALO_TRY(parse_idents(build_text, false));
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() || b.pre.empty()) {
        if (a.pre.empty() && b.pre.empty()) return std::strong_ordering::equal;
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto& x = a.pre[i];
        const auto& y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            if (x.size() != y.size()) return x.size() <=> y.size();
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    return a.pre.size() <=> b.pre.size();
}

}  // namespace semver
