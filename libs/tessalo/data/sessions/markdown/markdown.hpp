#pragma once
// Markdown export of one local Codex session.
//
// The session is looked up in one session database (the `threads` layout, or the
// `automation_runs` layout whose rollout file is found by scanning the rollout folders
// near the database), and the user's and the assistant's messages of its rollout file
// (Codex's JSON-lines record of the conversation) are rendered in file order:
//
//   # <title>
//
//   ### User
//   _<local time>_
//
//   <content>
//
// The export streams: the rollout is read in pieces and the Markdown goes to a
// `MarkdownSink` as it is produced; a line too long to hold (an inline image, a tool's
// output) is never held whole, its message text is decoded straight into the sink. So a
// rollout of any size, with lines of any length, is exported in bounded memory. A failure found after the sink was started (a malformed line, no message at
// all) discards what the sink received; databases are opened read-only and nothing
// else is written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"

namespace sessions::markdown {

enum class ExportStatus : std::uint8_t { exported, failed };

/// One requested session: its id (a leading "local:" is removed) and the title used
/// when the database row has none.
struct ExportRequest {
    std::string session_id;
    std::string title;
};

/// The outcome of one export. The session id is the normalised one, except in the
/// answers about the database path itself (none configured, missing file).
struct MarkdownExportResult {
    ExportStatus status = ExportStatus::failed;
    std::string session_id;
    std::string message;
    std::optional<std::string> file_name;  ///< set on success
    std::optional<std::string> markdown;   ///< set on success when the sink keeps the text (`StringSink`)
};

/// Receives one export's Markdown. `start` is called once with the file name before any
/// text, `finish` after the last text of a successful export, `discard` when the export
/// failed after `start`. A sink that fails (start, write or finish) stops the export and
/// every further database attempt; the sink keeps its own error for its caller.
class MarkdownSink {
public:
    virtual ~MarkdownSink() = default;
    virtual tessalo::Result<void> start(std::string_view file_name) = 0;
    virtual tessalo::Result<void> write(std::string_view text) = 0;
    virtual tessalo::Result<void> finish() = 0;
    virtual void discard() = 0;
    /// True once start, write or finish has failed.
    [[nodiscard]] virtual bool failed() const = 0;
};

/// Keeps the Markdown in memory (tests, small exports).
class StringSink final : public MarkdownSink {
public:
    tessalo::Result<void> start(std::string_view) override;
    tessalo::Result<void> write(std::string_view text) override;
    tessalo::Result<void> finish() override { return {}; }
    void discard() override { m_text.clear(); }
    [[nodiscard]] bool failed() const override { return false; }
    [[nodiscard]] std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

/// One exported message.
struct Message {
    std::string content;
    std::optional<std::string> timestamp;  ///< already formatted in local time
    std::string_view role_label;           ///< "User" or "Assistant"
};

/// The exporter over one (optional) database.
class MarkdownExportService {
public:
    explicit MarkdownExportService(std::optional<std::filesystem::path> db_path) : m_db_path(std::move(db_path)) {}

    /// The rollout is read `piece` bytes at a time; a line up to `held_line` bytes is held
    /// whole, a longer one is exported in pieces without ever being held, so memory stays
    /// bounded whatever the line length. Both paths write the same bytes; tests shrink the
    /// sizes to cut lines at every byte.
    void set_line_pieces(std::size_t piece, std::size_t held_line) {
        m_piece = piece;
        m_held_line = held_line;
    }

    /// Exports into `sink`. The result never carries the text (the sink has it).
    [[nodiscard]] MarkdownExportResult export_to(const ExportRequest& request, MarkdownSink& sink) const;
    /// Exports in memory: on success the result carries the Markdown text.
    [[nodiscard]] MarkdownExportResult export_session(const ExportRequest& request) const;

private:
    std::optional<std::filesystem::path> m_db_path;
    std::size_t m_piece = std::size_t{1} << 20;
    std::size_t m_held_line = std::size_t{4} << 20;
};

/// Tries every database in order (a path whose metadata cannot be read is skipped): the
/// first success wins; otherwise the last failure other than "未找到对应会话", else
/// "未找到对应会话"; "未配置本地 Codex 数据库" when no database could be tried. Stops at
/// once when the sink fails.
[[nodiscard]] MarkdownExportResult export_markdown_from_paths(const std::vector<std::filesystem::path>& paths,
                                                              const ExportRequest& request, MarkdownSink& sink);

/// A failed result with neither file name nor text.
[[nodiscard]] MarkdownExportResult failed(std::string session_id, std::string message);

/// The id without one leading "local:" (case-sensitive); "local:" gives "".
[[nodiscard]] std::string normalize_session_id(std::string_view session_id);
/// Every "\r\n", then every remaining "\r", becomes "\n".
[[nodiscard]] std::string normalize_newlines(std::string_view text);
/// Each control character (U+0000..U+001F, U+007F..U+009F) and each of `"*/:<>?\|`
/// replaced by `replacement`.
[[nodiscard]] std::string replace_windows_filename_chars(std::string_view text, char replacement);
/// "<title part>-<id part>.md": the title made safe, on one line, at most 80 characters
/// ("Untitled session" when nothing is left), the id made safe with "-".
[[nodiscard]] std::string build_filename(std::string_view title, std::string_view session_id);
/// The whole document in one text (the streaming export writes the same bytes).
[[nodiscard]] std::string render_markdown(std::string_view title, const std::vector<Message>& messages);
/// The heading title: newlines normalised, white-space runs collapsed to one space,
/// "Untitled session" when empty.
[[nodiscard]] std::string normalize_title(std::string_view title);

/// The rollout file of a session of the `automation_runs` layout: the newest file under
/// the nearest folder (from the database's folder upwards) holding `sessions` or
/// `archived_sessions` whose "session_meta" record names the session. Errors: a folder
/// or file that cannot be read, a file that is not UTF-8.
[[nodiscard]] tessalo::Result<std::optional<std::filesystem::path>> discover_rollout_path(
    const std::filesystem::path& db_path, std::string_view session_id);

/// Adds every file with the extension "jsonl" below `folder` (depth first, links to
/// folders followed, a link cycle entered once) to `out`; a missing folder adds nothing.
[[nodiscard]] tessalo::Result<void> collect_jsonl_files(const std::filesystem::path& folder,
                                                       std::vector<std::filesystem::path>& out);

/// An RFC 3339 date-time shown as "%Y-%m-%d %H:%M:%S" in the machine's local time zone
/// (fractions dropped); none when it does not parse.
[[nodiscard]] std::optional<std::string> format_timestamp(std::string_view text);

}  // namespace sessions::markdown
