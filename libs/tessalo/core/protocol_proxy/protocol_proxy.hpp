#pragma once
// The local protocol proxy that aggregate relays and chat-completions profiles point Codex
// at. The runtime companion serves it on the loopback address; this system only writes its
// address into config.toml and never starts, checks or waits for it.

#include <cstdint>
#include <string>
#include <string_view>

namespace protocol_proxy {

/// The port the companion's proxy listens on.
inline constexpr std::uint16_t k_local_proxy_port = 57321;

/// "http://127.0.0.1:<port>/v1". For `k_local_proxy_port` this is
/// `relay_config::k_local_proxy_base_url`.
[[nodiscard]] std::string local_responses_proxy_base_url(std::uint16_t port);

/// True when the last "/"-separated segment is "v" followed by an ASCII digit
/// (`model_catalog::has_version_suffix`).
[[nodiscard]] bool has_version_suffix(std::string_view url);

}  // namespace protocol_proxy
