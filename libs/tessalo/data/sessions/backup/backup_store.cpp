#include "tessalo/data/sessions/backup/backup_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/base64.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/data/rollout/safe_files.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/base/streamed_file.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;
using tessalo::Result;

namespace sessions::backup {

namespace {

/// Pieces of output are handed to the file in blocks of about this size.
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

/// `text` with `prefix` after every line feed: a pretty value written at a deeper level.
void append_indented(std::string& out, std::string_view text, std::string_view prefix) {
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string_view::npos; nl = text.find('\n', start)) {
        out.append(text.substr(start, nl + 1 - start));
        out.append(prefix);
        start = nl + 1;
    }
    out.append(text.substr(start));
}

std::string json_string(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

std::string new_token() {
    const std::int64_t ms = platform::Clock::now_ms();
    const std::int64_t seconds = ms < 0 ? 0 : ms / 1000;
    std::string uuid = tessalo::new_uuid_v4();
    std::erase(uuid, '-');
    return tessalo::cat(seconds, '-', uuid);
}

/// The backups folder exists, private: the shared function for the manager's own folder,
/// the same rule for any other root.
Result<void> ensure_root(const fs::path& root) {
    if (codex_sqlite::same_path(root, paths::default_backups_dir())) {
        auto made = paths::ensure_backups_dir();
        if (!made) return tessalo::fail(std::move(made.error()));
        return {};
    }
    return tessalo::create_dir_all(root, 0700);
}

}  // namespace

std::optional<RolloutFile> open_rollout_file(std::string path, const fs::path& base) {
    // Non-blocking and never through a link, so neither a FIFO nor a link to another
    // file (/etc/passwd) planted at the path ends up in the backup.
    auto fd = rollout::open_regular_file(fs::path(path), base);
    if (!fd) return std::nullopt;
    return RolloutFile(std::move(path), std::move(*fd));
}

Result<std::string> BackupStore::write_backup(std::string_view session_id, const fs::path& source_db,
                                              const json::Value& tables, std::span<RolloutFile> files,
                                              std::span<const DatabaseRows> databases) const {
    if (auto made = ensure_root(m_root); !made) {
        return tessalo::fail(std::move(made.error()).context("failed to create backup directory " + utf8::lossy_path(m_root)));
    }
    const std::string token = new_token();
    auto file = tessalo::StreamedFile::create(path_for(token), {.mode = 0600, .durable = true});
    if (!file) return tessalo::fail(std::move(file.error()));

    std::string out;
    auto flush = [&]() -> Result<void> {
        if (out.empty()) return {};
        auto w = file->write(out);
        out.clear();
        return w;
    };
    out += "{\n  \"token\": " + json_string(token);
    out += ",\n  \"session_id\": " + json_string(session_id);
    out += ",\n  \"source_db\": " + json_string(utf8::lossy_path(source_db));
    out += ",\n  \"tables\": ";
    const bool has_members = tables.is_object() && !tables.empty();
    if (!has_members && files.empty()) {
        out += "{}";
    } else {
        out += '{';
        bool first = true;
        if (has_members) {
            for (auto it = tables.begin(); it != tables.end(); ++it) {
                out += first ? "\n    " : ",\n    ";
                first = false;
                json::append_string(out, it.key());
                out += ": ";
                append_indented(out, json::write_pretty(it.value()), "    ");
                if (out.size() >= kFlushAt) TESSALO_TRY(flush());
            }
        }
        if (!files.empty()) {
            out += first ? "\n    " : ",\n    ";
            out += "\"__files\": [";
            bool first_file = true;
            for (auto& rollout : files) {
                out += first_file ? "\n      {\n        \"path\": " : ",\n      {\n        \"path\": ";
                first_file = false;
                json::append_string(out, rollout.path);
                out += ",\n        \"content_b64\": \"";
                tessalo::base64::Encoder encoder;
                Result<void> written;
                const int err = tessalo::read_chunks(rollout.fd.get(), [&](std::string_view piece) {
                    if (!written) return;  // the file already failed: read on, write nothing
                    encoder.update(piece, out);
                    if (out.size() >= kFlushAt) written = flush();
                });
                if (err != 0) {
                    return tessalo::fail(tessalo::cat("failed to read ", rollout.path, ": ", tessalo::os_error_text(err)));
                }
                TESSALO_TRY(std::move(written));
                encoder.finish(out);
                out += "\"\n      }";
            }
            out += "\n    ]";
        }
        out += "\n  }";
    }
    if (!databases.empty()) {
        out += ",\n  \"databases\": [";
        bool first_db = true;
        for (const auto& db : databases) {
            out += first_db ? "\n    {\n      \"source_db\": " : ",\n    {\n      \"source_db\": ";
            first_db = false;
            json::append_string(out, utf8::lossy_path(db.source_db));
            out += ",\n      \"tables\": ";
            append_indented(out, json::write_pretty(db.tables), "      ");
            out += "\n    }";
            if (out.size() >= kFlushAt) TESSALO_TRY(flush());
        }
        out += "\n  ]";
    }
    out += "\n}";
    TESSALO_TRY(flush());
    TESSALO_TRY(file->commit());
    return token;
}

bool BackupStore::has_backup_of(std::string_view session_id) const {
    // The head every backup starts with: the token, then the session id.
    const std::string wanted = ",\n  \"session_id\": " + json_string(session_id) + ",\n";
    const auto names = tessalo::names_in(m_root, tessalo::FolderLink::follow,
                                         [](std::string_view name) { return fs::path(name).extension() == ".json"; });
    for (const auto& name : names) {
        auto fd = rollout::open_regular_file(m_root / name);
        if (!fd) continue;
        // Only the head is read: whether the backup is of this session.
        std::string head(4096 + wanted.size(), '\0');
        const ssize_t got = ::pread(fd->get(), head.data(), head.size(), 0);
        if (got <= 0) continue;
        head.resize(static_cast<std::size_t>(got));
        const auto at = head.find(wanted);
        if (at != std::string::npos && head.starts_with("{\n  \"token\": \"") && head.find('\n', 2) == at + 1) {
            return true;
        }
    }
    return false;
}

fs::path BackupStore::path_for(std::string_view token) const {
    std::string name;
    for (char c : token) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            name += c;
        }
    }
    return m_root / (name + ".json");
}

}  // namespace sessions::backup
