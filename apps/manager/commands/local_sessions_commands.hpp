#pragma once
// The local-session commands: list every session of the Codex home's session databases,
// delete one with a JSON backup, export sessions as Markdown files into a folder. The
// work lives in libs/tessalo/data (codex_sqlite; sessions: store, backup, markdown); these
// bodies pick the databases, log, and shape the answers. Bodies of this family's rows in
// command_list.cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/command_result.hpp"
#include "manager/protocol/request_records.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/data/sessions/markdown/markdown.hpp"
#include "tessalo/base/streamed_file.hpp"

namespace commands {

/// The databases a delete or an export of one session tries: the request's `dbPath` first
/// when it is one of the Codex home's discovered session databases (any other path is not
/// opened), then every discovered database not already listed.
[[nodiscard]] std::vector<std::filesystem::path> session_candidate_paths(
    const std::optional<std::string>& requested, const std::vector<std::filesystem::path>& discovered);

/// The file one export writes into the chosen folder: named by the last component of the
/// export's file name, written aside and renamed into place when complete (an existing
/// file of that name is replaced).
class SessionExportFile final : public sessions::markdown::MarkdownSink {
public:
    explicit SessionExportFile(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    tessalo::Result<void> start(std::string_view file_name) override;
    tessalo::Result<void> write(std::string_view text) override;
    tessalo::Result<void> finish() override;
    void discard() override;
    [[nodiscard]] bool failed() const override { return m_name_invalid || m_write_error.has_value(); }

    /// The file name had no last component.
    [[nodiscard]] bool name_invalid() const { return m_name_invalid; }
    /// The error of a failed write, create or rename.
    [[nodiscard]] const std::optional<std::string>& write_error() const { return m_write_error; }
    /// The path written, once finished.
    [[nodiscard]] const std::optional<std::filesystem::path>& written() const { return m_written; }

private:
    tessalo::Result<void> fail_write(const tessalo::Error& error);

    std::filesystem::path m_folder;
    std::optional<tessalo::StreamedFile> m_file;
    bool m_name_invalid = false;
    std::optional<std::string> m_write_error;
    std::optional<std::filesystem::path> m_written;
};

/// The last component of a file name as a path's final name: none for "", "/", "." or a
/// name ending in "..".
[[nodiscard]] std::optional<std::string> last_file_name_component(std::string_view name);

/// One failure line or written file of the export, for one requested session.
struct SessionExportOutcome {
    std::optional<std::string> failure;
    std::optional<std::string> written;
};

/// Exports one session into `folder` through `sink`, given the outcome of the export over
/// the candidate databases; words the failure line with `display_name`.
[[nodiscard]] SessionExportOutcome session_export_outcome(const std::string& display_name,
                                                          const sessions::markdown::MarkdownExportResult& result,
                                                          const SessionExportFile& sink);

/// The listing's whole answer text (the envelope of `to_answer`).
[[nodiscard]] tessalo::Result<std::string> list_local_sessions_answer();
[[nodiscard]] CommandResult delete_local_session(const DeleteLocalSessionRequest& request);
[[nodiscard]] CommandResult export_local_sessions(const ExportLocalSessionsRequest& request);

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer list_local_sessions(bridge::Call& call);
[[nodiscard]] bridge::Answer delete_local_session(bridge::Call& call);
[[nodiscard]] bridge::Answer export_local_sessions(bridge::Call& call);

}  // namespace handlers
