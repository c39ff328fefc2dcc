#include "tessalo/core/plugin_marketplace/plugin_marketplace.hpp"

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace plugin_marketplace {

namespace fs = std::filesystem;

namespace {

tessalo::Result<toml_edit::TableRef> sub_table(toml_edit::TableRef parent, std::string_view key) {
    auto table = parent.table_mut_or_insert(key);
    if (!table) return tessalo::fail(tessalo::cat(key, " must be a TOML table"));
    return *table;
}

}  // namespace

tessalo::Result<toml_edit::TableRef> table_mut_or_insert(toml_edit::Document& doc, std::string_view key) {
    return sub_table(doc.root(), key);
}

tessalo::Result<std::optional<fs::path>> local_openai_curated_remote_marketplace_root(const fs::path& codex_home) {
    auto root = codex_home / ".tmp" / "plugins-remote";
    auto manifest = root / ".agents" / "plugins" / "marketplace.json";
    std::error_code ec;
    if (!fs::is_regular_file(manifest, ec)) return std::optional<fs::path>{};
    auto text = config_text::read_optional_bytes(manifest);
    if (!text) return tessalo::fail(std::move(text.error()).context(tessalo::cat("failed to read ", utf8::lossy_path(manifest))));
    if (!*text) return tessalo::fail(tessalo::cat("failed to read ", utf8::lossy_path(manifest)));
    auto value = json::parse_strict(**text);
    if (!value) return tessalo::fail(std::move(value.error()).context(tessalo::cat("failed to parse ", utf8::lossy_path(manifest))));
    if (!value->is_object()) return std::optional<fs::path>{};
    auto name = value->find("name");
    auto plugins = value->find("plugins");
    bool named = name != value->end() && name->is_string() && name->get_ref<const std::string&>() == k_curated_remote_name;
    bool listed = plugins != value->end() && plugins->is_array() && !plugins->empty();
    if (!named || !listed || !fs::is_directory(root / "plugins", ec)) return std::optional<fs::path>{};
    return std::optional<fs::path>(root);
}

tessalo::Result<std::string> preserve_openai_curated_remote_marketplace_config(const fs::path& codex_home,
                                                                               std::string_view config_text) {
    auto root = TESSALO_TRY(local_openai_curated_remote_marketplace_root(codex_home));
    if (!root) return std::string(config_text);
    return merge_marketplace_configs_and_plugins_into_text(config_text, {std::string(k_curated_remote_name)}, *root, {});
}

tessalo::Result<std::string> merge_marketplace_configs_and_plugins_into_text(std::string_view config_text,
                                                                             const std::vector<std::string>& names,
                                                                             const fs::path& root,
                                                                             const std::vector<std::string>& plugin_ids) {
    toml_edit::Document doc;
    if (!utf8::is_blank(config_text::skip_byte_order_marks(config_text))) {
        auto parsed = toml_edit::Document::parse(config_text, true);
        if (!parsed) return tessalo::fail(std::move(parsed.error())
            .context("config.toml TOML parse failed", tessalo::Shows::outer_and_cause));
        doc = std::move(*parsed);
    }
    auto markets = TESSALO_TRY(table_mut_or_insert(doc, "marketplaces"));
    // The path is written as it is: the Windows long-path prefix has no meaning here.
    auto source = utf8::lossy_path(root);
    for (const auto& name : names) {
        auto market = TESSALO_TRY(sub_table(markets, name));
        market.set("source_type", toml_edit::Value::string("local"));
        market.set("source", toml_edit::Value::string(source));
    }
    if (!plugin_ids.empty()) {
        auto plugins = TESSALO_TRY(table_mut_or_insert(doc, "plugins"));
        for (const auto& id : plugin_ids) {
            auto plugin = TESSALO_TRY(sub_table(plugins, id));
            if (!plugin.get_bool("enabled")) plugin.set("enabled", toml_edit::Value::boolean(true));
        }
    }
    return config_text::end_as(doc.render(), config_text);
}

}  // namespace plugin_marketplace
