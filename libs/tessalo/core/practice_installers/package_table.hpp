#pragma once
// The embedded package table: 21 rows (the 20 project packages, then "all-projects"), each
// with its id, the file name the save dialog proposes, and the package's Markdown text.
// Generated at build time by tools/make_packages.py from data/ and content/.

#include <array>
#include <string_view>

namespace practice_installers::detail {

struct PackageRow {
    std::string_view id;
    std::string_view filename;
    std::string_view text;
};

extern const std::array<PackageRow, 21> PACKAGES;

}  // namespace practice_installers::detail
