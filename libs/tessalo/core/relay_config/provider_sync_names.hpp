#pragma once
// Clean-up of the provider names that the provider sync remembers in the settings.

#include <string>
#include <vector>

namespace relay_config {

/// Every name trimmed; empty names and names holding a control character (below 32, 127,
/// and 128 to 159) dropped; repeats dropped (the first stays); sorted in byte order.
[[nodiscard]] std::vector<std::string> normalize_provider_sync_provider_list(std::vector<std::string> names);

}  // namespace relay_config
