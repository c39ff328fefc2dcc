#pragma once
// Relay profiles for the tests of the live pair's writers: each profile's files name it
// everywhere (provider id, host, key, login token), so a file that reaches the wrong
// profile shows at once.

#include <optional>
#include <string>
#include <utility>

#include "tessalo/core/settings/relay_profile.hpp"

namespace testsupport {

/// A profile `id` (also its name) of `mode` with these files, without the common configuration.
inline settings::RelayProfile relay_profile(std::string id, settings::RelayMode mode, std::string config,
                                            std::string auth) {
    settings::RelayProfile p;
    p.id = id;
    p.name = std::move(id);
    p.relay_mode = mode;
    p.use_common_config = false;
    p.config_contents = std::move(config);
    p.auth_contents = std::move(auth);
    return p;
}

/// A mixed-API profile `id` without the common configuration, whose config.toml names
/// provider `id` at https://<id>.example with key "key-<id>", and whose auth.json holds a
/// ChatGPT login with refresh token "token-<id>".
inline settings::RelayProfile named_relay_profile(const std::string& id) {
    return relay_profile(id, settings::RelayMode::mixed_api,
                         "model_provider = \"" + id + "\"\n[model_providers." + id + "]\nbase_url = \"https://" + id +
                             ".example\"\nexperimental_bearer_token = \"key-" + id + "\"\n",
                         "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"token-" + id + "\"}}");
}

/// Which of the named profiles "a" and "b" a live file is from, by their base URL or login
/// token ("?" for neither or both).
inline std::string named_profile_owner(const std::optional<std::string>& text) {
    std::string found = "?";
    for (std::string id : {"a", "b"}) {
        if (text && (text->find("https://" + id + ".example") != std::string::npos ||
                     text->find("token-" + id) != std::string::npos)) {
            if (found != "?") return "?";
            found = id;
        }
    }
    return found;
}

}  // namespace testsupport
