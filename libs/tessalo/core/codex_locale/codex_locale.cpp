#include "tessalo/core/codex_locale/codex_locale.hpp"

#include <sys/stat.h>

#include "tessalo/core/codex_home/codex_home.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace codex_locale {

tessalo::Result<bool> ensure_codex_chinese_locale(const std::filesystem::path& codex_home) {
    const auto path = codex_home / "config.toml";
    std::string text;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        auto read = platform::fs::read_file(path);
        if (!read || !utf8::is_valid(*read)) {
            tessalo::Error cause = read ? tessalo::Error("stream did not contain valid UTF-8") : read.error();
            return tessalo::fail(std::move(cause).context(tessalo::cat("failed to read Codex config ", path)));
        }
        text = std::move(*read);
    }

    auto doc = toml_edit::Document::parse(text);
    if (!doc) return tessalo::fail(std::move(doc.error()).context(tessalo::cat("failed to parse Codex config ", path)));
    auto root = doc->root();

    // `localeOverride` is an older way of forcing the language; left in place it would win
    // over the [desktop] setting.
    const bool removed_override = root.remove("localeOverride").has_value();

    const auto kind = root.kind("desktop");
    if (kind != toml_edit::ItemKind::None && kind != toml_edit::ItemKind::Table)
        return tessalo::fail(tessalo::cat("Codex config [desktop] is not a table in ", path));
    auto desktop = root.table_mut_or_insert("desktop");
    if (!desktop) return tessalo::fail(std::move(desktop.error()).context(tessalo::cat("failed to parse Codex config ", path)));

    if (desktop->get_string("locale") == std::optional<std::string>("zh-CN") && !removed_override) return false;
    desktop->set("locale", toml_edit::Value::string("zh-CN"));

    if (auto written = tessalo::atomic_write(path, doc->render()); !written)
        return tessalo::fail(std::move(written.error()).context(tessalo::cat("failed to update Codex config ", path)));
    return true;
}

tessalo::Result<void> prepare_codex_chinese_locale() {
    TESSALO_TRY(ensure_codex_chinese_locale(codex_home::default_codex_home_dir()));
    return {};
}

}  // namespace codex_locale
