#include "tessalo/core/url/url.hpp"

#include <algorithm>
#include <cctype>

#include "tessalo/core/utf8/utf8.hpp"

namespace url {
namespace {

using tessalo::fail;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

bool is_control_or_space(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

tessalo::Result<Url> parse(std::string_view text) {
    // Leading and trailing C0 controls and spaces are not part of a URL.
    while (!text.empty() && is_control_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_control_or_space(text.back())) text.remove_suffix(1);
    if (text.empty()) return fail("relative URL without a base");

    Url out;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return fail("relative URL without a base");
    for (std::size_t i = 0; i < colon; ++i) {
        char c = text[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return fail("relative URL without a base");
        out.scheme.push_back(lower(c));
    }
    std::string_view rest = text.substr(colon + 1);
    // Tabs and line breaks inside a URL are dropped by every browser; refuse them instead.
    if (std::any_of(rest.begin(), rest.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }))
        return fail("invalid URL character");

    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        out.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        out.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }

    const bool special = is_special(out.scheme);
    bool has_authority = rest.starts_with("//");
    if (special && !has_authority) {
        // "http:host/path" and "http:/host/path" read as "http://host/path".
        std::size_t skip = 0;
        while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
        rest = rest.substr(skip);
        has_authority = true;
    } else if (has_authority) {
        rest = rest.substr(2);
        if (special) {
            while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
        }
    }

    if (has_authority) {
        std::size_t end = rest.find_first_of(special ? "/\\" : "/");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view info = authority.substr(0, at);
            authority = authority.substr(at + 1);
            if (auto c = info.find(':'); c != std::string_view::npos) {
                out.username = std::string(info.substr(0, c));
                out.password = std::string(info.substr(c + 1));
                if (out.password->empty()) out.password.reset();
            } else {
                out.username = std::string(info);
            }
        }
        std::string_view host = authority;
        std::string_view port_text;
        bool has_port = false;
        if (host.starts_with('[')) {
            auto close = host.find(']');
            if (close == std::string_view::npos) return fail("invalid IPv6 address");
            std::string_view after = host.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return fail("invalid IPv6 address");
                port_text = after.substr(1);
                has_port = true;
            }
            host = host.substr(0, close + 1);
        } else if (auto c = host.rfind(':'); c != std::string_view::npos) {
            port_text = host.substr(c + 1);
            host = host.substr(0, c);
            has_port = true;
        }
        if (host.empty()) {
            if (special && out.scheme != "file") return fail("empty host");
            if (!out.username.empty() || out.password || (has_port && !port_text.empty()))
                return fail("empty host");
        }
        for (char c : host) {
            if (is_control_or_space(c) || c == '<' || c == '>' || c == '^' || c == '|' || (c == '%' && special))
                return fail("invalid domain character");
        }
        std::string h(host);
        if (special) std::transform(h.begin(), h.end(), h.begin(), lower);
        out.host = std::move(h);
        if (has_port && !port_text.empty()) {
            std::uint32_t port = 0;
            for (char c : port_text) {
                if (c < '0' || c > '9') return fail("invalid port number");
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                if (port > 65535) return fail("invalid port number");
            }
            if (default_port(out.scheme) != static_cast<std::uint16_t>(port))
                out.port = static_cast<std::uint16_t>(port);
        }
    }

    std::string path(rest);
    if (special) std::replace(path.begin(), path.end(), '\\', '/');
    if (special && path.empty()) path = "/";
    out.path = std::move(path);
    return out;
}

bool is_http_url_with_host(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode_one(text.substr(i));
        if (!d) return false;
        if (d->cp < 0x20 || (d->cp >= 0x7F && d->cp <= 0x9F) || utf8::is_white_space(d->cp)) return false;
        i += d->len;
    }
    std::string head;
    for (char c : text.substr(0, 8)) head.push_back(lower(c));
    if (!head.starts_with("http://") && !head.starts_with("https://")) return false;
    auto parsed = parse(text);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->host && !parsed->host->empty();
}

}  // namespace url
