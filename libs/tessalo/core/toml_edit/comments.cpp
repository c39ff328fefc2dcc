// Comment lines of a document and of an item taken from one: a write that brings a table in
// from another text leaves out the comments the document it goes into already holds.

#include <algorithm>

#include "tessalo/core/toml_edit/edit.hpp"

namespace toml_edit {
namespace {

using Lines = std::set<std::string, std::less<>>;

std::string_view trimmed(std::string_view line) {
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
}

// Calls `f` with each line of `text`, line ending included.
template <typename F>
void each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::size_t n = end == std::string_view::npos ? text.size() : end + 1;
        f(text.substr(0, n));
        text.remove_prefix(n);
    }
}

void collect(std::string_view text, Lines& out) {
    if (text.find('#') == std::string_view::npos) return;
    each_line(text, [&](std::string_view line) {
        const auto t = trimmed(line);
        if (t.starts_with('#')) out.emplace(t);
    });
}

// `text` (whole blank and comment lines) without the comment lines `lines` holds; where one
// went, a run of blank lines closes up to one. False when nothing went.
bool drop(std::string& text, const Lines& lines) {
    if (text.find('#') == std::string::npos) return false;
    std::string out;
    bool dropped = false;
    bool last_blank = false;
    each_line(text, [&](std::string_view line) {
        const auto t = trimmed(line);
        if (t.starts_with('#') && lines.contains(t)) {
            dropped = true;
            return;
        }
        const bool blank = t.empty();
        if (blank && last_blank && dropped) return;
        last_blank = blank;
        out.append(line);
    });
    if (!dropped) return false;
    text = std::move(out);
    return true;
}

bool may_hold_comments(const EntryReader& r, const detail::Slot& s) {
    return s.full ? s.full->prefix.find('#') != std::string::npos : r.span(s).find('#') != std::string_view::npos;
}

void drop_in(Document& doc, const Lines& lines) {
    DocumentAccess a(doc);
    for (std::size_t i = 0; i < a.count(); ++i) {
        if (!may_hold_comments(a, a.slots()[i])) continue;
        if (a.head(i).prefix.find('#') == std::string::npos) continue;
        (void)drop(a.entry(i).prefix, lines);
    }
}

}  // namespace

std::set<std::string, std::less<>> Document::comment_lines() const {
    Lines out;
    EntryReader r{*this};
    for (std::size_t i = 0; i < r.count(); ++i) {
        if (!may_hold_comments(r, m_entries[i])) continue;
        collect(r.head(i).prefix, out);
    }
    collect(m_trailer, out);
    return out;
}

void Item::drop_comment_lines(const std::set<std::string, std::less<>>& lines) {
    if (lines.empty()) return;
    (void)drop(m_header_prefix, lines);
    for (auto& doc : m_tables) {
        drop_in(doc, lines);
        (void)drop(doc.m_trailer, lines);
    }
}

}  // namespace toml_edit
