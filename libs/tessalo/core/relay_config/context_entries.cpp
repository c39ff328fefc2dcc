#include "tessalo/core/relay_config/context_entries.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/common_config_tables.hpp"
#include "tessalo/core/relay_config/config_lines.hpp"
#include "tessalo/core/relay_config/live_form.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/json/record_reader.hpp"

namespace relay_config {
namespace {

struct ContextTable {
    std::string_view name;
    std::string_view kind;
};
// The fixed order in which every operation visits the context tables.
constexpr std::array<ContextTable, 3> k_tables{{{"mcp_servers", "mcp"}, {"skills", "skill"}, {"plugins", "plugin"}}};

bool is_disabled(const toml_edit::TableRef& entry) {
    if (auto enabled = entry.get_bool("enabled"); enabled && !*enabled) return true;
    if (auto disabled = entry.get_bool("disabled"); disabled && *disabled) return true;
    return false;
}

tessalo::Result<toml_edit::Document> parse_normalized(std::string_view text) {
    return config_text::parse_toml_document(normalize_duplicate_toml_text(config_text::skip_byte_order_marks(text)));
}

std::string summary_of(std::string_view body) {
    for (const auto& line : config_text::config_lines(body)) {
        auto t = utf8::trim(line.content);
        if (t.empty() || t.front() == '#') continue;
        return std::string(utf8::cut(t, 96));
    }
    return {};
}

// The live config.toml as text: a missing file is the empty text.
tessalo::Result<std::string> read_live_config(const std::filesystem::path& path) {
    // The live file as the writer holding the home's lock read it; a failure is read again
    // here for its own message.
    if (auto kept = config_text::read_optional_bytes(path); kept && (!*kept || utf8::is_valid(**kept)))
        return *kept ? std::move(**kept) : std::string();
    auto bytes = tessalo::read_checked_optional(path, {.max_bytes = tessalo::k_codex_file_limit, .refuse_links = false});
    if (!bytes) return tessalo::fail(std::move(bytes.error()));
    if (!*bytes) return std::string();
    if (!utf8::is_valid(**bytes)) return tessalo::fail("stream did not contain valid UTF-8");
    return std::move(**bytes);
}

}  // namespace

json::Value CodexContextEntry::to_json() const {
    static const json::RecordTable<CodexContextEntry> table("CodexContextEntry", json::answer_rules,
                                                            {
                                                                json::field("id", &CodexContextEntry::id),
                                                                json::field("kind", &CodexContextEntry::kind),
                                                                json::field("title", &CodexContextEntry::title),
                                                                json::field("summary", &CodexContextEntry::summary),
                                                                json::field("tomlBody", &CodexContextEntry::toml_body),
                                                                json::field("enabled", &CodexContextEntry::enabled),
                                                            });
    return table.write(*this);
}

json::Value CodexContextEntries::to_json() const {
    static const json::RecordTable<CodexContextEntries> table("CodexContextEntries", json::answer_rules,
                                                              {
                                                                  json::field("mcpServers", &CodexContextEntries::mcp_servers),
                                                                  json::field("skills", &CodexContextEntries::skills),
                                                                  json::field("plugins", &CodexContextEntries::plugins),
                                                              });
    return table.write(*this);
}

tessalo::Result<std::string> context_table_name(std::string_view kind) {
    if (kind == "mcp" || kind == "mcpServer" || kind == "mcpServers") return std::string("mcp_servers");
    if (kind == "skill" || kind == "skills") return std::string("skills");
    if (kind == "plugin" || kind == "plugins") return std::string("plugins");
    return tessalo::fail(std::string("未知上下文类型：").append(kind));
}

tessalo::Result<CodexContextEntries> list_context_entries_from_common_config(std::string_view text) {
    CodexContextEntries out;
    auto document = parse_normalized(text);
    if (!document) return std::unexpected(document.error());
    auto root = document->root();
    std::array<std::vector<CodexContextEntry>*, 3> lists{&out.mcp_servers, &out.skills, &out.plugins};
    for (std::size_t i = 0; i < k_tables.size(); ++i) {
        if (!root.is_table(k_tables[i].name)) continue;
        auto table = root.table(k_tables[i].name);
        if (!table) continue;
        for (const auto& key : table->keys()) {
            if (!table->is_table(key)) continue;  // only entry tables are entries
            auto entry = table->table(key);
            if (!entry) continue;
            toml_edit::Document body;
            merge_toml_table_like(body.root(), *entry);
            CodexContextEntry e;
            e.id = key;
            e.kind = std::string(k_tables[i].kind);
            e.title = key;
            e.toml_body = config_text::normalize_optional_toml(body);
            e.summary = summary_of(e.toml_body);
            e.enabled = !is_disabled(*entry);
            lists[i]->push_back(std::move(e));
        }
    }
    return out;
}

tessalo::Result<std::string> upsert_context_entry_in_common_config(std::string_view text, std::string_view kind,
                                                                   std::string_view id, std::string_view body) {
    std::string trimmed_id(utf8::trim(id));
    if (trimmed_id.empty()) return tessalo::fail("上下文 id 不能为空");
    auto name = context_table_name(kind);
    if (!name) return std::unexpected(name.error());
    auto body_document = config_text::parse_toml_document(body);
    if (!body_document) return std::unexpected(body_document.error());
    auto document = parse_normalized(text);
    if (!document) return std::unexpected(document.error());
    auto root = document->root();
    if (!root.contains(*name)) {
        auto created = root.table_mut_or_insert(*name);
        if (!created) return std::unexpected(created.error());
    }
    if (!root.is_table(*name)) return tessalo::fail(*name + " 必须是 TOML 表");
    auto table = root.table(*name);
    if (!table) return tessalo::fail(*name + " 必须是 TOML 表");
    if (table->is_table(trimmed_id)) {
        // Replace the entry's contents under its own header, so it keeps its place.
        if (auto entry = table->table(trimmed_id)) {
            for (const auto& key : entry->keys()) (void)entry->remove(key);
            merge_toml_table_like(*entry, body_document->root());
            return config_text::normalize_optional_toml(*document);
        }
    }
    auto inserted = table->insert(trimmed_id, toml_edit::Item::from_table(std::move(*body_document)));
    if (!inserted) return std::unexpected(inserted.error());
    return config_text::normalize_optional_toml(*document);
}

tessalo::Result<std::string> delete_context_entry_from_common_config(std::string_view text, std::string_view kind,
                                                                     std::string_view id) {
    auto name = context_table_name(kind);
    if (!name) return std::unexpected(name.error());
    auto document = parse_normalized(text);
    if (!document) return std::unexpected(document.error());
    auto root = document->root();
    if (root.is_table(*name)) {
        if (auto table = root.table(*name)) {
            std::string trimmed_id(utf8::trim(id));
            if (!trimmed_id.empty() && table->contains(trimmed_id)) {
                (void)table->remove(trimmed_id);
                if (table->empty()) (void)root.remove(*name);
            }
        }
    }
    return config_text::normalize_optional_toml(*document);
}

void remove_disabled_context_tables(toml_edit::TableRef root) {
    for (const auto& t : k_tables) {
        if (!root.is_table(t.name)) continue;
        auto table = root.table(t.name);
        if (!table) continue;
        for (const auto& key : table->keys()) {
            if (!table->is_table(key)) continue;
            auto entry = table->table(key);
            if (entry && is_disabled(*entry)) (void)table->remove(key);
        }
    }
}

void filter_context_table_for_ids(toml_edit::TableRef root, std::string_view name, const std::vector<std::string>& ids) {
    if (!root.is_table(name)) return;
    auto table = root.table(name);
    if (!table) return;
    std::set<std::string, std::less<>> wanted;
    for (const auto& id : ids) {
        auto t = utf8::trim(id);
        if (!t.empty()) wanted.insert(std::string(t));
    }
    for (const auto& key : table->keys())
        if (!wanted.contains(key)) (void)table->remove(key);
}

tessalo::Result<std::string> filter_common_config_for_selection(std::string_view shared,
                                                                const settings::RelayContextSelection& selection) {
    auto document = config_text::parse_toml_document(sanitize_common_config_contents(shared));
    if (!document) return std::unexpected(document.error());
    auto root = document->root();
    filter_context_table_for_ids(root, "mcp_servers", selection.mcp_servers);
    filter_context_table_for_ids(root, "skills", selection.skills);
    filter_context_table_for_ids(root, "plugins", selection.plugins);
    remove_disabled_context_tables(root);
    return config_text::normalize_optional_toml(*document);
}

tessalo::Result<std::string> filter_common_config_for_profile(std::string_view shared,
                                                              const settings::RelayProfile& profile) {
    if (profile.context_selection_initialized) return filter_common_config_for_selection(shared, profile.context_selection);
    auto document = config_text::parse_toml_document(sanitize_common_config_contents(shared));
    if (!document) return std::unexpected(document.error());
    remove_disabled_context_tables(document->root());
    return config_text::normalize_optional_toml(*document);
}

tessalo::Result<std::string> preserve_unmanaged_live_context_entries(const std::filesystem::path& codex_home,
                                                                     std::string_view new_config,
                                                                     std::string_view shared) {
    auto live_text = read_live_config(codex_home / "config.toml");
    if (!live_text) return std::unexpected(live_text.error());
    if (utf8::trim(*live_text).empty()) {
        std::string out(new_config);
        if (!out.ends_with('\n')) out += '\n';
        return out;
    }
    auto target = config_text::parse_toml_document(new_config);
    if (!target) return std::unexpected(target.error());
    auto live = config_text::parse_toml_document(*live_text);
    if (!live) return std::unexpected(live.error());
    auto shared_document = config_text::parse_toml_document(sanitize_common_config_contents(shared));
    if (!shared_document) return std::unexpected(shared_document.error());

    auto target_root = target->root();
    auto live_root = live->root();
    auto shared_root = shared_document->root();
    for (const auto& t : k_tables) {
        if (!live_root.is_table_like(t.name)) continue;
        if (!target_root.contains(t.name)) (void)target_root.table_mut_or_insert(t.name);
        if (!target_root.is_table_like(t.name)) continue;
        auto target_table = target_root.table(t.name);
        auto live_table = live_root.table(t.name);
        if (!target_table || !live_table) continue;
        std::set<std::string, std::less<>> managed;
        if (shared_root.is_table_like(t.name))
            if (auto s = shared_root.table(t.name))
                for (const auto& key : s->keys()) managed.insert(key);
        for (const auto& key : live_table->keys()) {
            if (managed.contains(key) || target_table->contains(key)) continue;
            if (auto item = live_table->copy(key)) (void)target_table->insert(key, std::move(*item));
        }
    }
    return config_text::normalize_optional_toml(*target);
}

tessalo::Result<std::string> sync_live_config_context_entries(std::string_view live, std::string_view context) {
    std::string live_text = normalize_duplicate_toml_text(config_text::skip_byte_order_marks(live));
    std::string context_text = normalize_duplicate_toml_text(config_text::skip_byte_order_marks(context));
    auto live_document = config_text::parse_toml_document(live_text);
    if (!live_document) return std::unexpected(live_document.error());
    // What comes out is the live file again: its line endings, the ending of its last line
    // (or none) and its byte-order mark stay as the user has them.
    auto in_live_form = [&](std::string text) {
        if (text.empty()) return text;
        return keep_byte_order_mark(keep_line_endings(config_text::end_as(text, live), live), live);
    };
    if (utf8::trim(context_text).empty()) return in_live_form(config_text::normalize_optional_toml(*live_document));
    auto context_document = config_text::parse_toml_document(context_text);
    if (!context_document) return std::unexpected(context_document.error());

    auto live_root = live_document->root();
    auto context_root = context_document->root();
    for (const auto& t : k_tables) {
        if (!context_root.is_table_like(t.name) || !live_root.is_table_like(t.name)) continue;
        auto c = context_root.table(t.name);
        auto l = live_root.table(t.name);
        if (!c || !l) continue;
        for (const auto& key : c->keys()) (void)l->remove(key);
    }
    remove_disabled_context_tables(context_root);
    for (const auto& t : k_tables) {
        if (!context_root.is_table_like(t.name)) continue;
        if (!live_root.contains(t.name)) (void)live_root.table_mut_or_insert(t.name);
        if (live_root.is_table_like(t.name)) {
            auto c = context_root.table(t.name);
            auto l = live_root.table(t.name);
            if (!c || !l) continue;
            for (const auto& key : c->keys())
                if (auto item = c->copy(key)) (void)l->insert(key, std::move(*item));
        } else if (auto whole = context_root.copy(t.name)) {
            (void)live_root.insert(t.name, std::move(*whole));
        }
    }
    return in_live_form(config_text::normalize_optional_toml(*live_document));
}

}  // namespace relay_config
