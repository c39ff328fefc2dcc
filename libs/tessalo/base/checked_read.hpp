#pragma once
// The one checked reader of the manager's state and configuration files.
//
// Every read of such a file opens it without blocking (a FIFO or a device at the path must
// never hang a command that holds a lock), checks with fstat that it is a regular file, and
// refuses a file larger than the caller's limit before reading a byte. Where the caller
// asks, a symbolic link at the last component is refused and the file must belong to the
// effective user (another local user's file is never trusted).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "tessalo/base/fd.hpp"
#include "tessalo/base/result.hpp"

namespace tessalo {

/// Limits well beyond any real file of each kind, so a planted huge file is refused.
inline constexpr std::size_t k_codex_file_limit = 64u << 20;      ///< config.toml, auth.json, catalogs
inline constexpr std::size_t k_settings_file_limit = 16u << 20;   ///< settings.json
inline constexpr std::size_t k_record_file_limit = 1u << 20;      ///< small records and ids
inline constexpr std::size_t k_plist_file_limit = 4u << 20;       ///< property lists

struct CheckedRead {
    /// Largest accepted size in bytes (SIZE_MAX: no limit, for logs read whole).
    std::size_t max_bytes = k_record_file_limit;
    /// Refuse a symbolic link at the path's last component (O_NOFOLLOW).
    bool refuse_links = true;
    /// Refuse a file that is not owned by the effective user.
    bool require_owner = false;
};

/// The whole file, checked as `options` says. A missing file is the operating system's
/// error ("No such file or directory (os error 2)"); a link, a non-regular file, a file
/// of another user and a file over the limit each have their own text naming the path.
/// `errno_out` receives the error's number as `open_checked` gives it, the failed read's,
/// or EFBIG for a file that grew past the limit while it was read (0 on success).
[[nodiscard]] Result<std::string> read_checked(const std::filesystem::path& path, const CheckedRead& options = {},
                                               int* errno_out = nullptr);

/// `read_checked`, with a missing file (or a missing folder on the way) as none.
[[nodiscard]] Result<std::optional<std::string>> read_checked_optional(const std::filesystem::path& path,
                                                                       const CheckedRead& options = {});

/// Opens `path` read-only for the checks above without reading it: the descriptor of a
/// regular file (blocking reads), or the same errors. `errno_out` receives the
/// operating-system error number of a failed open (0 otherwise).
[[nodiscard]] Result<UniqueFd> open_checked(const std::filesystem::path& path, const CheckedRead& options,
                                       int* errno_out = nullptr);

}  // namespace tessalo
