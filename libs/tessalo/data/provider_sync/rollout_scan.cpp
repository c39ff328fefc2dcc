// Reading rollout files and planning their rewrite: one streamed pass per file, keeping
// only the session_meta lines and what the databases need.

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/data/rollout/json_scan.hpp"
#include "tessalo/data/rollout/line_reader.hpp"
#include "tessalo/data/rollout/safe_files.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace provider_sync::detail {

namespace {

/// Which of the searched words a line holds. Every word contains exactly one "_", so one
/// memchr pass over the line's underscores finds them all: an occurrence of a word is
/// exactly an underscore with the rest of the word around it.
struct LineMarks {
    bool session_meta = false;   ///< session_meta
    bool user_event = false;     ///< "user_message" or "user_input", quotes included
    bool encrypted = false;      ///< encrypted_content
};

bool word_at(std::string_view text, std::size_t underscore, std::string_view word, std::size_t offset) {
    return underscore >= offset && text.size() - (underscore - offset) >= word.size() &&
           text.compare(underscore - offset, word.size(), word) == 0;
}

LineMarks marks_of(std::string_view text) {
    LineMarks marks;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '_', static_cast<std::size_t>(end - p)))) != nullptr; ++p) {
        const auto at = static_cast<std::size_t>(p - begin);
        if (!marks.session_meta && word_at(text, at, "session_meta", 7)) marks.session_meta = true;
        if (!marks.user_event && (word_at(text, at, "\"user_message\"", 5) || word_at(text, at, "\"user_input\"", 5))) {
            marks.user_event = true;
        }
        if (!marks.encrypted && word_at(text, at, "encrypted_content", 9)) marks.encrypted = true;
    }
    return marks;
}

/// Cheap test whether a line can be a session_meta record at all: its "type" must read
/// "session_meta", written out or with \u escapes.
bool may_be_session_meta(std::string_view content, bool has_session_meta_word) {
    if (has_session_meta_word) return true;
    for (const char* p = content.data(), *end = p + content.size();
         (p = static_cast<const char*>(std::memchr(p, '\\', static_cast<std::size_t>(end - p)))) != nullptr; p += 2) {
        if (p + 1 < end && p[1] == 'u') return true;
        if (p + 1 >= end) break;
    }
    return false;
}

/// True when the line is one JSON object whose (last) "type" member is the string
/// "session_meta". Validates the whole line without building it.
bool typed_session_meta(std::string_view content) {
    rollout::JsonScanner scanner(content);
    if (scanner.peek() != rollout::JsonKind::object) return false;
    bool is_meta = false;
    const bool ok = scanner.object([&](std::string_view key) {
        if (key != "type") return scanner.skip_value();
        rollout::RawString raw;
        if (!scanner.take(raw)) return false;
        is_meta = raw.is_string() && raw.text() == "session_meta";
        return true;
    });
    return ok && scanner.finish() && is_meta;
}

std::string_view without_line_end(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

bool is_locked_error(int err) { return err == EACCES || err == EPERM || err == 32 || err == 33; }

bool LongLine::add(std::string_view piece) {
    std::string text = std::move(m_carry);
    text.append(piece);
    const std::size_t cut = utf8::complete_prefix(text);
    if (!utf8::is_valid(std::string_view(text).substr(0, cut))) return false;
    m_carry = text.substr(cut);
    std::string window = std::move(m_tail);
    window.append(text, 0, cut);
    const LineMarks found = marks_of(window);
    m_user_event |= found.user_event;
    m_encrypted |= found.encrypted;
    if (!m_may_be_meta) m_may_be_meta = provider_sync::detail::may_be_session_meta(window, found.session_meta);
    // Longer than any word looked for; a "\\" before a cut "u" stays in view too.
    m_tail = window.substr(window.size() - std::min<std::size_t>(window.size(), 32));
    return true;
}


namespace {

/// `rewrite_line` with the session_meta word already looked for.
std::optional<std::string> rewrite_marked_line(std::string_view content, std::string_view target, LineInfo& info,
                                               bool has_session_meta_word) {
    info = LineInfo{};
    if (utf8::is_blank(content) || !may_be_session_meta(content, has_session_meta_word) || !typed_session_meta(content)) {
        return std::nullopt;
    }
    auto parsed = json::parse_strict(content);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    json::Value& record = *parsed;
    auto payload = record.find("payload");
    if (payload == record.end() || !payload->is_object()) return std::nullopt;
    info.session_meta = true;
    if (auto id = payload->find("id"); id != payload->end() && id->is_string()) info.id = id->get<std::string>();
    if (auto cwd = payload->find("cwd"); cwd != payload->end() && cwd->is_string()) info.cwd = cwd->get<std::string>();
    auto provider = payload->find("model_provider");
    if (provider != payload->end() && provider->is_string()) {
        info.provider = provider->get<std::string>();
        if (info.provider == target) return std::nullopt;
    } else {
        info.provider = "(missing)";
    }
    // ordered_json keeps an existing key in its place and appends a new one last.
    (*payload)["model_provider"] = std::string(target);
    return json::write_compact(record);
}

}  // namespace

std::optional<std::string> rewrite_line(std::string_view content, std::string_view target, LineInfo& info) {
    return rewrite_marked_line(content, target, info, marks_of(content).session_meta);
}

RolloutRewrite rewrite_rollout(std::string_view text, std::string_view target) {
    RolloutRewrite out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(start, end - start);
        const std::string_view content = without_line_end(line);
        LineInfo info;
        auto rewritten = rewrite_line(content, target, info);
        if (info.session_meta) {
            ++out.session_meta_count;
            out.session_meta_lines.emplace_back(content);
            if (!out.session_id && info.id) out.session_id = info.id;
            if (!out.cwd && info.cwd) out.cwd = to_desktop_workspace_path(*info.cwd);
            out.providers.push_back(info.provider);
        }
        if (rewritten) {
            out.changed = true;
            out.text += *rewritten;
            out.text += line.substr(content.size());
        } else {
            out.text += line;
        }
        start = end;
    }
    return out;
}

