#include "tessalo/core/model_suffix/model_suffix.hpp"

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "tessalo/core/utf8/utf8.hpp"

namespace embedded {
extern const std::string_view model_suffix_template_catalog_json;
}

namespace model_suffix {
namespace {

constexpr std::uint64_t k_default_window = 272000;

}  // namespace

std::optional<std::uint64_t> parse_window_token(std::string_view text) {
    std::string_view t = utf8::trim(text);
    if (t.empty()) return std::nullopt;
    std::uint64_t unit = 1;
    char last = t.back();
    if (last == 'k' || last == 'K') unit = 1000;
    else if (last == 'm' || last == 'M') unit = 1000000;
    if (unit != 1) {
        t = utf8::trim(t.substr(0, t.size() - 1));
        if (t.empty()) return std::nullopt;
    }
    if (t.front() == '+') t.remove_prefix(1);
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t number = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), number);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    std::uint64_t window = 0;
    if (__builtin_mul_overflow(number, unit, &window) || window == 0) return std::nullopt;
    return window;
}

std::pair<std::string, std::optional<std::uint64_t>> parse_model_suffix(std::string_view text) {
    std::string_view t = utf8::trim(text);
    if (t.ends_with(']')) {
        std::string_view body = t.substr(0, t.size() - 1);
        if (auto open = body.rfind('['); open != std::string_view::npos) {
            auto window = parse_window_token(body.substr(open + 1));
            std::string_view name = utf8::trim(body.substr(0, open));
            if (window && !name.empty()) return {std::string(name), window};
        }
    }
    return {std::string(t), std::nullopt};
}

std::vector<std::string> split_model_list(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find_first_of("\n\r,", start);
        std::string_view piece = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        piece = utf8::trim(piece);
        if (!piece.empty()) out.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::pair<std::string, WindowMap> migrate_model_list_with_suffixes(std::string_view list) {
    std::string names;
    WindowMap windows;
    for (const auto& piece : split_model_list(list)) {
        auto [name, window] = parse_model_suffix(piece);
        if (!names.empty()) names += '\n';
        names += name;
        if (window) windows[name] = std::to_string(*window);
    }
    return {std::move(names), std::move(windows)};
}

std::vector<CatalogEntry> collect_catalog_entries(std::string_view list, const WindowMap& windows,
                                                  std::string_view model) {
    auto window_of = [&](const std::string& name) -> std::optional<std::uint64_t> {
        auto it = windows.find(name);
        if (it == windows.end()) return std::nullopt;
        return parse_window_token(it->second);
    };
    std::vector<CatalogEntry> entries;
    std::unordered_set<std::string> taken;
    for (const auto& piece : split_model_list(list)) {
        std::string name = parse_model_suffix(piece).first;
        if (!taken.insert(name).second) continue;
        auto window = window_of(name);
        entries.push_back({name, name, window});
    }
    if (!utf8::trim(model).empty()) {
        std::string name = parse_model_suffix(model).first;
        std::erase_if(entries, [&](const CatalogEntry& e) { return e.slug == name; });
        auto window = window_of(name);
        entries.insert(entries.begin(), CatalogEntry{name, name, window});
    }
    return entries;
}

const json::Value& template_catalog() {
    static const json::Value catalog = [] {
        auto parsed = json::parse_strict(embedded::model_suffix_template_catalog_json);
        return parsed ? *parsed : json::Value{{"models", json::Value::array()}};
    }();
    return catalog;
}

std::string build_model_catalog_json_with_template(const std::vector<CatalogEntry>& entries,
                                                   std::optional<std::uint64_t> default_window,
                                                   const std::optional<json::Value>& template_entry) {
    json::Value base = json::Value::object();
    if (template_entry) {
        base = *template_entry;
    } else {
        const auto& models = template_catalog()["models"];
        if (models.is_array() && !models.empty()) base = models.front();
    }
    json::Value models = json::Value::array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        json::Value entry = base;
        if (!entry.is_object()) entry = json::Value::object();
        std::uint64_t window = e.window.value_or(default_window.value_or(k_default_window));
        entry["slug"] = e.slug;
        entry["display_name"] = e.display_name;
        entry["description"] = e.display_name;
        entry["context_window"] = window;
        entry["max_context_window"] = window;
        entry["effective_context_window_percent"] = 100;
        entry["auto_compact_token_limit"] = nullptr;
        entry["priority"] = 1000 + i;
        entry["visibility"] = "list";
        entry["supported_in_api"] = true;
        entry["additional_speed_tiers"] = json::Value::array();
        entry["service_tiers"] = json::Value::array();
        entry["availability_nux"] = nullptr;
        entry["upgrade"] = nullptr;
        models.push_back(std::move(entry));
    }
    json::Value catalog = json::Value::object();
    catalog["models"] = std::move(models);
    return json::write_pretty(catalog);
}

}  // namespace model_suffix
