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
#include <memory>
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
    // An unfinished UTF-8 sequence of the last piece completes with this one's first bytes;
    // the rest of the piece is looked at where it lies, never copied.
    std::string_view rest = piece;
    if (!m_carry.empty()) {
        const std::size_t carried = m_carry.size();
        m_carry.append(piece.substr(0, std::min<std::size_t>(piece.size(), 3)));
        const std::size_t cut = utf8::complete_prefix(m_carry);
        if (!utf8::is_valid(std::string_view(m_carry).substr(0, cut))) return false;
        if (cut < carried) return true;  // a tiny piece: still unfinished
        rest = piece.substr(cut - carried);
        m_carry.clear();
    }
    const std::size_t cut = utf8::complete_prefix(rest);
    if (!utf8::is_valid(rest.substr(0, cut))) return false;
    m_carry.assign(rest.substr(cut));
    // A word cut between pieces is found in the seam: the last bytes seen and this piece's
    // first ones (longer than any word looked for; a "\\" before a cut "u" stays in view too).
    constexpr std::size_t SEAM = 32;
    std::string seam = m_tail;
    seam.append(piece.substr(0, SEAM));
    for (const std::string_view text : {std::string_view(seam), piece}) {
        const LineMarks found = marks_of(text);
        m_user_event |= found.user_event;
        m_encrypted |= found.encrypted;
        if (!m_may_be_meta) m_may_be_meta = provider_sync::detail::may_be_session_meta(text, found.session_meta);
    }
    if (piece.size() >= SEAM) {
        m_tail.assign(piece.substr(piece.size() - SEAM));
    } else {
        seam = m_tail;
        seam.append(piece);
        m_tail = seam.substr(seam.size() - std::min(seam.size(), SEAM));
    }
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
    if (!parsed && parsed.error().message().starts_with("number out of range")) {
        // Codex reads the record all the same; only a splice keeps that number (see PARSED_META).
        MetaSplicer splicer(target, 0);
        (void)splicer.feed(content);
        const LinePlan plan = splicer.finish();
        info = plan.info;
        if (plan.edits.empty()) return std::nullopt;
        std::string spliced(content);
        for (auto edit = plan.edits.rbegin(); edit != plan.edits.rend(); ++edit) {
            spliced.replace(static_cast<std::size_t>(edit->offset), static_cast<std::size_t>(edit->length), edit->replacement);
        }
        return spliced;
    }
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

// ---- Spliced session_meta lines ------------------------------------------------------------

namespace {

constexpr std::size_t MAX_KEY = 32;  // longer than any member name looked for

bool is_scalar_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' || c == '.';
}

}  // namespace

MetaSplicer::MetaSplicer(std::string_view target, std::uint64_t offset, bool checked)
    : m_target(target), m_base(offset), m_parser(*this, checked) {}

bool MetaSplicer::feed(std::string_view piece) {
    if (m_bad) return false;
    m_piece = piece;
    if (m_in_scalar) scan_scalar(0);
    if (!m_parser.feed(piece)) m_bad = true;
    m_piece_at += piece.size();
    return !m_bad;
}

void MetaSplicer::scan_scalar(std::size_t at) {
    while (at < m_piece.size() && is_scalar_char(m_piece[at])) ++at;
    m_in_scalar = at == m_piece.size();
    if (!m_in_scalar) m_provider_end = m_piece_at + at;
}

void MetaSplicer::seen(Member member) {
    const unsigned bit = 1u << static_cast<unsigned>(member);
    // A repeated name where it matters: the whole-line parse refuses the record, so does this.
    if (m_seen & bit) m_bad = true;
    m_seen |= bit;
}

void MetaSplicer::value_begins(bool is_string, bool is_object, bool is_container) {
    if (m_depth == 0) {
        m_top_object = is_object;
        if (!is_object) m_bad = true;
        return;
    }
    const Member member = m_next;
    m_next = Member::other;
    const std::uint64_t at = m_parser.offset();
    switch (member) {
        case Member::other: return;
        case Member::type: m_is_meta = false; break;  // decided by the string, if it is one
        case Member::payload: m_payload_object = is_object; return;
        case Member::provider:
            m_provider_seen = true;
            m_provider_string = false;
            m_provider_start = at;
            if (is_container) {
                m_provider_container = m_depth + 1;
            } else if (!is_string) {
                scan_scalar(static_cast<std::size_t>(at - m_piece_at));
            }
            break;
        case Member::id:
        case Member::cwd: break;
    }
    if (is_string) {
        m_capturing = member;
        m_text.clear();
        m_text_long = false;
    }
}

