#include "tessalo/data/sessions/markdown/markdown.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <utility>

#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/data/sessions/markdown/line_text.hpp"
#include "tessalo/data/sessions/markdown/long_line.hpp"
#include "tessalo/data/rollout/json_scan.hpp"
#include "tessalo/data/rollout/line_reader.hpp"
#include "tessalo/data/rollout/safe_files.hpp"
#include "tessalo/data/sessions/store/store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;
using tessalo::Result;

namespace sessions::markdown {

namespace {

constexpr std::string_view kNotFound = "未找到对应会话";

/// `text` without line feeds at either end.
std::string_view strip_line_feeds(std::string_view text) {
    while (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

std::string path_text(const fs::path& path) { return utf8::lossy_path(path); }

// ---- Rollout lines -------------------------------------------------------------------

/// One element of a message's "content" array, as found.
struct Part {
    rollout::RawString type;
    rollout::RawString text;
    rollout::RawString image_url;
};

/// The members of one rollout line that the export looks at.
struct ExportLine {
    rollout::RawString type;
    rollout::RawString timestamp;
    bool payload_is_object = false;
    rollout::RawString payload_type;
    rollout::RawString role;
    bool content_is_array = false;
    std::vector<Part> parts;
};

bool scan_part(rollout::JsonScanner& s, Part& part) {
    return s.object([&](std::string_view key) {
        if (key == "type") return s.take(part.type);
        if (key == "text") return s.take(part.text);
        if (key == "image_url") return s.take(part.image_url);
        return s.skip_value();
    });
}

bool scan_payload(rollout::JsonScanner& s, ExportLine& line) {
    return s.object([&](std::string_view key) {
        if (key == "type") return s.take(line.payload_type);
        if (key == "role") return s.take(line.role);
        if (key == "content") {
            line.parts.clear();
            line.content_is_array = s.peek() == rollout::JsonKind::array;
            if (!line.content_is_array) return s.skip_value();
            return s.array([&] {
                if (s.peek() != rollout::JsonKind::object) return s.skip_value();
                line.parts.emplace_back();
                return scan_part(s, line.parts.back());
            });
        }
        return s.skip_value();
    });
}

/// Parses one line; false with the scanner's error when it is not one JSON value.
bool scan_export_line(rollout::JsonScanner& s, ExportLine& line) {
    if (s.peek() != rollout::JsonKind::object) return s.skip_value() && s.finish();
    return s.object([&](std::string_view key) {
               if (key == "type") return s.take(line.type);
               if (key == "timestamp") return s.take(line.timestamp);
               if (key == "payload") {
                   line.payload_is_object = s.peek() == rollout::JsonKind::object;
                   line.payload_type = {};
                   line.role = {};
                   line.content_is_array = false;
                   line.parts.clear();
                   if (!line.payload_is_object) return s.skip_value();
                   return scan_payload(s, line);
               }
               return s.skip_value();
           }) &&
           s.finish();
}

/// The content text of a message, or empty.
std::string content_text(const std::vector<Part>& parts) {
    std::string joined;
    std::string piece;
    for (const auto& part : parts) {
        std::string_view view;
        if (part.type.equals("input_text") || part.type.equals("output_text")) {
            piece.clear();
            if (part.text.is_string()) {
                if (part.text.escaped) {
                    json::decode_string(part.text.raw, piece);
                } else {
                    piece.assign(part.text.raw);
                }
            }
            normalize_newlines_in_place(piece);
            view = strip_line_feeds(piece);
        } else if (part.type.equals("input_image")) {
            const std::string url(utf8::trim(part.image_url.text()));
            piece = "> Image attachment";
            if (!url.empty() && !url.starts_with("data:")) piece += "\n[Image link](<" + url + ">)";
            view = piece;
        } else {
            continue;
        }
        if (utf8::is_blank(view)) continue;
        if (!joined.empty()) joined += "\n\n";
        joined += view;
    }
    const std::string_view trimmed = utf8::trim(joined);
    if (trimmed.size() == joined.size()) return joined;
    return std::string(trimmed);
}

/// The message of a line, when the line is a user or assistant message with content.
std::optional<Message> message_of(const ExportLine& line) {
    if (!line.type.equals("response_item") || !line.payload_is_object || !line.payload_type.equals("message")) {
        return std::nullopt;
    }
    std::string_view label;
    if (line.role.equals("assistant")) {
        label = "Assistant";
    } else if (line.role.equals("user")) {
        label = "User";
    } else {
        return std::nullopt;
    }
    if (!line.content_is_array) return std::nullopt;
    Message m;
    m.content = content_text(line.parts);
    if (m.content.empty()) return std::nullopt;
    m.role_label = label;
    if (line.timestamp.is_string()) {
        const std::string ts = line.timestamp.text();
        if (!utf8::is_blank(ts)) m.timestamp = format_timestamp(ts);
    }
    return m;
}

// ---- Document ------------------------------------------------------------------------

/// Produces the document piece by piece; the bytes equal `render_markdown`'s.
class DocumentWriter {
public:
    explicit DocumentWriter(std::string_view title) : m_title(title) {}

    /// The text of the next message (with the heading before the first one).
    void message(const Message& m, std::string& out) {
        message_head(m.role_label, m.timestamp, out);
        out += utf8::trim_end(m.content);
    }
    /// Everything of the next message before its content, which the caller adds.
    void message_head(std::string_view role_label, const std::optional<std::string>& timestamp, std::string& out) {
        if (m_count++ == 0) {
            out += "# ";
            out += m_title;
            out += "\n\n";
        } else {
            out += "\n\n";
        }
        out += "### ";
        out += role_label;
        out += '\n';
        if (timestamp) {
            out += '_';
            out += *timestamp;
            out += "_\n";
        }
        out += '\n';
    }
    /// The end of the document.
    void end(std::string& out) const {
        if (m_count == 0) {
            out += "# ";
            out += m_title;
        }
        out += '\n';
    }
    [[nodiscard]] std::size_t count() const { return m_count; }

private:
    std::string m_title;
    std::size_t m_count = 0;
};

// ---- Export --------------------------------------------------------------------------

/// The session's row: its title (none for NULL) and its rollout path (none when blank).
struct SessionRow {
    std::optional<std::string> title;
    std::optional<std::string> rollout_path;
};

enum class Lookup : std::uint8_t { found, not_found, unsupported };

Result<Lookup> look_up(codex_sqlite::Connection& db, const fs::path& db_path, const std::string& id, SessionRow& row) {
    if (TESSALO_TRY(sessions::store::has_columns(db, "threads", {"id", "title", "rollout_path"}))) {
        auto stmt = TESSALO_TRY(db.prepare("SELECT title, rollout_path FROM threads WHERE id = ?1"));
        TESSALO_TRY(stmt.bind_text(1, id));
        if (!TESSALO_TRY(stmt.step())) return Lookup::not_found;
        row.title = TESSALO_TRY(sessions::store::column_optional_text(stmt, 0));
        auto rollout = TESSALO_TRY(sessions::store::column_optional_text(stmt, 1));
        if (rollout && !utf8::is_blank(*rollout)) row.rollout_path = std::move(rollout);
        return Lookup::found;
    }
    if (TESSALO_TRY(sessions::store::has_columns(db, "automation_runs", {"thread_id"}))) {
        const auto columns = TESSALO_TRY(sessions::store::table_columns(db, "automation_runs"));
        auto has = [&](std::string_view c) { return std::find(columns.begin(), columns.end(), c) != columns.end(); };
        const char* title = has("thread_title") ? "thread_title" : has("title") ? "title" : "''";
        auto stmt = TESSALO_TRY(db.prepare(tessalo::cat("SELECT ", title, " FROM automation_runs WHERE thread_id = ?1")));
        TESSALO_TRY(stmt.bind_text(1, id));
        if (!TESSALO_TRY(stmt.step())) return Lookup::not_found;
        row.title = TESSALO_TRY(sessions::store::column_optional_text(stmt, 0));
        auto found = TESSALO_TRY(discover_rollout_path(db_path, id));
        if (found) row.rollout_path = found->native();
        return Lookup::found;
    }
    return Lookup::unsupported;
}

/// Buffers the document and hands it to the sink in large pieces, starting the sink
/// only when the first message is there.
class SinkWriter {
public:
    SinkWriter(MarkdownSink& sink, std::string file_name) : m_sink(sink), m_file_name(std::move(file_name)) {}

    Result<void> append(const std::function<void(std::string&)>& produce) {
        produce(m_buf);
        if (m_buf.size() >= kFlushAt) return flush();
        return {};
    }
    Result<void> flush() {
        if (!m_started) {
            TESSALO_TRY(m_sink.start(m_file_name));
            m_started = true;
        }
        if (!m_buf.empty()) TESSALO_TRY(m_sink.write(m_buf));
        m_buf.clear();
        return {};
    }
    void discard() {
        if (m_started) m_sink.discard();
        m_started = false;
        m_buf.clear();
    }

private:
    static constexpr std::size_t kFlushAt = std::size_t{1} << 20;
    MarkdownSink& m_sink;
    std::string m_file_name;
    std::string m_buf;
    bool m_started = false;
};

}  // namespace

// ---- Public helpers ------------------------------------------------------------------

Result<void> StringSink::start(std::string_view) {
    m_text.clear();
    return {};
}

Result<void> StringSink::write(std::string_view text) {
    m_text.append(text);
    return {};
}

MarkdownExportResult failed(std::string session_id, std::string message) {
    return {ExportStatus::failed, std::move(session_id), std::move(message), std::nullopt, std::nullopt};
}

std::string render_markdown(std::string_view title, const std::vector<Message>& messages) {
    DocumentWriter doc(title);
    std::string out;
    for (const auto& m : messages) doc.message(m, out);
    doc.end(out);
    return out;
}

MarkdownExportResult MarkdownExportService::export_to(const ExportRequest& request, MarkdownSink& sink) const {
    if (!m_db_path) return failed(request.session_id, "未配置本地 Codex 数据库");
    const fs::path& db_path = *m_db_path;
    {
        std::error_code ec;
        (void)fs::status(db_path, ec);
        if (ec) return failed(request.session_id, "数据库不存在：" + path_text(db_path));
    }
    const std::string id = normalize_session_id(request.session_id);
    auto read_failure = [&](const std::string& message) { return failed(id, "读取 rollout 失败：" + message); };

    SessionRow row;
    {
        auto db = codex_sqlite::Connection::open(db_path, codex_sqlite::OpenMode::read_only);
        if (!db) return read_failure(db.error().message());
        auto found = look_up(*db, db_path, id, row);
        if (!found) return read_failure(found.error().message());
        if (*found == Lookup::not_found) return failed(id, std::string(kNotFound));
        if (*found == Lookup::unsupported) return failed(id, "不支持当前本地存储结构");
    }

    const std::string title = normalize_title(row.title ? *row.title : request.title);
    if (!row.rollout_path || row.rollout_path->empty()) return failed(id, "会话缺少 rollout 文件路径");
    const fs::path rollout_path(*row.rollout_path);
    {
        std::error_code ec;
        // A link or a special file is refused below with its own message.
        const auto status = fs::status(rollout_path, ec);
        const bool dangling_link = !fs::exists(status) && fs::is_symlink(fs::symlink_status(rollout_path, ec));
        if ((!fs::exists(status) && !dangling_link) || fs::is_directory(status)) {
            return failed(id, "rollout 文件不存在：" + path_text(rollout_path));
        }
    }
    // Inside the Codex home no link is followed and only a regular file is opened.
    auto opened = rollout::open_regular_file(rollout_path, db_path.parent_path());
    if (!opened) {
        if (opened.error().message() == rollout::NOT_REGULAR_FILE) {
            return failed(id, "rollout 文件不是普通文件：" + path_text(rollout_path));
        }
        return read_failure(opened.error().message());
    }
    tessalo::UniqueFd fd = std::move(*opened);

    const std::string file_name = build_filename(title, id);
    DocumentWriter doc(title);
    SinkWriter out(sink, file_name);
    auto sink_failure = [&](const tessalo::Error& e) {
        out.discard();
        return failed(id, e.message());
    };
    // Lines are read in pieces. A line up to `m_held_line` bytes is held and parsed whole; a
    // longer one (an inline image, a tool's output) is read twice in pieces and its message
    // text decoded straight into the document, so memory stays bounded whatever its length.
    rollout::LineReader reader(fd.get(), m_piece);
    std::string held;
    std::unique_ptr<long_line::FirstPass> first_pass;
    bool cr_pending = false;  // a long line's last "\r" so far, which may belong to its line end
    std::uint64_t line_offset = 0;
    std::uint64_t line_length = 0;
    std::size_t line_number = 0;
    ExportLine parsed;
    auto feed_long = [&](std::string_view bytes, bool line_ends) {
        if (line_ends) bytes.remove_suffix(1);  // the "\n"
        if (line_ends && bytes.empty()) {
            cr_pending = false;
            return;
        }
        if (cr_pending) first_pass->feed("\r");
        cr_pending = !bytes.empty() && bytes.back() == '\r';
        if (cr_pending) bytes.remove_suffix(1);
        if (line_ends) cr_pending = false;
        first_pass->feed(bytes);
    };
    bool sink_failed = false;
    auto write_text = [&](std::string_view text) -> Result<void> {
        auto w = out.append([&](std::string& buf) { buf.append(text); });
        if (!w) sink_failed = true;
        return w;
    };
    for (;;) {
        std::string_view piece;
        bool ends = false;
        auto more = reader.next_piece(piece, ends);
        if (!more) {
            out.discard();
            return read_failure(more.error().message());
        }
        const bool at_end = !*more;
        if (!at_end) {
            line_length += piece.size();
            if (first_pass) {
                feed_long(piece, ends);
            } else {
                held.append(piece);
                if (!ends && held.size() > m_held_line) {
                    first_pass = std::make_unique<long_line::FirstPass>();
                    feed_long(held, false);
                    std::string().swap(held);
                }
            }
        }
        if (!ends && !(at_end && line_length > 0)) {
            if (at_end) break;
            continue;
        }
        ++line_number;
        if (!first_pass) {
            std::string_view line = held;
            if (ends) {
                line.remove_suffix(1);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            }
            if (!is_blank_line(line)) {
                rollout::JsonScanner s(line);
                parsed = ExportLine{};
                if (!scan_export_line(s, parsed)) {
                    out.discard();
                    if (!utf8::is_valid(line)) return read_failure(std::string(kInvalidUtf8));
                    return read_failure(tessalo::cat(s.error(), " (line ", line_number, ")"));
                }
                if (const auto message = message_of(parsed)) {
                    if (auto w = out.append([&](std::string& buf) { doc.message(*message, buf); }); !w) {
                        return sink_failure(w.error());
                    }
                }
            }
        } else {
            if (cr_pending) first_pass->feed("\r");  // the file ended: no line end follows
            cr_pending = false;
            const long_line::Verdict verdict = first_pass->finish();
            if (verdict.kind == long_line::Verdict::Kind::invalid) {
                out.discard();
                if (verdict.invalid_utf8) return read_failure(std::string(kInvalidUtf8));
                return read_failure(tessalo::cat(verdict.error, " (line ", line_number, ")"));
            }
            if (verdict.kind == long_line::Verdict::Kind::message) {
                if (auto w = out.append([&](std::string& buf) { doc.message_head(verdict.role_label, verdict.timestamp, buf); }); !w) {
                    return sink_failure(w.error());
                }
                auto written = long_line::write_content(fd.get(), line_offset + verdict.content_begin,
                                                        line_offset + verdict.content_end, verdict.shown_parts, m_piece,
                                                        write_text);
                if (!written) {
                    if (sink_failed) return sink_failure(written.error());
                    out.discard();
                    return read_failure(written.error().message());
                }
            }
        }
        line_offset += line_length;
        line_length = 0;
        held.clear();
        first_pass.reset();
        if (at_end) break;
    }
    if (doc.count() == 0) {
        out.discard();
        return failed(id, "未找到可导出的用户或助手消息");
    }
    if (auto w = out.append([&](std::string& buf) { doc.end(buf); }); !w) return sink_failure(w.error());
    if (auto w = out.flush(); !w) return sink_failure(w.error());
    if (auto w = sink.finish(); !w) return failed(id, w.error().message());
    return {ExportStatus::exported, id, "已导出为 Markdown：" + file_name, file_name, std::nullopt};
}

MarkdownExportResult MarkdownExportService::export_session(const ExportRequest& request) const {
    StringSink sink;
    auto result = export_to(request, sink);
    if (result.status == ExportStatus::exported) result.markdown = sink.take();
    return result;
}

MarkdownExportResult export_markdown_from_paths(const std::vector<fs::path>& paths, const ExportRequest& request,
                                                MarkdownSink& sink) {
    const std::string id = normalize_session_id(request.session_id);
    MarkdownExportResult fallback = failed(id, std::string(kNotFound));
    bool tried = false;
    for (const auto& path : paths) {
        std::error_code ec;
        (void)fs::status(path, ec);
        if (ec) continue;
        tried = true;
        auto result = MarkdownExportService(path).export_to(request, sink);
        if (result.status == ExportStatus::exported || sink.failed()) return result;
        if (result.message != kNotFound || fallback.message == kNotFound) fallback = std::move(result);
    }
    if (!tried) return failed(id, "未配置本地 Codex 数据库");
    return fallback;
}

}  // namespace sessions::markdown
