#include "tessalo/core/relay_config/provider_sync_names.hpp"

#include <algorithm>
#include <set>

#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {

std::vector<std::string> normalize_provider_sync_provider_list(std::vector<std::string> names) {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> taken;
    for (auto& name : names) {
        std::string trimmed(utf8::trim(name));
        if (trimmed.empty() || utf8::has_control_char(trimmed)) continue;
        if (!taken.insert(trimmed).second) continue;
        out.push_back(std::move(trimmed));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace relay_config
