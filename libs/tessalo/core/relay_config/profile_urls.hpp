#pragma once
// The one check of a relay profile's addresses, run by every command before it points Codex
// (or the local protocol proxy) at them and by the upstream checks before they send
// anything. Saving accepts any text, since stored settings may already hold one; what Codex
// cannot use is refused where it would be used, before anything is written.

#include "tessalo/base/result.hpp"
#include "tessalo/core/settings/relay_profile.hpp"

namespace relay_config {

/// Refuses a profile when one of its filled-in addresses is not an absolute http or https
/// URL with a host (url::is_http_url_with_host, after trimming): first its base URL as the
/// writers take it (relay_profile_base_url: the upstream for a chat-completions profile),
/// then the legacy `baseUrl`, then `upstreamBaseUrl`. The message names the profile (its id
/// when the name is blank) and the field. Blank addresses are left to the writers' own
/// rules ("中转 Base URL 不能为空").
[[nodiscard]] tessalo::Result<void> check_relay_profile_urls(const settings::RelayProfile& profile);

}  // namespace relay_config
