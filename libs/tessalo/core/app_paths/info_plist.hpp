#pragma once
// A bundle's Info.plist, read through libplist (XML or binary encoding).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tessalo/base/result.hpp"

namespace app_paths {

class InfoPlist {
public:
    /// Reads and parses the file; an unreadable or unparsable file is an error.
    [[nodiscard]] static tessalo::Result<InfoPlist> read(const std::filesystem::path& path);

    InfoPlist(InfoPlist&&) noexcept;
    InfoPlist& operator=(InfoPlist&&) noexcept;
    ~InfoPlist();

    /// Whether the root is a dictionary.
    [[nodiscard]] bool is_dict() const;
    /// Whether the root dictionary has `key` (of any type).
    [[nodiscard]] bool has(const char* key) const;
    /// The value of `key` when the root is a dictionary and the value is a string.
    [[nodiscard]] std::optional<std::string> string(const char* key) const;

private:
    struct impl;
    explicit InfoPlist(std::unique_ptr<impl> p);
    std::unique_ptr<impl> m_impl;
};

}  // namespace app_paths
