// The error sanitiser: what remains of an error text may leave the machine.

#include <array>

#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace diagnostic_upload {

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

enum class ValueKind : std::uint8_t {
    plain,          // one value word
    authorization,  // an "Bearer"/"Basic" scheme word takes the credential after it along
    cookie,         // "name=value; name2=value2" pairs are taken together
};

struct Marker {
    std::string_view text;
    ValueKind kind;
};

// Markers run in this order, each pass on the output of the one before.
constexpr std::array kMarkers = {
    Marker{"Bearer ", ValueKind::plain},
    Marker{"token=", ValueKind::plain},
    Marker{"api_key=", ValueKind::plain},
    Marker{"apikey=", ValueKind::plain},
    Marker{"signature=", ValueKind::plain},
    Marker{"sig=", ValueKind::plain},
    Marker{"authorization:", ValueKind::authorization},
    Marker{"authorization=", ValueKind::authorization},
    Marker{"api-key:", ValueKind::plain},
    Marker{"api_key:", ValueKind::plain},
    Marker{"token:", ValueKind::plain},
    Marker{"\"authorization\":", ValueKind::authorization},
    Marker{"\"api_key\":", ValueKind::plain},
    Marker{"\"apikey\":", ValueKind::plain},
    Marker{"\"token\":", ValueKind::plain},
    Marker{"'authorization':", ValueKind::authorization},
    Marker{"'api_key':", ValueKind::plain},
    Marker{"'token':", ValueKind::plain},
    // Passwords, secrets and cookies never leave the machine either.
    Marker{"password=", ValueKind::plain},
    Marker{"password:", ValueKind::plain},
    Marker{"passwd=", ValueKind::plain},
    Marker{"passwd:", ValueKind::plain},
    Marker{"secret=", ValueKind::plain},
    Marker{"secret:", ValueKind::plain},
    Marker{"\"password\":", ValueKind::plain},
    Marker{"\"secret\":", ValueKind::plain},
    Marker{"'password':", ValueKind::plain},
    Marker{"'secret':", ValueKind::plain},
    Marker{"cookie:", ValueKind::cookie},
    Marker{"cookie=", ValueKind::cookie},
    Marker{"\"cookie\":", ValueKind::cookie},
    Marker{"'cookie':", ValueKind::cookie},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::size_t ifind(std::string_view hay, std::string_view needle) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (iequals(hay.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

/// Length of the white-space character at the start of `text`, or 0.
std::size_t space_at(std::string_view text) {
    auto d = utf8::decode_one(text);
    return d && utf8::is_white_space(d->cp) ? d->len : 0;
}

bool is_separator(char c) { return c == '"' || c == '&' || c == '\'' || c == ',' || c == ';'; }

/// Length of the unquoted word at the start of `text`: up to white space or a separator.
std::size_t word_len(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_separator(text[i]) || space_at(text.substr(i)) > 0) break;
        auto d = utf8::decode_one(text.substr(i));
        i += d ? d->len : 1;
    }
    return i;
}

std::size_t skip_spaces(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        auto n = space_at(text.substr(i));
        if (n == 0) break;
        i += n;
    }
    return i;
}

/// Length of the value at the start of `v` (white space already dropped).
std::size_t value_len(std::string_view v, ValueKind kind) {
    if (v.empty()) return 0;
    if (v[0] == '"' || v[0] == '\'') {
        const char quote = v[0];
        for (std::size_t i = 1; i < v.size(); ++i) {
            if (v[i] == '\\') {
                ++i;
                continue;
            }
            if (v[i] == quote) return i + 1;
        }
        return v.size();
    }
    std::size_t len = word_len(v);
    if (kind == ValueKind::authorization &&
        (iequals(v.substr(0, len), "bearer") || iequals(v.substr(0, len), "basic"))) {
        std::size_t after = skip_spaces(v, len);
        return after + word_len(v.substr(after));
    }
    if (kind == ValueKind::cookie) {
        // Further "; name=value" pairs of the same header belong to the value.
        for (;;) {
            if (len >= v.size() || v[len] != ';') break;
            std::size_t next = skip_spaces(v, len + 1);
            std::size_t w = word_len(v.substr(next));
            if (v.substr(next, w).find('=') == std::string_view::npos) break;
            len = next + w;
        }
    }
    return len;
}

std::string marker_pass(std::string_view input, const Marker& marker) {
    std::string out;
    std::string_view rest = input;
    for (;;) {
        auto at = ifind(rest, marker.text);
        if (at == std::string_view::npos) {
            out += rest;
            return out;
        }
        out += rest.substr(0, at);
        out += kRedacted;
        std::string_view v = utf8::trim_start(rest.substr(at + marker.text.size()));
        rest = v.substr(value_len(v, marker.kind));
    }
}

/// Splits at runs of white space.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        i = skip_spaces(text, i);
        if (i >= text.size()) break;
        std::size_t start = i;
        while (i < text.size() && space_at(text.substr(i)) == 0) {
            auto d = utf8::decode_one(text.substr(i));
            i += d ? d->len : 1;
        }
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view path_or_key_word(std::string_view word) {
    std::size_t skip = 0;
    while (skip < word.size() && (word[skip] == '"' || word[skip] == '\'' || word[skip] == '(' || word[skip] == '['))
        ++skip;
    std::string_view w = word.substr(skip);
    if (w.empty()) return word;
    if (w.size() >= 3 && is_ascii_letter(w[0]) && w[1] == ':' && (w[2] == '/' || w[2] == '\\')) return "[LOCAL_PATH]";
    if (w[0] == '/') return "[LOCAL_PATH]";
    if (w.size() >= 3 && (w.starts_with("sk-") || w.starts_with("sk_"))) return kRedacted;
    return word;
}

/// The word with the user information of every URL in it replaced.
std::string without_url_credentials(std::string_view word) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        auto scheme_end = word.find("://", pos);
        if (scheme_end == std::string_view::npos) break;
        std::size_t auth_start = scheme_end + 3;
        std::size_t auth_end = word.find_first_of("/?#", auth_start);
        if (auth_end == std::string_view::npos) auth_end = word.size();
        auto at = word.substr(auth_start, auth_end - auth_start).rfind('@');
        out += word.substr(pos, auth_start - pos);
        if (at != std::string_view::npos) {
            out += kRedacted;
            pos = auth_start + at;  // keeps the '@' and the host
        } else {
            pos = auth_start;
        }
    }
    out += word.substr(pos);
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

}  // namespace

std::string sanitize_error(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    for (const auto& marker : kMarkers) s = marker_pass(s, marker);

    std::vector<std::string> parts;
    for (auto w : words(s)) parts.emplace_back(path_or_key_word(w));
    s = join(parts);

    parts.clear();
    for (auto w : words(s)) {
        if ((w.starts_with("http://") || w.starts_with("https://")) && w.find('?') != std::string_view::npos)
            parts.emplace_back("[URL]");
        else
            parts.push_back(without_url_credentials(w));
    }
    s = join(parts);

    parts.clear();
    for (auto w : words(s)) parts.emplace_back(w);
    s = join(parts);
    return std::string(utf8::cut(s, SUMMARY_MAX_CHARS));
}

}  // namespace diagnostic_upload