namespace {

struct ScanOutcome {
    bool skipped = false;
    std::optional<SessionChange> change;
};

tessalo::Result<ScanOutcome> scan_one(const fs::path& path, std::string_view target) {
    ScanOutcome outcome;
    // Never a link, and never an open that blocks (a FIFO planted under the name).
    int err = 0;
    auto opened = rollout::open_regular_file(path, {}, &err);
    if (!opened) {
        if (is_locked_error(err) || err == ELOOP || err == EINVAL) {
            outcome.skipped = true;
            return outcome;
        }
        return tessalo::fail(std::move(opened.error())
            .context(utf8::lossy_path(path), tessalo::Shows::outer_and_cause));
    }
    tessalo::UniqueFd fd = std::move(*opened);
    SessionChange change;
    change.path = path;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0) {
        change.mtime = st.st_mtim;
        change.size = static_cast<std::uint64_t>(st.st_size);
        change.dev = st.st_dev;
        change.ino = st.st_ino;
    }
    std::uint64_t offset = 0;
    bool user_event = false;
    bool encrypted = false;
    std::size_t records = 0;
    auto invalid_utf8 = [&] {
        return tessalo::fail(tessalo::cat(utf8::lossy_path(path), ": stream did not contain valid UTF-8"));
    };
    // One whole line (with its line end) at `line_offset`.
    auto take_line = [&](std::string_view line, std::uint64_t line_offset) -> tessalo::Result<void> {
        if (!utf8::is_valid(line)) return invalid_utf8();
        // The words cannot span the line end, so the line with its end tells as much.
        const LineMarks marks = marks_of(line);
        if (marks.user_event) user_event = true;
        if (marks.encrypted) encrypted = true;
        const std::string_view content = without_line_end(line);
        LineInfo info;
        auto rewritten = rewrite_marked_line(content, target, info, marks.session_meta);
        if (!info.session_meta) return {};
        ++records;
        change.session_meta_lines.emplace_back(content);
        if (!change.session_id && info.id) change.session_id = info.id;
        if (!change.cwd && info.cwd) change.cwd = to_desktop_workspace_path(*info.cwd);
        change.providers.push_back(info.provider);
        if (rewritten) {
            change.changed = true;
            change.edits.push_back({line_offset, content.size(), std::move(*rewritten)});
        }
        return {};
    };

