#pragma once
// The SSH end of a Zed remote project and the "ssh://" URL Zed is given.
//
// Every routine of the Zed remote projects (the open command, the current-thread request,
// the registry and the project list) turns loosely typed JSON into an `SshTarget` and a URL
// through the functions here, so one host text is accepted or refused in the same words
// everywhere. Everything here is a pure function of its inputs.
//
// Errors are `tessalo::Error` values whose messages are fixed English sentences; they reach
// the user unchanged as the message of a failed answer.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace zed_remote {

/// An SSH destination: user, host and an optional port.
struct SshTarget {
    std::string user;
    std::string host;
    std::optional<std::uint16_t> port;
};

template <class T>
using ZedResult = tessalo::Result<T>;

/// The fixed sentences of this module.
inline constexpr std::string_view NO_HOST = "Cannot determine remote SSH host for this file";
inline constexpr std::string_view INVALID_HOST = "Invalid SSH host";
inline constexpr std::string_view INVALID_USER = "Invalid SSH user";
inline constexpr std::string_view INVALID_PORT = "Invalid SSH port";
inline constexpr std::string_view PATH_REQUIRED = "Remote path is required";
inline constexpr std::string_view PATH_NOT_ABSOLUTE = "Remote path must be absolute";
inline constexpr std::string_view HOST_ID_REQUIRED = "Remote host id is required";
inline constexpr std::string_view HOST_ID_UNRESOLVED = "Cannot resolve remote SSH host for this file";
/// The outer texts of a read, parse, write or launch failure; the cause stays below them.
inline constexpr std::string_view READ_STATE_FAILED = "Cannot read Codex remote connection state";
inline constexpr std::string_view PARSE_STATE_FAILED = "Cannot parse Codex remote connection state";
inline constexpr std::string_view READ_REGISTRY_FAILED = "Cannot read Tessalo Zed remote project registry";
inline constexpr std::string_view PARSE_REGISTRY_FAILED = "Cannot parse Tessalo Zed remote project registry";
inline constexpr std::string_view WRITE_REGISTRY_FAILED = "Cannot write Tessalo Zed remote project registry";
/// Followed by the system error's own text.
inline constexpr std::string_view LAUNCH_FAILED = "Failed to launch Zed: ";

/// How loosely typed JSON is read as text: a string trimmed of Unicode white space, a
/// number as its JSON text (22 gives "22"), anything else (absent, null, boolean, array,
/// object) the empty text.
[[nodiscard]] std::string string_value(const json::Value* value);
/// `string_value` of `object[key]`; a value that is not an object has no keys.
[[nodiscard]] std::string string_value(const json::Value& object, std::string_view key);
/// The first non-empty `string_value` of `keys` in `object`, or the empty text.
[[nodiscard]] std::string first_string_value(const json::Value& object, std::initializer_list<std::string_view> keys);
/// The member `key` of `object`, or null when `object` is not an object or lacks it.
[[nodiscard]] const json::Value* member(const json::Value& object, std::string_view key);

/// Port text: empty gives none; anything but ASCII digits, 0 or above 65535 is "Invalid SSH
/// port". The text is not trimmed.
[[nodiscard]] ZedResult<std::optional<std::uint16_t>> parse_port_str(std::string_view text);
/// A port given as a JSON value: a string (trimmed; blank is none), null (none) or a whole
/// number from 1 to 65535; anything else is "Invalid SSH port".
[[nodiscard]] ZedResult<std::optional<std::uint16_t>> parse_port_value(const json::Value& value);

struct SshAuthority {
    std::string user;
    std::string host;
    std::optional<std::uint16_t> port;
};
/// Splits "[user@]host[:port]": the user is what precedes the last "@"; a bracketed host
/// keeps its brackets; an unbracketed host is split only at a single ":" followed by digits.
[[nodiscard]] ZedResult<SshAuthority> split_ssh_authority(std::string_view text);

/// The host trimmed, or an error: empty, control or white-space characters, "#", "/",
/// "?" or "@", brackets that do not enclose exactly one IPv6 address, or a leading "-"
/// (ssh would read such a host as an option).
[[nodiscard]] ZedResult<std::string> validate_ssh_host(std::string_view text);

/// The target of a payload's "ssh" object (keys host/hostname/hostName, user/username, port).
[[nodiscard]] ZedResult<SshTarget> target_from_payload(const json::Value& payload);
/// The target of one entry of Codex's "codex-managed-remote-connections".
[[nodiscard]] ZedResult<SshTarget> target_from_managed_remote_connection(const json::Value& connection);
/// The target of the managed connection whose "hostId" is `host_id` in Codex's desktop state.
[[nodiscard]] ZedResult<SshTarget> resolve_ssh_target_from_global_state(const json::Value& state,
                                                                        std::string_view host_id);

/// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
[[nodiscard]] std::string percent_encode_segment(std::string_view text);
/// An absolute remote path with each "/"-separated piece percent-encoded.
[[nodiscard]] ZedResult<std::string> encode_remote_path(std::string_view path);
/// "ssh://[user@]host[:port]/path", e.g. ssh://dev@[::1]:2222/srv/my%20app.
[[nodiscard]] ZedResult<std::string> build_zed_remote_url(const SshTarget& target, std::string_view path);

/// The JSON form of a target: {"user", "host", "port" (number or null)}.
[[nodiscard]] json::Value target_to_json(const SshTarget& target);
/// Reads the JSON form back ("user" and "host" strings required, "port" absent, null or a
/// whole number 0..65535; also the three values as an array).
[[nodiscard]] tessalo::Result<SshTarget> read_ssh_target(const json::Value& value);

}  // namespace zed_remote
