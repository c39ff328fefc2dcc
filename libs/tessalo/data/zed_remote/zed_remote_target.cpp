#include "tessalo/data/zed_remote/zed_remote_target.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace zed_remote {

namespace {

std::unexpected<tessalo::Error> fail(std::string_view sentence) { return tessalo::fail(std::string(sentence)); }

bool all_ascii_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool has_white_space(std::string_view text) {
    while (!text.empty()) {
        auto d = utf8::decode_one(text);
        if (!d) {
            text.remove_prefix(1);
            continue;
        }
        if (utf8::is_white_space(d->cp)) return true;
        text.remove_prefix(d->len);
    }
    return false;
}

bool is_ipv6_text(std::string_view text) {
    if (text.empty()) return false;
    unsigned char buf[16];
    return ::inet_pton(AF_INET6, std::string(text).c_str(), buf) == 1;
}

/// A port key that is present and neither null nor a blank string.
bool port_given(const json::Value* value) {
    if (value == nullptr || value->is_null()) return false;
    if (value->is_string()) return !utf8::is_blank(value->get_ref<const std::string&>());
    return true;
}

}  // namespace

// ---- loose JSON -------------------------------------------------------------------------

const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::string string_value(const json::Value* value) {
    if (value == nullptr) return {};
    if (value->is_string()) return std::string(utf8::trim(value->get_ref<const std::string&>()));
    if (value->is_number()) return json::write_compact(*value);
    return {};
}

std::string string_value(const json::Value& object, std::string_view key) { return string_value(member(object, key)); }

std::string first_string_value(const json::Value& object, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        auto text = string_value(object, key);
        if (!text.empty()) return text;
    }
    return {};
}

// ---- ports and authorities --------------------------------------------------------------

ZedResult<std::optional<std::uint16_t>> parse_port_str(std::string_view text) {
    if (text.empty()) return std::optional<std::uint16_t>();
    if (!all_ascii_digits(text)) return fail(INVALID_PORT);
    std::uint32_t n = 0;
    for (char c : text) {
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        if (n > 65535) return fail(INVALID_PORT);
    }
    if (n == 0) return fail(INVALID_PORT);
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(n));
}

ZedResult<std::optional<std::uint16_t>> parse_port_value(const json::Value& value) {
    if (value.is_string()) {
        auto text = utf8::trim(value.get_ref<const std::string&>());
        if (text.empty()) return std::optional<std::uint16_t>();
        return parse_port_str(text);
    }
    if (value.is_null()) return std::optional<std::uint16_t>();
    if (value.is_number_unsigned() || value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto n = value.get<std::uint64_t>();
            if (n >= 1 && n <= 65535) return std::optional<std::uint16_t>(static_cast<std::uint16_t>(n));
        } else {
            auto n = value.get<std::int64_t>();
            if (n >= 1 && n <= 65535) return std::optional<std::uint16_t>(static_cast<std::uint16_t>(n));
        }
    }
    return fail(INVALID_PORT);
}

ZedResult<SshAuthority> split_ssh_authority(std::string_view text) {
    SshAuthority out;
    text = utf8::trim(text);
    if (text.empty()) return out;
    std::string_view rest = text;
    if (auto at = text.rfind('@'); at != std::string_view::npos) {
        out.user = std::string(utf8::trim(text.substr(0, at)));
        rest = text.substr(at + 1);
    }
    if (rest.empty()) return out;
    if (rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos) {
            out.host = std::string(utf8::trim(rest));
            return out;
        }
        out.host = std::string(utf8::trim(rest.substr(0, close + 1)));
        auto after = rest.substr(close + 1);
        if (!after.empty() && after.front() == ':') {
            auto port = parse_port_str(after.substr(1));
            if (!port) return std::unexpected(port.error());
            out.port = *port;
        }
        return out;
    }
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && rest.find(':', colon + 1) == std::string_view::npos) {
        auto digits = rest.substr(colon + 1);
        if (!digits.empty() && all_ascii_digits(digits)) {
            auto port = parse_port_str(digits);
            if (!port) return std::unexpected(port.error());
            out.host = std::string(utf8::trim(rest.substr(0, colon)));
            out.port = *port;
            return out;
        }
    }
    out.host = std::string(utf8::trim(rest));
    return out;
}

ZedResult<std::string> validate_ssh_host(std::string_view text) {
    text = utf8::trim(text);
    if (text.empty()) return fail(NO_HOST);
    if (utf8::has_control_char(text) || has_white_space(text) ||
        text.find_first_of("#/?@") != std::string_view::npos)
        return fail(INVALID_HOST);
    // ssh reads an argument that begins with "-" as an option, never as a host.
    if (text.front() == '-') return fail(INVALID_HOST);
    if (text.front() == '[') {
        if (text.size() < 2 || text.back() != ']' || !is_ipv6_text(text.substr(1, text.size() - 2)))
            return fail(INVALID_HOST);
    } else if (text.back() == ']' || text.find_first_of("[]") != std::string_view::npos) {
        return fail(INVALID_HOST);
    }
    return std::string(text);
}