void MetaSplicer::begin_container(bool object) {
    const bool payload = m_next == Member::payload && m_depth == 1;
    value_begins(false, object, true);
    ++m_depth;
    if (payload && object) m_in_payload = true;
}

void MetaSplicer::end_container(bool) {
    --m_depth;
    const std::uint64_t at = m_parser.offset();
    if (m_provider_container != 0 && m_depth == m_provider_container - 1) {
        m_provider_end = at + 1;
        m_provider_container = 0;
    }
    if (m_in_payload && m_depth == 1) {
        m_in_payload = false;
        m_payload_close = at;
    }
}

void MetaSplicer::begin_string(bool key) {
    if (!key) {
        value_begins(true, false, false);
        return;
    }
    const bool in_payload = m_depth == 2 && m_in_payload;
    m_reading_key = m_depth == 1 || in_payload;
    if (in_payload) ++m_payload_members;
    m_key.clear();
}

void MetaSplicer::string_chunk(std::string_view decoded) {
    if (m_reading_key) {
        if (m_key.size() <= MAX_KEY) m_key.append(decoded.substr(0, MAX_KEY + 1 - m_key.size()));
        return;
    }
    if (m_capturing == Member::other || m_text_long) return;
    if (m_text.size() + decoded.size() > MAX_META_TEXT) {
        m_text_long = true;
        std::string().swap(m_text);
        return;
    }
    m_text.append(decoded);
}

void MetaSplicer::end_string() {
    if (m_reading_key) {
        m_reading_key = false;
        Member member = Member::other;
        if (m_depth == 1) {
            if (m_key == "type") member = Member::type;
            if (m_key == "payload") member = Member::payload;
        } else if (m_key == "model_provider") {
            member = Member::provider;
        } else if (m_key == "id") {
            member = Member::id;
        } else if (m_key == "cwd") {
            member = Member::cwd;
        }
        if (member != Member::other) seen(member);
        m_next = member;
        return;
    }
    const Member member = std::exchange(m_capturing, Member::other);
    switch (member) {
        case Member::type: m_is_meta = !m_text_long && m_text == "session_meta"; break;
        case Member::provider:
            m_provider_string = !m_text_long;
            m_provider = std::move(m_text);
            m_provider_end = m_parser.offset() + 1;
            break;
        case Member::id:
            if (!m_text_long) m_id = std::move(m_text);
            break;
        case Member::cwd:
            if (!m_text_long) m_cwd = std::move(m_text);
            break;
        case Member::other:
        case Member::payload: break;
    }
    m_text.clear();
}

void MetaSplicer::scalar() { value_begins(false, false, false); }

LinePlan MetaSplicer::finish() {
    LinePlan plan;
    if (!m_bad && !m_parser.finish()) m_bad = true;
    if (m_bad || !m_top_object || !m_is_meta || !m_payload_object || m_in_scalar) return plan;
    plan.info.session_meta = true;
    plan.info.id = std::move(m_id);
    plan.info.cwd = std::move(m_cwd);
    if (m_provider_seen && m_provider_string) {
        plan.info.provider = m_provider;
        if (m_provider == m_target) return plan;
    } else {
        plan.info.provider = "(missing)";
    }
    std::string quoted;
    json::append_string(quoted, m_target);
    if (m_provider_seen) {
        plan.edits.push_back({m_base + m_provider_start, m_provider_end - m_provider_start, std::move(quoted)});
    } else {
        // Added as the payload's last member, right before its closing brace.
        plan.edits.push_back({m_base + m_payload_close, 0,
                              tessalo::cat(m_payload_members > 0 ? "," : "", "\"model_provider\":", quoted)});
    }
    return plan;
}

namespace {

LinePlan plan_marked_line(std::string_view content, std::uint64_t offset, std::string_view target,
                          bool has_session_meta_word, bool checked) {
    LinePlan plan;
    if (content.size() > PARSED_META) {
        if (utf8::is_blank(content) || !may_be_session_meta(content, has_session_meta_word)) return plan;
        MetaSplicer splicer(target, offset, checked);
        (void)splicer.feed(content);
        return splicer.finish();
    }
    auto rewritten = rewrite_marked_line(content, target, plan.info, has_session_meta_word);
    if (rewritten) plan.edits.push_back({offset, content.size(), std::move(*rewritten)});
    return plan;
}

}  // namespace

