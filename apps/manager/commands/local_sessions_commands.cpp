#include "manager/commands/local_sessions_commands.hpp"

#include <algorithm>
#include <system_error>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "manager/protocol/answers.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/data/sessions/delete_status.hpp"
#include "tessalo/data/sessions/store/store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace commands {

namespace {

json::Value path_list(const std::vector<fs::path>& paths) {
    json::Value out = json::Value::array();
    for (const auto& p : paths) out.push_back(utf8::lossy_path(p));
    return out;
}

}  // namespace

std::vector<fs::path> session_candidate_paths(const std::optional<std::string>& requested,
                                              const std::vector<fs::path>& discovered) {
    std::vector<fs::path> out;
    auto listed = [&](const fs::path& p) {
        return std::any_of(out.begin(), out.end(), [&](const fs::path& q) { return codex_sqlite::same_path(p, q); });
    };
    if (requested) {
        const fs::path wanted(*requested);
        const bool known = std::any_of(discovered.begin(), discovered.end(),
                                       [&](const fs::path& d) { return codex_sqlite::same_path(d, wanted); });
        if (known) out.push_back(wanted);
    }
    for (const auto& d : discovered) {
        if (!listed(d)) out.push_back(d);
    }
    return out;
}

std::optional<std::string> last_file_name_component(std::string_view name) {
    std::string_view last;
    bool any = false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string_view::npos) slash = name.size();
        const std::string_view part = name.substr(start, slash - start);
        if (!part.empty() && part != ".") {
            last = part;
            any = true;
        }
        start = slash + 1;
    }
    if (!any || last == "..") return std::nullopt;
    return std::string(last);
}

// ---- SessionExportFile ---------------------------------------------------------------

tessalo::Result<void> SessionExportFile::fail_write(const tessalo::Error& error) {
    m_write_error = error.message();
    m_file.reset();
    return tessalo::fail(error);
}

tessalo::Result<void> SessionExportFile::start(std::string_view file_name) {
    m_file.reset();
    const auto name = last_file_name_component(file_name);
    if (!name) {
        m_name_invalid = true;
        return tessalo::fail("导出文件名无效。");
    }
    auto file = tessalo::StreamedFile::create(m_folder / *name, {});
    if (!file) return fail_write(file.error());
    m_file.emplace(std::move(*file));
    return {};
}

tessalo::Result<void> SessionExportFile::write(std::string_view text) {
    if (!m_file) return tessalo::fail("export file not started");
    if (auto w = m_file->write(text); !w) return fail_write(w.error());
    return {};
}

tessalo::Result<void> SessionExportFile::finish() {
    if (!m_file) return tessalo::fail("export file not started");
    if (auto c = m_file->commit(); !c) return fail_write(c.error());
    m_written = m_file->final_path();
    m_file.reset();
    return {};
}

void SessionExportFile::discard() { m_file.reset(); }

SessionExportOutcome session_export_outcome(const std::string& display_name,
                                            const sessions::markdown::MarkdownExportResult& result,
                                            const SessionExportFile& sink) {
    if (sink.name_invalid()) return {display_name + "：导出文件名无效。", std::nullopt};
    if (sink.write_error()) return {display_name + "：写入导出文件失败：" + *sink.write_error(), std::nullopt};
    if (result.status != sessions::markdown::ExportStatus::exported) return {display_name + "：" + result.message, std::nullopt};
    if (!result.file_name || !sink.written()) return {display_name + "：导出结果缺少文件内容。", std::nullopt};
    return {std::nullopt, utf8::lossy_path(*sink.written())};
}

// ---- Commands ------------------------------------------------------------------------

namespace {

/// The answer's members before the sessions, ending in `"sessions":[`.
tessalo::Result<std::string> listing_head(const std::vector<fs::path>& candidates, std::size_t count,
                                          const std::vector<std::string>& failures) {
    answers::LocalSessionsPayload payload;
    payload.db_path = candidates.empty() ? std::string() : utf8::lossy_path(candidates.front());
    for (const auto& p : candidates) payload.db_paths.push_back(utf8::lossy_path(p));
    // The sessions, the payload's last member, are written straight from the rows into the
    // answer text: a home can hold tens of thousands of them, too many to build as JSON
    // values first.
    json::Value head = answers::to_json(payload);
    head.erase("sessions");
    auto text = TESSALO_TRY(
        to_answer(failures.empty() ? ok(tessalo::cat("已读取 ", count, " 个本地会话。"), std::move(head))
                                   : failed("读取部分本地会话失败：" + sessions::store::join_lines(failures, "; "), std::move(head))));
    text.pop_back();  // the closing brace: the sessions member goes in front of it
    text += ",\"sessions\":[";
    return text;
}

}  // namespace