    // Lines are read in pieces. A line up to `HELD_LINE` bytes is held whole; a longer one
    // (an inline image, a tool's output) is checked piece by piece and held only when it may
    // be a session_meta record, so memory stays bounded whatever the line length.
    rollout::LineReader reader(fd.get(), LINE_PIECE);
    std::string held;
    LongLine long_line;
    bool streaming = false;
    std::uint64_t line_offset = 0;
    std::uint64_t line_length = 0;
    for (;;) {
        std::string_view piece;
        bool ends = false;
        auto more = reader.next_piece(piece, ends);
        if (!more) {
            // A read error after a successful open; a lock shows up here on some systems.
            return tessalo::fail(std::move(more.error())
                .context(utf8::lossy_path(path), tessalo::Shows::outer_and_cause));
        }
        const bool at_end = !*more;
        if (!at_end) {
            line_length += piece.size();
            if (streaming) {
                if (!long_line.add(piece)) return invalid_utf8();
            } else {
                held.append(piece);
                if (!ends && held.size() > HELD_LINE) {
                    streaming = true;
                    if (!long_line.add(held)) return invalid_utf8();
                    std::string().swap(held);
                }
            }
        }
        if (!ends && !(at_end && line_length > 0)) {
            if (at_end) break;
            continue;
        }
        if (!streaming) {
            TESSALO_TRY(take_line(held, line_offset));
        } else {
            if (!long_line.complete()) return invalid_utf8();
            if (long_line.user_event()) user_event = true;
            if (long_line.encrypted()) encrypted = true;
            if (long_line.may_be_session_meta()) {
                // Rare: a session_meta record this long is read whole after all.
                std::string whole(static_cast<std::size_t>(line_length), '\0');
                std::size_t got = 0;
                while (got < whole.size()) {
                    const ssize_t n = ::pread(fd.get(), whole.data() + got, whole.size() - got,
                                              static_cast<off_t>(line_offset + got));
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    got += static_cast<std::size_t>(n);
                }
                whole.resize(got);
                TESSALO_TRY(take_line(whole, line_offset));
            }
        }
        offset = line_offset + line_length;
        line_offset = offset;
        line_length = 0;
        held.clear();
        streaming = false;
        long_line = LongLine{};
        if (at_end) break;
    }
    // A file that ended before its size (it shrank while read) gets no fast path.
    if (offset != change.size) change.size = UINT64_MAX;
    if (records == 0) return outcome;
    change.has_user_event = user_event;
    change.has_encrypted_content = encrypted;
    outcome.change = std::move(change);
    return outcome;
}

}  // namespace

namespace {

/// The threads that read rollout files at once: a small fixed pool, since the reads only
/// look at the files and their order is restored afterwards.
constexpr unsigned SCAN_THREADS = 4;

/// Each file's outcome, in the order of `files`, up to the first failure in that order.
/// The files are read by up to SCAN_THREADS threads; an exception thrown for a file is
/// passed on in its place.
std::vector<tessalo::Result<ScanOutcome>> scan_all(const std::vector<fs::path>& files, std::string_view target) {
    std::vector<std::optional<tessalo::Result<ScanOutcome>>> slots(files.size());
    std::vector<std::exception_ptr> thrown(files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < files.size();) {
            try {
                slots[i].emplace(scan_one(files[i], target));
                // A failure ends the scan at that file: later files need not be read.
                if (!*slots[i]) stop.store(true, std::memory_order_relaxed);
            } catch (...) {
                thrown[i] = std::current_exception();
                stop.store(true, std::memory_order_relaxed);
            }
        }
    };
    const std::size_t helpers =
        std::min<std::size_t>(std::min(SCAN_THREADS, std::max(1u, std::thread::hardware_concurrency())),
                              files.size() / 16 + 1) - 1;
    {
        std::vector<std::jthread> pool;
        pool.reserve(helpers);
        for (std::size_t t = 0; t < helpers; ++t) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the ones running (and this one) do the rest
            }
        }
        work();
    }
    std::vector<tessalo::Result<ScanOutcome>> out;
    out.reserve(files.size());
    // Files are handed out in order and each one taken is finished, so every file before
    // a failed one was read; the first failure in order ends the list.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (thrown[i]) std::rethrow_exception(thrown[i]);
        if (!slots[i]) break;
        const bool failed = !*slots[i];
        out.push_back(std::move(*slots[i]));
        if (failed) break;
    }
    return out;
}

}  // namespace

tessalo::Result<SessionChanges> scan_session_changes(const std::vector<fs::path>& files, std::string_view target) {
    SessionChanges out;
    auto outcomes = scan_all(files, target);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        auto one = TESSALO_TRY(std::move(outcomes[i]));
        if (one.skipped) {
            out.skipped.push_back(files[i]);
            continue;
        }
        if (!one.change) continue;
        if (one.change->has_encrypted_content) {
            for (const auto& provider : one.change->providers) {
                auto it = std::find_if(out.encrypted_counts.begin(), out.encrypted_counts.end(),
                                       [&](const auto& entry) { return entry.first == provider; });
                if (it == out.encrypted_counts.end()) {
                    out.encrypted_counts.emplace_back(provider, 1);
                } else {
                    ++it->second;
                }
            }
        }
        out.changes.push_back(std::move(*one.change));
    }
    return out;
}

std::optional<std::string> build_encrypted_content_warning(
    const std::vector<std::pair<std::string, std::uint64_t>>& counts, std::string_view target) {
    std::string names;
    std::uint64_t total = 0;
    for (const auto& [provider, count] : counts) {
        total += count;
        if (provider == target) continue;
        if (!names.empty()) names += ", ";
        names += provider;
    }
    if (names.empty()) return std::nullopt;
    return tessalo::cat("检测到 ", total, " 个会话文件包含来自 ", names, " 的 encrypted_content。可见会话元数据已同步到 ",
                        target,
                        "，但继续或压缩这些历史可能出现 invalid_encrypted_content；需要可靠续聊时请切回原供应商/账号或开启新会话。");
}

}  // namespace provider_sync::detail
