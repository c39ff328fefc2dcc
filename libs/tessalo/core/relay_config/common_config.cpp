#include "tessalo/core/relay_config/common_config.hpp"

#include <array>
#include <cmath>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/relay_config/common_config_tables.hpp"
#include "tessalo/core/relay_config/config_lines.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

// Root entries that belong to one profile and never to the shared configuration.
constexpr std::array<std::string_view, 6> k_provider_entries{
    "model", "model_provider", "base_url", "model_catalog_json", "tessalo_chat_base_url", "model_providers"};

void remove_provider_entries(toml_edit::Document& document) {
    auto root = document.root();
    for (auto key : k_provider_entries) (void)root.remove(key);
}

bool blank(std::string_view text) { return utf8::trim(text).empty(); }

}  // namespace

std::string sanitize_common_config_contents(std::string_view shared) {
    auto body = config_text::skip_byte_order_marks(shared);
    auto document = config_text::parse_toml_document(body);
    if (!document) return detail::sanitize_common_config_lines(body);
    remove_provider_entries(*document);
    return config_text::normalize_optional_toml(*document);
}

tessalo::Result<std::string> merge_common_config_into_config(std::string_view config, std::string_view shared) {
    std::string sanitized = sanitize_common_config_contents(shared);
    if (blank(sanitized)) {
        std::string out(config);
        if (!out.ends_with('\n')) out += '\n';
        return out;
    }
    auto target = config_text::parse_toml_document(config);
    if (!target) return std::unexpected(target.error());
    auto source = config_text::parse_toml_document(sanitized);
    if (!source) return std::unexpected(source.error());
    merge_toml_table_like(target->root(), source->root());
    return config_text::normalize_optional_toml(*target);
}

tessalo::Result<std::string> strip_common_config_from_config(std::string_view config, std::string_view shared) {
    if (blank(shared)) return normalize_duplicate_toml_text(config);
    auto target = config_text::parse_toml_document(config);
    auto source = config_text::parse_toml_document(shared);
    if (!target || !source) return detail::strip_common_config_lines(config, shared);
    remove_toml_table_like(target->root(), source->root());
    return normalize_duplicate_toml_text(config_text::normalize_optional_toml(*target));
}

tessalo::Result<std::string> extract_common_config_from_config(std::string_view config) {
    auto document = config_text::parse_toml_document(config);
    if (!document) return std::unexpected(document.error());
    remove_provider_entries(*document);
    return config_text::normalize_optional_toml(*document);
}

void merge_toml_table_like(toml_edit::TableRef target, toml_edit::TableRef source) {
    for (const auto& key : source.keys()) {
        auto source_kind = source.kind(key);
        if (!target.contains(key)) {
            if (auto item = source.copy(key)) (void)target.insert(key, std::move(*item));
            continue;
        }
        if (target.is_table_like(key) && source.is_table_like(key)) {
            auto t = target.table(key);
            auto s = source.table(key);
            if (t && s) merge_toml_table_like(*t, *s);
            continue;
        }
        // A conflict: the shared entry wins. Values keep the key's place and formatting.
        if (source_kind == toml_edit::ItemKind::Value || source_kind == toml_edit::ItemKind::InlineTable) {
            if (auto v = source.value(key)) target.set(key, *v);
        } else if (auto item = source.copy(key)) {
            (void)target.insert(key, std::move(*item));
        }
    }
}

bool toml_value_is_subset(const toml_edit::Value& container, const toml_edit::Value& candidate) {
    if (container.kind() != candidate.kind()) return false;
    switch (candidate.kind()) {
        case toml_edit::ValueKind::Float: {
            auto a = container.as_float();
            auto b = candidate.as_float();
            return a && b && !std::isnan(*a) && *a == *b;
        }
        case toml_edit::ValueKind::Array: {
            const std::size_t n = container.size();
            std::vector<bool> paired(n, false);
            for (std::size_t i = 0; i < candidate.size(); ++i) {
                auto element = candidate.at(i);
                bool found = false;
                for (std::size_t j = 0; j < n && element; ++j) {
                    if (paired[j]) continue;
                    auto other = container.at(j);
                    if (other && toml_value_is_subset(*other, *element)) {
                        paired[j] = true;
                        found = true;
                        break;
                    }
                }
                if (!found) return false;
            }
            return true;
        }
        case toml_edit::ValueKind::InlineTable: {
            for (const auto& key : candidate.keys()) {
                auto mine = container.get(key);
                auto theirs = candidate.get(key);
                if (!mine || !theirs || !toml_value_is_subset(*mine, *theirs)) return false;
            }
            return true;
        }
        default: return semantically_equal(container, candidate);
    }
}

void remove_toml_table_like(toml_edit::TableRef target, toml_edit::TableRef shared) {
    using toml_edit::ItemKind;
    auto remove_if_empty_table = [&](const std::string& key) {
        auto kind = target.kind(key);
        if (kind == ItemKind::Table) {
            auto t = target.table(key);
            if (t && t->empty()) (void)target.remove(key);
        } else if (kind == ItemKind::InlineTable) {
            auto v = target.value(key);
            if (v && v->keys().empty()) (void)target.remove(key);
        }
    };
    const auto keys = shared.keys();
    for (const auto& key : keys) {
        if (!target.contains(key) || !shared.contains(key)) continue;
        auto tk = target.kind(key);
        auto sk = shared.kind(key);
        if (target.is_table_like(key) && shared.is_table_like(key)) {
            auto t = target.table(key);
            auto s = shared.table(key);
            if (t && s) remove_toml_table_like(*t, *s);
            remove_if_empty_table(key);
            continue;
        }
        bool plain = (tk == ItemKind::Value || tk == ItemKind::InlineTable) &&
                     (sk == ItemKind::Value || sk == ItemKind::InlineTable);
        if (plain) {
            auto tv = target.value(key);
            auto sv = shared.value(key);
            if (tv && sv && tv->is_array() && sv->is_array()) {
                toml_edit::Value remaining = *tv;
                for (std::size_t i = 0; i < sv->size(); ++i) {
                    auto element = sv->at(i);
                    if (!element) continue;
                    for (std::size_t j = 0; j < remaining.size(); ++j) {
                        auto candidate = remaining.at(j);
                        if (candidate && toml_value_is_subset(*candidate, *element)) {
                            remaining.remove_at(j);
                            break;
                        }
                    }
                }
                if (remaining.size() == 0) (void)target.remove(key);
                else if (remaining.size() != tv->size()) target.set(key, remaining);
                continue;
            }
            if (tv && sv && toml_value_is_subset(*tv, *sv)) {
                (void)target.remove(key);
                continue;
            }
        }
        // Arrays of tables, and a table against a value, stay; an empty table still goes.
        remove_if_empty_table(key);
    }
}

}  // namespace relay_config
