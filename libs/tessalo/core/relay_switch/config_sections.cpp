#include "tessalo/core/relay_switch/config_sections.hpp"

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/core/relay_config/config_lines.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_switch {

std::string relay_join_config_sections(const std::vector<std::string_view>& sections) {
    // The settings store's joining, then repeated tables and keys dropped.
    std::string joined = settings_store::join_config_sections(sections);
    if (joined.empty()) return {};
    return relay_config::normalize_duplicate_toml_text(joined);
}

std::string strip_common_config_text_fallback(std::string_view text, std::string_view common) {
    auto [headers, root_keys] = relay_config::shared_config_keys(common);
    if (headers.empty() && root_keys.empty()) {
        auto t = utf8::trim_end(text);
        if (utf8::trim(t).empty()) return {};
        return std::string(t) + "\n";
    }
    std::string out;
    bool first = true;
    bool skipping = false;
    bool in_root = true;
    for (const auto& each : config_text::config_lines(text)) {
        const std::string_view line = each.content;
        if (config_text::is_config_header_line(line)) {
            in_root = false;
            skipping = headers.contains(utf8::trim(line));
            if (skipping) continue;
        } else if (skipping) {
            continue;
        } else if (in_root) {
            auto key = config_text::config_key_of_line(line);
            if (!key.empty() && root_keys.contains(key)) continue;
        }
        if (!first) out += '\n';
        first = false;
        out.append(line);
    }
    auto t = utf8::trim_end(out);
    if (utf8::trim(t).empty()) return {};
    return std::string(t) + "\n";
}

tessalo::Result<std::string> read_optional_text_file(const std::filesystem::path& path) {
    auto bytes = config_text::read_optional_bytes(path);
    // The reader's error names the path; this one carries only the system's own message.
    if (!bytes) return tessalo::fail(bytes.error().lines().back());
    if (!*bytes) return std::string();
    if (!utf8::is_valid(**bytes)) return tessalo::fail("stream did not contain valid UTF-8");
    return std::move(**bytes);
}

}  // namespace relay_switch
