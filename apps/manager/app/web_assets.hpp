#pragma once
// The console's files, brotli-compressed into the manager at build time (embed/).

#include <string_view>

#include "tessalo/platform/shell.hpp"

namespace app {

/// The embedded file at `path` ("/index.html"), or null.
[[nodiscard]] const platform::Asset* find_web_asset(std::string_view path);

}  // namespace app
