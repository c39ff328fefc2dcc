#include "tessalo/core/native_catalog/native_catalog.hpp"

#include <sys/stat.h>

#include <set>

#include "tessalo/core/utf8/utf8.hpp"

namespace embedded {
extern const std::string_view native_catalog_fallback_catalog_json;
extern const std::string_view native_catalog_fallback_catalog_meta_json;
}

namespace native_catalog {
namespace {

using tessalo::fail;

bool is_regular(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> bundled_cli_path(const std::filesystem::path& app) {
    std::filesystem::path tool = app.extension() == ".app" ? app / "Contents" / "Resources" / "codex"
                                                           : app / "resources" / "codex";
    if (!is_regular(tool)) return std::nullopt;
    return tool;
}

tessalo::Result<semver::Version> parse_version(std::string_view output) {
    std::string_view t = utf8::trim(output);
    constexpr std::string_view prefix = "codex-cli ";
    if (t.size() > 9 && t.starts_with(prefix)) t.remove_prefix(prefix.size());
    return semver::parse(t);
}

const semver::Version& source_version() {
    static const semver::Version version = [] {
        auto meta = json::parse_strict(embedded::native_catalog_fallback_catalog_meta_json);
        if (meta && meta->is_object() && meta->contains("source_codex_version")) {
            if (auto v = semver::parse(json::string_or(*meta, "source_codex_version"))) return *v;
        }
        return semver::Version{0, 159, 2, {}, {}};
    }();
    return version;
}

const json::Value& embedded_catalog() {
    static const json::Value catalog = [] {
        auto parsed = json::parse_strict(embedded::native_catalog_fallback_catalog_json);
        return parsed ? *parsed : json::Value{{"models", json::Value::array()}};
    }();
    return catalog;
}

tessalo::Result<void> validate_catalog(const json::Value& catalog) {
    const json::Value* models = nullptr;
    if (catalog.is_object()) {
        auto it = catalog.find("models");
        if (it != catalog.end() && it->is_array()) models = &*it;
    }
    if (!models) return fail("模型目录缺少 models 数组");
    if (models->empty()) return fail("模型目录为空");
    std::set<std::string> seen;
    for (const auto& entry : *models) {
        auto member = [&](const char* key) -> const json::Value* {
            if (!entry.is_object()) return nullptr;
            auto it = entry.find(key);
            return it == entry.end() ? nullptr : &*it;
        };
        const json::Value* slug = member("slug");
        if (!slug || !slug->is_string()) return fail("模型标识无效");
        const auto& s = slug->get_ref<const std::string&>();
        if (utf8::trim(s).empty() || utf8::trim(s).size() != s.size()) return fail("模型标识无效");
        if (!seen.insert(s).second) return fail("模型标识重复");
        const json::Value* name = member("display_name");
        if (!name || !name->is_string()) return fail("模型名称缺失");
        const json::Value* window = member("context_window");
        bool window_ok = window && ((window->is_number_unsigned() && window->get<std::uint64_t>() > 0) ||
                                    (window->is_number_integer() && !window->is_number_unsigned() &&
                                     window->get<std::int64_t>() > 0));
        if (!window_ok) return fail("模型上下文无效");
        const json::Value* levels = member("supported_reasoning_levels");
        if (!levels || !levels->is_array()) return fail("模型推理配置缺失");
    }
    return {};
}

tessalo::Result<json::Value> filter_catalog(const json::Value& catalog, const std::vector<std::string>& allowed) {
    TESSALO_TRY(validate_catalog(catalog));
    std::set<std::string, std::less<>> names;
    for (const auto& name : allowed) names.emplace(utf8::trim(name));
    json::Value kept = json::Value::array();
    for (const auto& entry : catalog["models"]) {
        if (names.contains(entry["slug"].get_ref<const std::string&>())) kept.push_back(entry);
    }
    if (kept.empty()) return fail("当前连接没有可用的模型，请重新连接Pellory");
    json::Value out = json::Value::object();
    out["models"] = std::move(kept);
    return out;
}

tessalo::Result<CatalogSelection> select_from_native(std::string_view version_output, const json::Value& catalog) {
    semver::Version version = TESSALO_TRY(parse_version(version_output));
    if (semver::compare(version, source_version()) < 0) return fallback("native_older", version.to_string());
    TESSALO_TRY(validate_catalog(catalog));
    return CatalogSelection{catalog, "native", version.to_string(), std::nullopt};
}

CatalogSelection fallback(std::string_view reason, std::optional<std::string> version) {
    return CatalogSelection{embedded_catalog(), "bundled", std::move(version), std::string(reason)};
}

}  // namespace native_catalog