tessalo::Result<std::string> list_local_sessions_answer() {
    const auto candidates = codex_sqlite::codex_session_db_paths_from_home(codex_sqlite::default_codex_home_dir());

    // Usually one database, its rows already newest first and unique: they are written
    // straight into the answer behind room left for its head, which is known (it counts
    // them) only after the last row.
    constexpr std::size_t kHeadRoom = 4096;
    std::string text(kHeadRoom, ' ');
    if (const auto count = sessions::store::append_listing_json_direct(text, candidates)) {
        const auto head = TESSALO_TRY(listing_head(candidates, *count, {}));
        if (head.size() <= kHeadRoom) {
            text.replace(0, kHeadRoom, head);
        } else {
            std::string whole = head;
            whole.append(text, kHeadRoom);
            text = std::move(whole);
        }
        text += "]}";
        return text;
    }

    auto merged = sessions::store::list_local_sessions_from_paths(candidates, paths::default_backups_dir());
    text = TESSALO_TRY(listing_head(candidates, merged.sessions.size(), merged.failures));
    std::size_t size = text.size() + 16;
    for (const auto& s : merged.sessions) size += sessions::store::json_size(s);
    text.reserve(size);
    for (std::size_t i = 0; i < merged.sessions.size(); ++i) {
        if (i > 0) text += ',';
        sessions::store::append_json(text, merged.sessions[i]);
    }
    text += "]}";
    return text;
}

CommandResult delete_local_session(const DeleteLocalSessionRequest& request) {
    const std::string id(utf8::trim(request.session_id));
    if (id.empty()) {
        const std::string message = "会话 ID 不能为空。";
        return failed(message, answers::to_json(sessions::store::failed("", message)));
    }
    const fs::path home = codex_sqlite::default_codex_home_dir();
    const auto candidates =
        session_candidate_paths(request.db_path, codex_sqlite::codex_session_db_paths_from_home(home));

    json::Value start = json::Value::object();
    start["session_id"] = id;
    start["title"] = request.title;
    start["requested_db_path"] = request.db_path ? json::Value(*request.db_path) : json::Value(nullptr);
    start["candidate_paths"] = path_list(candidates);
    (void)diagnostic_log::append_diagnostic_log("manager.delete_local_session.start", start);

    const auto result = sessions::store::delete_local_from_paths(candidates, paths::default_backups_dir(), home, id);

    const auto status = result.status;
    json::Value finish = json::Value::object();
    finish["session_id"] = id;
    finish["final_status"] = std::string(sessions::to_log_name(status));
    finish["final_message"] = result.message;
    finish["candidate_paths"] = path_list(candidates);
    (void)diagnostic_log::append_diagnostic_log("manager.delete_local_session.finish", finish);

    if (status == sessions::DeleteStatus::local_deleted) return ok(result.message, answers::to_json(result));
    return failed(result.message, answers::to_json(result));
}

CommandResult export_local_sessions(const ExportLocalSessionsRequest& request) {
    answers::ExportLocalSessionsPayload payload;
    const fs::path folder(std::string(utf8::trim(request.directory)));
    if (folder.empty()) return failed("导出目录不能为空。", answers::to_json(payload));
    {
        std::error_code ec;
        if (!fs::is_directory(fs::status(folder, ec))) {
            return failed("导出目录不存在或不是文件夹。", answers::to_json(payload));
        }
    }
    if (request.sessions.empty()) return failed("请先选择要导出的会话。", answers::to_json(payload));
    // Partial files of an export that was killed in this folder.
    tessalo::remove_abandoned_partials(folder);

    const auto discovered = codex_sqlite::codex_session_db_paths_from_home(codex_sqlite::default_codex_home_dir());
    for (const auto& entry : request.sessions) {
        const std::string id(utf8::trim(entry.session_id));
        const std::string title(utf8::trim(entry.title));
        const std::string display = title.empty() ? id : title;
        if (id.empty()) {
            payload.failures.push_back("会话 ID 不能为空。");
            continue;
        }
        SessionExportFile sink(folder);
        const auto result = sessions::markdown::export_markdown_from_paths(session_candidate_paths(entry.db_path, discovered),
                                                                 {id, entry.title}, sink);
        auto outcome = session_export_outcome(display, result, sink);
        if (outcome.failure) payload.failures.push_back(std::move(*outcome.failure));
        if (outcome.written) payload.files.push_back(std::move(*outcome.written));
    }
    payload.exported_count = payload.files.size();
    payload.failed_count = payload.failures.size();
    if (!payload.failures.empty()) {
        return failed(tessalo::cat("已导出 ", payload.exported_count, " 个会话，", payload.failed_count, " 个失败。"),
                      answers::to_json(payload));
    }
    return ok(tessalo::cat("已导出 ", payload.exported_count, " 个会话。"), answers::to_json(payload));
}

}  // namespace commands

namespace handlers {

bridge::Answer list_local_sessions(bridge::Call&) {
    auto text = commands::list_local_sessions_answer();
    if (!text) return bridge::reject(text.error().message());
    return std::move(*text);
}

bridge::Answer delete_local_session(bridge::Call& call) {
    auto request = call.arg<commands::DeleteLocalSessionRequest>("request", commands::decode_delete_local_session_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::delete_local_session(*request));
}

bridge::Answer export_local_sessions(bridge::Call& call) {
    auto request = call.arg<commands::ExportLocalSessionsRequest>("request", commands::decode_export_local_sessions_request);
    if (!request) return bridge::reject(request.error());
    return bridge::answer(commands::export_local_sessions(*request));
}

}  // namespace handlers
