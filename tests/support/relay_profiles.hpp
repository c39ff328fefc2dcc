#pragma once
// Relay profiles for the tests of the live pair's writers: each profile's files name it
// everywhere (provider id, host, key, login token), so a file that reaches the wrong
// profile shows at once.

#include <string>

#include "tessalo/core/settings/relay_profile.hpp"

namespace testsupport {

/// A mixed-API profile `id` without the common configuration, whose config.toml names
/// provider `id` at https://<id>.example with key "key-<id>", and whose auth.json holds a
/// ChatGPT login with refresh token "token-<id>".
inline settings::RelayProfile named_relay_profile(const std::string& id) {
    settings::RelayProfile p;
    p.id = id;
    p.name = id;
    p.relay_mode = settings::RelayMode::mixed_api;
    p.use_common_config = false;
    p.config_contents = "model_provider = \"" + id + "\"\n[model_providers." + id + "]\nbase_url = \"https://" + id +
                        ".example\"\nexperimental_bearer_token = \"key-" + id + "\"\n";
    p.auth_contents = "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"token-" + id + "\"}}";
    return p;
}

}  // namespace testsupport
