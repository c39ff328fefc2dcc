#include "tessalo/core/relay_config/profile_catalog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/model_suffix/model_suffix.hpp"
#include "tessalo/core/relay_config/relay_texts.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

using tessalo::cat;
using tessalo::fail;

/// The stored window map: a JSON object of texts; anything else is an empty map.
model_suffix::WindowMap window_map(std::string_view text) {
    model_suffix::WindowMap out;
    auto value = json::parse_strict(text);
    if (!value || !value->is_object()) return out;
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (!it->is_string()) return {};
        out[it.key()] = it->get<std::string>();
    }
    return out;
}

/// The catalog file is written in place (Codex reads it only at start).
tessalo::Result<void> write_in_place(const std::filesystem::path& path, std::string_view bytes) {
    tessalo::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(tessalo::os_error(cat("failed to write ", path), errno));
    if (int err = tessalo::write_all(fd.get(), bytes)) return fail(tessalo::os_error(cat("failed to write ", path), err));
    return {};
}

}  // namespace

std::string sanitize_catalog_filename(std::string_view profile_id) {
    std::string id;
    for (std::size_t i = 0; i < profile_id.size();) {
        auto d = utf8::decode_one(profile_id.substr(i));
        std::size_t len = d ? d->len : 1;
        char c = profile_id[i];
        bool keep = len == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                 c == '-' || c == '_');
        id += keep ? c : '-';
        i += len;
    }
    return id;
}

std::string profile_catalog_file(std::string_view profile_id) {
    return cat("model-catalogs/", sanitize_catalog_filename(profile_id), ".json");
}

tessalo::Result<std::optional<std::uint64_t>> parse_optional_positive_u64(std::string_view text,
                                                                          std::string_view label) {
    std::string_view t = utf8::trim(text);
    if (t.empty()) return std::optional<std::uint64_t>{};
    std::string_view digits = t.starts_with('+') ? t.substr(1) : t;
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!all_digits || ec != std::errc() || ptr != digits.data() + digits.size()) {
        std::string why = !all_digits ? "invalid digit found in string" : "number too large to fit in target type";
        if (digits.empty()) why = "cannot parse integer from empty string";
        return fail(tessalo::Error(why).context(cat(label, texts::not_a_positive_integer)));
    }
    if (value == 0) return fail(cat(label, texts::not_above_zero));
    return std::optional<std::uint64_t>{value};
}

tessalo::Result<std::string> apply_model_catalog_to_config(const std::filesystem::path& codex_home,
                                                           const settings::RelayProfile& profile,
                                                           std::string_view config_text) {
    std::string file = profile_catalog_file(profile.id);
    // A catalog the text names already (any value other than this profile's file) is kept.
    toml_edit::Document doc = TESSALO_TRY(config_text::parse_toml_document(config_text));
    if (auto current = doc.root().value("model_catalog_json")) {
        if (current->as_string() != file) return std::string(config_text);
    }
    std::string list = profile.model_list;
    model_suffix::WindowMap windows;
    if (utf8::trim(profile.model_windows).empty() && profile.model_list.find('[') != std::string::npos) {
        auto moved = model_suffix::migrate_model_list_with_suffixes(profile.model_list);
        list = std::move(moved.first);
        windows = std::move(moved.second);
    } else {
        windows = window_map(profile.model_windows);
    }
    auto entries = model_suffix::collect_catalog_entries(list, windows, profile.model);
    if (std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.window.has_value(); }))
        return std::string(config_text);
    auto default_window = TESSALO_TRY(parse_optional_positive_u64(profile.context_window, texts::context_window_label));

    auto path = codex_home / file;
    if (auto made = tessalo::create_private_dir(path.parent_path()); !made)
        return fail(std::move(made.error()).context(cat("failed to create directory ", path.parent_path())));
    TESSALO_TRY(write_in_place(path, model_suffix::build_model_catalog_json_with_template(entries, default_window,
                                                                                         std::nullopt)));

    doc.root().set("model_catalog_json", toml_edit::Value::string(file));
    return config_text::normalize_optional_toml(doc);
}

}  // namespace relay_config