LinePlan plan_line(std::string_view content, std::uint64_t offset, std::string_view target) {
    return plan_marked_line(content, offset, target, marks_of(content).session_meta, false);
}

tessalo::Result<LinePlan> splice_from_file(int fd, std::uint64_t offset, std::uint64_t length, std::string_view target,
                                           const fs::path& path, bool checked) {
    MetaSplicer splicer(target, offset, checked);
    std::string buf(static_cast<std::size_t>(std::min<std::uint64_t>(LINE_PIECE, length)), '\0');
    for (std::uint64_t at = 0; at < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - at));
        const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(offset + at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            return tessalo::fail(tessalo::cat(utf8::lossy_path(path), ": ", tessalo::os_error_text(errno)));
        }
        if (n == 0) return tessalo::fail(tessalo::cat(utf8::lossy_path(path), ": file ended early"));
        if (!splicer.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)))) break;
        at += static_cast<std::uint64_t>(n);
    }
    return splicer.finish();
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
    // What one line turned out to be, its content at `line_offset`, `length` bytes long.
    auto record = [&](LinePlan plan, std::uint64_t line_offset, std::uint64_t length) {
        if (!plan.info.session_meta) return;
        ++records;
        change.session_meta_lines.push_back({line_offset, length});
        const LineInfo& info = plan.info;
        if (!change.session_id && info.id) change.session_id = info.id;
        if (!change.cwd && info.cwd) change.cwd = to_desktop_workspace_path(*info.cwd);
        change.providers.push_back(info.provider);
        if (!plan.edits.empty()) {
            change.changed = true;
            for (auto& edit : plan.edits) change.edits.push_back(std::move(edit));
        }
    };
    // One whole line (with its line end) at `line_offset`.
    auto take_line = [&](std::string_view line, std::uint64_t line_offset) -> tessalo::Result<void> {
        if (!utf8::is_valid(line)) return invalid_utf8();
        // The words cannot span the line end, so the line with its end tells as much.
        const LineMarks marks = marks_of(line);
        if (marks.user_event) user_event = true;
        if (marks.encrypted) encrypted = true;
        const std::string_view content = without_line_end(line);
        record(plan_marked_line(content, line_offset, target, marks.session_meta, true), line_offset, content.size());
        return {};
    };

    // Lines are read in pieces. A line up to `HELD_LINE` bytes is held whole; a longer one
    // (an inline image, a tool's output) is checked piece by piece and, when it may be a
    // session_meta record, spliced, so memory stays bounded whatever the line length.
    rollout::LineReader reader(fd.get(), LINE_PIECE);
    std::string held;
    LongLine long_line;
    // A long line that may be a session_meta record is spliced as it streams past; one
    // found to be a candidate only later is read a second time.
    std::unique_ptr<MetaSplicer> splicer;
    bool streaming = false;
    std::uint64_t line_offset = 0;
    std::uint64_t line_length = 0;
    char last[2] = {0, 0};  // the line's last two bytes, for the length of its line end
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
                if (splicer) (void)splicer->feed(piece);
                if (piece.size() >= 2) last[0] = piece[piece.size() - 2];
                else if (!piece.empty()) last[0] = last[1];
                if (!piece.empty()) last[1] = piece.back();
            } else {
                held.append(piece);
                if (!ends && held.size() > HELD_LINE) {
                    streaming = true;
                    if (!long_line.add(held)) return invalid_utf8();
                    if (long_line.may_be_session_meta()) {
                        // The UTF-8 of every piece is checked by `long_line` first.
                        splicer = std::make_unique<MetaSplicer>(target, line_offset, true);
                        (void)splicer->feed(held);
                    }
                    last[0] = held[held.size() - 2];
                    last[1] = held.back();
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
                LinePlan plan = splicer ? splicer->finish()
                                        : TESSALO_TRY(splice_from_file(fd.get(), line_offset, line_length, target, path, true));
                const std::uint64_t line_end = last[1] == '\n' ? (last[0] == '\r' ? 2 : 1) : last[1] == '\r' ? 1 : 0;
                record(std::move(plan), line_offset, line_length - line_end);
            }
        }
        offset = line_offset + line_length;
        line_offset = offset;
        line_length = 0;
        held.clear();
        streaming = false;
        long_line = LongLine{};
        splicer.reset();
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
