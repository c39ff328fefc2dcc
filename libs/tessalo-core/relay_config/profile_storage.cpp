#include "relay_config/profile_storage.hpp"

#include "json/json.hpp"
#include "model_suffix/model_suffix.hpp"
#include "unicode/white_space.hpp"

namespace relay_config {

tessalo::Result<void> normalize_relay_profile_for_storage(settings::RelayProfile& profile) {
    // Windows: suffixes in the model list move into the window map.
    if (unicode::trim_ws(profile.model_windows).empty() && profile.model_list.find('[') != std::string::npos) {
        auto [names, windows] = model_suffix::migrate_model_list_with_suffixes(profile.model_list);
        profile.model_list = std::move(names);
        json::Value map = json::Value::object();
        for (const auto& [name, window] : windows) map[name] = window;
        profile.model_windows = json::write_compact(map);
    }
    return {};
}

}  // namespace relay_config