// ---- targets ----------------------------------------------------------------------------

ZedResult<SshTarget> target_from_payload(const json::Value& payload) {
    static const json::Value none = json::Value::object();
    const json::Value* ssh = member(payload, "ssh");
    const json::Value& object = (ssh != nullptr && ssh->is_object()) ? *ssh : none;

    const std::string host_text = first_string_value(object, {"host", "hostname", "hostName"});
    auto authority = split_ssh_authority(host_text);
    if (!authority) return std::unexpected(authority.error());
    SshTarget target;
    target.user = first_string_value(object, {"user", "username"});
    if (target.user.empty()) target.user = authority->user;
    auto host = validate_ssh_host(authority->host);
    if (!host) return std::unexpected(host.error());
    target.host = std::move(*host);
    if (const json::Value* port = member(object, "port"); port_given(port)) {
        auto parsed = parse_port_value(*port);
        if (!parsed) return std::unexpected(parsed.error());
        target.port = *parsed;
    } else {
        target.port = authority->port;
    }
    return target;
}

ZedResult<SshTarget> target_from_managed_remote_connection(const json::Value& connection) {
    const std::string host_text = first_string_value(connection, {"sshHost", "hostname"});
    const std::string alias = first_string_value(connection, {"sshAlias", "alias"});
    auto authority = split_ssh_authority(host_text);
    if (!authority) return std::unexpected(authority.error());
    const std::string host = authority->host.empty() ? alias : authority->host;
    SshTarget target;
    target.user = first_string_value(connection, {"sshUser", "user"});
    if (target.user.empty()) target.user = authority->user;
    if (const json::Value* port = member(connection, "sshPort"); port_given(port)) {
        auto parsed = parse_port_value(*port);
        if (!parsed) return std::unexpected(parsed.error());
        target.port = *parsed;
    } else {
        target.port = authority->port;
    }
    auto valid = validate_ssh_host(host);
    if (!valid) return std::unexpected(valid.error());
    target.host = std::move(*valid);
    return target;
}

ZedResult<SshTarget> resolve_ssh_target_from_global_state(const json::Value& state, std::string_view host_id) {
    if (host_id.empty()) return fail(HOST_ID_REQUIRED);
    const json::Value* connections = member(state, "codex-managed-remote-connections");
    if (connections != nullptr && connections->is_array()) {
        for (const auto& connection : *connections) {
            if (!connection.is_object()) continue;
            if (string_value(connection, "hostId") == host_id) return target_from_managed_remote_connection(connection);
        }
    }
    return fail(HOST_ID_UNRESOLVED);
}

// ---- URL --------------------------------------------------------------------------------

std::string percent_encode_segment(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

ZedResult<std::string> encode_remote_path(std::string_view path) {
    if (path.empty()) return fail(PATH_REQUIRED);
    if (path.front() != '/') return fail(PATH_NOT_ABSOLUTE);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        out += percent_encode_segment(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        out.push_back('/');
        start = slash + 1;
    }
    return out;
}

ZedResult<std::string> build_zed_remote_url(const SshTarget& target, std::string_view path) {
    auto host = validate_ssh_host(target.host);
    if (!host) return std::unexpected(host.error());
    if (target.port && *target.port == 0) return fail(INVALID_PORT);
    std::string out = "ssh://";
    if (auto user = utf8::trim(target.user); !user.empty()) {
        // Zed hands the user to ssh as "user@host"; one beginning with "-" would be read as
        // an option there, like a host would.
        if (user.front() == '-') return fail(INVALID_USER);
        out += percent_encode_segment(user);
        out.push_back('@');
    }
    out += *host;
    if (target.port) out += tessalo::cat(':', static_cast<unsigned>(*target.port));
    auto encoded = encode_remote_path(path);
    if (!encoded) return std::unexpected(encoded.error());
    out += *encoded;
    return out;
}

// ---- JSON form --------------------------------------------------------------------------

json::Value target_to_json(const SshTarget& target) {
    json::Value o = json::Value::object();
    o["user"] = target.user;
    o["host"] = target.host;
    o["port"] = target.port ? json::Value(*target.port) : json::Value(nullptr);
    return o;
}

tessalo::Result<SshTarget> read_ssh_target(const json::Value& value) {
    static const json::RecordReader<SshTarget> reader(
        "SshTarget", json::request_rules,
        {
            json::required("user", &SshTarget::user),
            json::required("host", &SshTarget::host),
            json::field("port", &SshTarget::port,
                        [](const json::Value& v) -> tessalo::Result<std::optional<std::uint16_t>> {
                            if (v.is_null()) return std::optional<std::uint16_t>();
                            auto n = json::read_unsigned(v, 65535, "u16");
                            if (!n) return std::unexpected(n.error());
                            return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*n));
                        }),
        });
    return reader.read(value);
}

}  // namespace zed_remote
