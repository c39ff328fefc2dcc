#pragma once
// Preparing Codex's own configuration for the Chinese interface: `[desktop] locale = "zh-CN"`
// in the Codex home's config.toml. Only the Windows native launch asks for it, and this build
// refuses that launch here, so on this platform nothing calls it yet.

#include <filesystem>

#include "tessalo/base/result.hpp"

namespace codex_locale {

/// Sets `[desktop] locale` to "zh-CN" and drops a root `localeOverride`, keeping every other
/// byte of config.toml; answers whether the file was written.
[[nodiscard]] tessalo::Result<bool> ensure_codex_chinese_locale(const std::filesystem::path& codex_home);

/// `ensure_codex_chinese_locale` on the default Codex home.
[[nodiscard]] tessalo::Result<void> prepare_codex_chinese_locale();

}  // namespace codex_locale
