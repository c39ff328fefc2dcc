// The line-level halves of the shared-configuration operations: they run on texts that do
// not parse as TOML, so a broken hand-edited text can still be cleaned and stored.

#include <array>
#include <vector>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/config_lines.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config::detail {

std::string sanitize_common_config_lines(std::string_view text) {
    static constexpr std::array<std::string_view, 5> provider_keys{"model", "base_url", "model_provider",
                                                                   "model_catalog_json", "tessalo_chat_base_url"};
    std::vector<std::string_view> kept;
    bool in_root = true;
    bool dropping = false;
    for (const auto& each : config_text::config_lines(text)) {
        const std::string_view line = each.content;
        if (config_text::is_config_header_line(line)) {
            in_root = false;
            auto t = utf8::trim(line);
            dropping = t == "[model_providers]" || t.starts_with("[model_providers.");
            if (dropping) continue;
            kept.push_back(line);
            continue;
        }
        if (dropping) continue;
        if (in_root) {
            auto key = config_text::config_key_of_line(line);
            bool provider = false;
            for (auto k : provider_keys) provider = provider || key == k;
            if (provider) continue;
        }
        kept.push_back(line);
    }
    return config_text::normalize_text_toml(config_text::join_config_lines(kept));
}

std::string strip_common_config_lines(std::string_view config, std::string_view shared) {
    std::string normalized = normalize_duplicate_toml_text(config);
    auto [headers, root_keys] = shared_config_keys(shared);
    if (headers.empty() && root_keys.empty()) return normalized;
    std::vector<std::string_view> kept;
    bool dropping = false;
    for (const auto& each : config_text::config_lines(normalized)) {
        const std::string_view line = each.content;
        if (config_text::is_config_header_line(line)) {
            dropping = headers.contains(utf8::trim(line));
            if (dropping) continue;
            kept.push_back(line);
            continue;
        }
        if (dropping) continue;
        // The line path does not track tables: a shared root key removes its key lines
        // wherever they stand.
        auto key = config_text::config_key_of_line(line);
        if (!key.empty() && root_keys.contains(key)) continue;
        kept.push_back(line);
    }
    return config_text::normalize_text_toml(config_text::join_config_lines(kept));
}

}  // namespace relay_config::detail
