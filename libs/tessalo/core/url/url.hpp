#pragma once
// A small absolute-URL reader: enough to check and rebuild the service and relay
// addresses the manager is given (scheme, user information, host, port, path, query,
// fragment). Scheme and host of the special schemes are lower-cased; the default port of
// a special scheme is dropped; an empty path of a special scheme reads as "/".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace url {

struct Url {
    std::string scheme;                 ///< lower case, without ':'
    std::string username;               ///< empty when none
    std::optional<std::string> password;
    std::optional<std::string> host;    ///< none for URLs without an authority
    std::optional<std::uint16_t> port;  ///< none for the scheme's default port
    std::string path;
    std::optional<std::string> query;    ///< without '?'
    std::optional<std::string> fragment; ///< without '#'
};

/// Parses an absolute URL; relative references and malformed authorities fail.
[[nodiscard]] tessalo::Result<Url> parse(std::string_view text);

/// `text` with every "%XX" (two hexadecimal digits) replaced by its byte; a "%" not followed
/// by two hexadecimal digits is kept as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

/// The default port of a special scheme (http 80, https 443, ws 80, wss 443, ftp 21).
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

/// True when `text` is an address an HTTP client (Codex among them) can be pointed at: it
/// starts with "http://" or "https://" (any letter case), names a host and reads with
/// `parse`, and holds no white space or control character anywhere (callers trim first).
/// The lenient forms `parse` takes ("http:host", surrounding blanks) do not count.
[[nodiscard]] bool is_http_url_with_host(std::string_view text);

}  // namespace url
