// The edit engine's operations on a document's entries.

#include "tessalo/core/toml_edit/edit.hpp"

#include <algorithm>
#include <iterator>

#include "tessalo/base/cat.hpp"

namespace toml_edit {
namespace detail {
namespace {

bool is_blank_line(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace

/// The part of `prefix` up to and including its last blank line: what stays in the text
/// when the entry below it goes (comment lines directly above the entry go with it).
std::string kept_part(std::string_view prefix) {
    std::size_t start = 0, keep = 0;
    while (start < prefix.size()) {
        auto nl = prefix.find('\n', start);
        auto end = nl == std::string_view::npos ? prefix.size() : nl + 1;
        if (is_blank_line(prefix.substr(start, end - start))) keep = end;
        start = end;
    }
    return std::string(prefix.substr(0, keep));
}

std::string leading_blank_lines(std::string_view prefix) {
    std::size_t keep = 0;
    while (keep < prefix.size()) {
        auto nl = prefix.find('\n', keep);
        if (nl == std::string_view::npos || !is_blank_line(prefix.substr(keep, nl + 1 - keep))) break;
        keep = nl + 1;
    }
    return std::string(prefix.substr(0, keep));
}

std::string file_banner(std::string_view prefix, EntryKind first) {
    if (first == EntryKind::KeyValue) return kept_part(prefix);
    std::size_t start = 0, keep = 0;
    bool comment = false;
    while (start < prefix.size()) {
        auto nl = prefix.find('\n', start);
        auto end = nl == std::string_view::npos ? prefix.size() : nl + 1;
        if (!is_blank_line(prefix.substr(start, end - start))) {
            if (keep > 0) break;  // a second block: the table's
            comment = true;
        } else if (comment) {
            keep = end;
        }
        start = end;
    }
    return std::string(prefix.substr(0, keep));
}

std::string kept_above_header(std::string_view prefix) {
    return starts_with_blank_line(prefix) ? leading_blank_lines(prefix) : file_banner(prefix, EntryKind::Table);
}

bool blank_line_above(std::string_view prefix) { return !kept_above_header(prefix).empty(); }

std::size_t closing_lines(std::string_view prefix) {
    return starts_with_blank_line(prefix) ? 0 : kept_above_header(prefix).size();
}

std::size_t without_trailing_blank_lines(std::string_view text) {
    while (ends_with_blank_line(text)) {
        text.remove_suffix(1);
        const auto nl = text.rfind('\n');
        text = text.substr(0, nl == std::string_view::npos ? 0 : nl + 1);
    }
    return text.size();
}

bool ends_with_blank_line(std::string_view s) {
    if (!s.ends_with('\n')) return false;
    s.remove_suffix(1);
    auto nl = s.rfind('\n');
    return is_blank_line(nl == std::string_view::npos ? s : s.substr(nl + 1));
}

bool key_extends(const std::vector<KeyPart>& key, const std::vector<KeyPart>& prefix) {
    return key.size() > prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), key.begin(), [](const KeyPart& a, const KeyPart& b) { return a.name == b.name; });
}

bool starts_with_blank_line(std::string_view s) {
    auto nl = s.find('\n');
    return nl != std::string_view::npos && is_blank_line(s.substr(0, nl + 1));
}

namespace {

std::vector<KeyPart> key_of(const std::vector<std::string>& names) {
    std::vector<KeyPart> parts;
    for (const auto& n : names) parts.push_back(make_key_part(n));
    return parts;
}

}  // namespace
}  // namespace detail

using detail::Entry;
using detail::EntryKind;
using detail::Flavor;
using detail::Index;
using detail::Node;

// ---- reading entries ----

std::string_view EntryReader::span(const detail::Slot& s) const {
    if (s.gone()) return {};
    return std::string_view(*src.m_source).substr(s.begin, s.end - s.begin);
}

Entry EntryReader::parse_slot(const detail::Slot& s) const {
    detail::Reader reader(span(s));
    std::vector<Entry> parsed;
    std::string trailer;
    if (reader.read_document(parsed, trailer) && parsed.size() == 1 && trailer.empty())
        return std::move(parsed.front());
    Entry raw;  // cannot happen for text the reader split itself; kept whole to be safe
    raw.kind = s.kind;
    raw.verbatim = true;
    raw.prefix.assign(span(s));
    return raw;
}

Entry EntryReader::head(std::size_t i) const {
    const auto& s = src.m_entries[i];
    if (s.full) return *s.full;
    Entry e;
    detail::Reader reader(span(s));
    if (!reader.read_entry_head(e)) return parse_slot(s);
    return e;
}

Entry EntryReader::copy_entry(std::size_t i) const {
    const auto& s = src.m_entries[i];
    return s.full ? *s.full : parse_slot(s);
}

// ---- edits ----

Entry& DocumentAccess::entry(std::size_t i) {
    auto& s = doc.m_entries[i];
    if (!s.full) s.full = std::make_unique<Entry>(parse_slot(s));
    return *s.full;
}

int DocumentAccess::resolve(const std::vector<PathStep>& path) {
    const Index& x = ix();
    int id = 0;
    for (const auto& step : path) {
        int c = x.find(id, step.key);
        if (c < 0) return -1;
        if (step.index) {
            if (x.at(c).kind != ItemKind::ArrayOfTables || *step.index >= x.at(c).child_count) return -1;
            c = x.child_at(x.at(c), *step.index);
        } else if (x.at(c).kind == ItemKind::ArrayOfTables) {
            return -1;
        }
        id = c;
    }
    return id;
}

std::vector<std::string> DocumentAccess::prefix_of(const Node& n) {
    std::vector<std::string> out;
    const detail::NodeExtra* x = ix().extra(n);
    if (!x || x->prefix_len == 0) return out;
    const std::vector<detail::KeyPart>* key = nullptr;
    Entry e;
    if (n.flavor == Flavor::Dotted) {
        if (key_entry(*x) < 0 || static_cast<std::size_t>(key_entry(*x)) >= count()) return out;
        e = head(key_entry(*x));
        key = &e.key;
    } else {
        if (kv(n) < 0 || static_cast<std::size_t>(kv(n)) >= count()) return out;
        e = head(kv(n));
        const detail::ValueNode* table = detail::value_at(e, x->ipath);
        if (!table || x->key_item >= table->entries.size()) return out;
        key = &table->entries[x->key_item].key;
    }
    for (std::size_t k = 0; k < x->prefix_len && k < key->size(); ++k) out.push_back((*key)[k].name);
    return out;
}

int DocumentAccess::resolve_or_create(const std::vector<PathStep>& path) {
    int t = resolve(path);
    if (t >= 0) return t;
    settle();  // the headers' place is found by position
    std::size_t have = path.size();
    int parent = -1;
    while (parent < 0 && have > 0) {
        --have;
        parent = resolve(std::vector<PathStep>(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(have)));
    }
    if (parent < 0 || ix().at(parent).kind != ItemKind::Table) return -1;
    auto names = ix().names(parent);
    for (std::size_t i = have; i < path.size(); ++i) {
        if (path[i].index) return -1;
        names.push_back(path[i].key);
    }
    if (ix().find(parent, path[have].key) >= 0) return -1;  // there, but not a table
    auto pos = table_position(parent);
    std::vector<Entry> added;
    added.push_back(new_header(EntryKind::Table, names, pos));
    place_tables(parent, std::move(added));
    return resolve(path);
}

detail::ValueNode* DocumentAccess::value_of(const Node& n) {
    if (kv(n) < 0 || static_cast<std::size_t>(kv(n)) >= count()) return nullptr;
    return detail::value_at(entry(kv(n)), ix().ipath(n));
}

std::optional<detail::ValueNode> DocumentAccess::value_copy(const Node& n) {
    if (kv(n) < 0 || static_cast<std::size_t>(kv(n)) >= count()) return std::nullopt;
    const auto& s = src.m_entries[static_cast<std::size_t>(kv(n))];
    if (s.full) {
        const detail::ValueNode* v = detail::value_at(*s.full, ix().ipath(n));
        if (!v) return std::nullopt;
        return *v;
    }
    // An untouched entry is read for this copy alone: its value only, moved out.
    Entry e;
    if (auto value = detail::Reader(span(s)).read_entry_value()) e.value = std::move(*value);
    else e = parse_slot(s);
    detail::ValueNode* v = detail::value_at(e, ix().ipath(n));
    if (!v) return std::nullopt;
    return std::move(*v);
}

namespace {

// Puts `closing`, the comment lines that close the entry above, in front of a new entry's
// prefix `own`. Where they end in a blank line, the entry's own leading blank lines would
// only add to it (and again with every entry that comes and goes there).
void put_above(std::string& own, std::string closing) {
    if (detail::ends_with_blank_line(closing))
        own.erase(0, detail::leading_blank_lines(own).size());
    own = std::move(closing) + own;
}

}  // namespace

void DocumentAccess::insert_entries(std::size_t pos, std::vector<Entry> added, bool below_banner) {
    if (added.empty()) return;
    auto& es = slots();
    pos = std::min(pos, es.size());
    // A text whose last line had no line ending ends so again, at the new entries' end.
    bool end_open = false;
    if (pos > 0 && open_end(es[pos - 1])) {
        entry(pos - 1).newline = doc.m_newline;
        end_open = pos == es.size() && doc.m_trailer.empty();
    }
    if (pos == es.size() && !doc.m_trailer.empty()) {
        // New tables at the end go below the comment lines right below the last entry (a
        // commented-out key closing its table) and above the closing comments a blank line
        // parts from it, which stay the file's end; new keys go above both. Either way a
        // removal of the new entries leaves the lines as they were. In a text of comment
        // lines only, they all stay first.
        std::string t = std::move(doc.m_trailer);
        doc.m_trailer.clear();
        end_open = t.back() != '\n';
        if (end_open) t += doc.m_newline;
        std::size_t above = t.size();
        if (next_entry(0) < pos) {
            if (added.front().kind == EntryKind::KeyValue || detail::starts_with_blank_line(t)) above = 0;
            else if (const std::size_t closing = detail::closing_lines(t)) above = closing;
            // The blank lines after them stay last, below the new entries, as the text ended.
            above = detail::without_trailing_blank_lines(std::string_view(t).substr(0, above));
        }
        doc.m_trailer = t.substr(above);
        t.erase(above);
        put_above(added.front().prefix, std::move(t));
    } else if (pos < es.size() && added.front().kind != EntryKind::KeyValue) {
        // A table put in front of a header goes below the comment lines closing the entry
        // above, as the one in front of it did; put first in the text, below the file's banner,
        // which stays first (a key put first takes it in `insert_key_value`). The header keeps
        // the blank line that parted it from those lines.
        const bool first = next_entry(0) >= pos;
        const std::size_t s = next_entry(pos);
        if (s < es.size() && (!first || (below_banner && kind_at(s) != EntryKind::KeyValue))) {
            std::string& p = entry(s).prefix;
            if (const std::size_t above = first ? detail::file_banner(p, EntryKind::Table).size() : detail::closing_lines(p)) {
                std::string lines = p.substr(0, above);
                p.erase(0, above);
                if (!detail::starts_with_blank_line(p)) p.insert(0, doc.m_newline);
                put_above(added.front().prefix, std::move(lines));
            }
        }
    }
    std::vector<detail::Slot> made;
    made.reserve(added.size());
    for (auto& e : added) {
        if (e.newline.empty()) e.newline = doc.m_newline;
        made.emplace_back(std::move(e));
    }
    if (end_open) {
        if (!doc.m_trailer.empty()) doc.m_trailer.resize(doc.m_trailer.size() - doc.m_newline.size());
        else made.back().full->newline.clear();
    }
    es.insert(es.begin() + static_cast<std::ptrdiff_t>(pos), std::make_move_iterator(made.begin()),
              std::make_move_iterator(made.end()));
    doc.entries_inserted(pos, made.size());
}

std::size_t DocumentAccess::next_entry(std::size_t i) {
    auto& es = slots();
    std::size_t to = i;
    while (to < es.size() && es[to].gone()) to = es[to].begin;
    // Every gone slot passed jumps straight there from now on.
    while (i < to) {
        std::size_t next = es[i].begin;
        es[i].begin = static_cast<std::uint32_t>(to);
        i = next;
    }
    return to;
}

void DocumentAccess::erase_entries(std::vector<int> which, bool keep_comments) {
    auto& es = slots();
    std::sort(which.begin(), which.end());
    // Runs of entries with no entry left between them, last run first: the survivor of each
    // is the entry after it, as the text will be.
    std::size_t j = which.size();
    while (j > 0) {
        std::size_t end = j;
        std::size_t start = j - 1;
        while (start > 0 &&
               next_entry(static_cast<std::size_t>(which[start - 1]) + 1) == static_cast<std::size_t>(which[start]))
            --start;
        auto a = static_cast<std::size_t>(which[start]);
        auto b = static_cast<std::size_t>(which[end - 1]);
        const bool first_in_text = next_entry(0) == a;
        // The lines above a header are its table's, a blank line between them or not: only the
        // blank lines parting it from what is above stay. Above a key the lines up to the last
        // blank line stay, and so does the file's banner above the text's first entry.
        const Entry first = head(a);
        const bool end_open = open_end(es[b]);
        std::string keep = keep_comments                           ? first.prefix
                           : first_in_text                         ? detail::file_banner(first.prefix, first.kind)
                           : first.kind == EntryKind::KeyValue     ? detail::kept_part(first.prefix)
                                                                   : detail::kept_above_header(first.prefix);
        for (std::size_t k = start; k < end; ++k) {
            const auto at = static_cast<std::size_t>(which[k]);
            es[at].make_gone(at);
        }
        doc.m_gone += end - start;
        const std::size_t s = next_entry(b + 1);
        if (first_in_text && s < es.size() && detail::starts_with_blank_line(head(s).prefix)) {
            // Nothing above any more: the survivor's leading blank lines would open the text.
            auto& p = entry(s).prefix;
            p.erase(0, detail::leading_blank_lines(p).size());
        }
        if (!keep.empty()) {
            bool blank_only = keep.find('#') == std::string::npos;
            if (s < es.size()) {
                if (!(blank_only && detail::starts_with_blank_line(head(s).prefix))) {
                    // The kept part ends with a blank line already: the survivor's own
                    // leading blank line would make two, and more with every such edit.
                    auto& p = entry(s).prefix;
                    if (detail::ends_with_blank_line(keep) && detail::starts_with_blank_line(p)) p.erase(0, p.find('\n') + 1);
                    p = keep + p;
                }
            } else if (!blank_only) {
                // At the end the blank lines that parted the lines kept from the entry part
                // them from nothing: the text ends as it did before the entry came.
                keep.resize(detail::without_trailing_blank_lines(keep));
                if (!doc.m_trailer.empty() && !detail::starts_with_blank_line(doc.m_trailer)) keep += doc.m_newline;
                doc.m_trailer = keep + doc.m_trailer;
            }
        }
        if (end_open && s == es.size()) {
            // The text ended without a line ending: it does so again where it ends now.
            if (doc.m_trailer.ends_with('\n')) {
                doc.m_trailer.pop_back();
                if (doc.m_trailer.ends_with('\r')) doc.m_trailer.pop_back();
            } else if (doc.m_trailer.empty()) {
                std::size_t p = a;
                while (p > 0 && es[p - 1].gone()) --p;
                if (p > 0) entry(p - 1).newline.clear();
            }
        }
        j = start;
    }
}

void DocumentAccess::remove_node(int id, bool keep_comments) {
    erase_entries(subtree(id), keep_comments);
    doc.entries_removed(id);
}

std::size_t DocumentAccess::table_position(int t) {
    const Index& x = ix();
    if (x.at(t).flavor == Flavor::Root) return count();
    auto sub = subtree(t);
    std::size_t pos = sub.empty() ? count() : static_cast<std::size_t>(sub.back()) + 1;
    while (pos < count() && kind_at(pos) == EntryKind::KeyValue) ++pos;
    return pos;
}

int DocumentAccess::foldable_header(int t) {
    const Index& x = ix();
    const Node& n = x.at(t);
    if (n.flavor != Flavor::Header || header(n) < 0 || kind_at(static_cast<std::size_t>(header(n))) != EntryKind::Table)
        return -1;
    if (subtree(t).size() != 1) return -1;
    // Whether the header was read or made by an earlier edit does not count: a text
    // rendered and read again between two edits must come out as without the re-read.
    // A comment beside the header says something of its own, so that header stays.
    const Entry h = copy_entry(static_cast<std::size_t>(header(n)));
    if (h.verbatim || h.suffix.find('#') != std::string::npos) return -1;
    return header(n);
}

Entry DocumentAccess::new_header(EntryKind kind, const std::vector<std::string>& names, std::size_t pos) {
    Entry h;
    h.kind = kind;
    h.key = detail::key_of(names);
    h.prefix = pos > 0 || !doc.m_trailer.empty() ? doc.m_newline : std::string();
    return h;
}

void DocumentAccess::materialise(int t) {
    const Index& x = ix();
    auto sub = subtree(t);
    std::size_t pos = sub.empty() ? count() : static_cast<std::size_t>(sub.front());
    Entry h = new_header(EntryKind::Table, x.names(t), pos);
    std::vector<Entry> added;
    added.push_back(std::move(h));
    insert_entries(pos, std::move(added));
}

void DocumentAccess::insert_key_value(const std::vector<PathStep>& path, const std::vector<std::string>& keys,
                                      const detail::ValueNode& v, std::optional<std::string_view> after) {
    settle();  // the key's place is found by position
    int t = resolve(path);
    if (t < 0 || keys.empty()) return;
    if (ix().at(t).flavor == Flavor::Implicit) {
        materialise(t);
        t = resolve(path);
        if (t < 0) return;
    }
    const Node& n = ix().at(t);
    if (section(n) == -2) return;
    // After the table's last key in its own section (never after a sub-table's keys).
    std::size_t pos = section(n) < 0 ? 0 : static_cast<std::size_t>(section(n)) + 1;
    int first = -1;
    int last = -1;
    if (after && !after->empty()) {
        // After a value of this table written among its own keys.
        int c = ix().find(t, *after);
        if (c >= 0) {
            const Node& cn = ix().at(c);
            const int kv = this->kv(cn);
            if (kv >= 0 && ix().ipath(cn).empty() && kind_at(static_cast<std::size_t>(kv)) == EntryKind::KeyValue &&
                entry_section(static_cast<std::size_t>(kv)) == section(n))
                last = kv;
        }
    }
    // Else the table's first or last key in its own section: a walk of the whole table,
    // left out when the key goes after a named one (a merge adding many keys places each
    // after the one before it, and stays linear).
    if (last < 0)
        for (int ei : subtree(t))
            if (kind_at(static_cast<std::size_t>(ei)) == EntryKind::KeyValue &&
                entry_section(static_cast<std::size_t>(ei)) == section(n)) {
                if (first < 0) first = ei;
                last = ei;
            }
    std::string indent;
    std::string prefix_text;
    if (after && after->empty()) {
        if (first >= 0) {
            pos = static_cast<std::size_t>(first);
            indent = head(first).indent;
        }
    } else if (last >= 0) {
        pos = static_cast<std::size_t>(last) + 1;
        indent = head(last).indent;
    }
    if (pos == 0 && pos < count()) {
        // First in the text: the file's banner stays above; the other comment lines stay with
        // the old first key or table.
        const EntryKind old_first = kind_at(pos);
        auto& p = entry(pos).prefix;
        prefix_text = detail::file_banner(p, old_first);
        p.erase(0, prefix_text.size());
    }
    // A key placed right above another table's header keeps a blank line between them (below
    // the comment lines closing the table above, when a blank line parts those from the
    // header), as a table added there and removed again leaves one. Above a sub-table of the
    // table it goes into, the key goes in as that table's lines are written: a sub-table
    // header right below them is right below the new key (a blank line added there would
    // stay when the key goes again, and a key that comes and goes would leave it once).
    if (after && pos < count() && kind_at(pos) != EntryKind::KeyValue && !detail::blank_line_above(head(pos).prefix) &&
        !(section(n) >= 0 && detail::key_extends(head(pos).key, head(section(n)).key)))
        entry(pos).prefix.insert(0, doc.m_newline);
    auto names = prefix_of(n);
    names.insert(names.end(), keys.begin(), keys.end());
    Entry e;
    e.kind = EntryKind::KeyValue;
    e.prefix = std::move(prefix_text);
    e.key = detail::key_of(names);
    e.key.back().trail = " ";
    e.after_eq = " ";
    e.value = v;
    e.indent = std::move(indent);
    std::vector<Entry> added;
    added.push_back(std::move(e));
    insert_entries(pos, std::move(added));
}

std::string DocumentAccess::own_prefix(int ei, std::string prefix) {
    const bool first_in_text = next_entry(0) == static_cast<std::size_t>(ei);
    if (!first_in_text && kind_at(static_cast<std::size_t>(ei)) != EntryKind::KeyValue)
        prefix.erase(0, detail::closing_lines(prefix));
    return prefix;
}

Document DocumentAccess::extract_table(int id) { return extract_table(id, subtree(id)); }

Document DocumentAccess::extract_table(int id, const std::vector<int>& sub) {
    const Index& x = ix();
    const std::size_t d = x.depth(id);
    Document out;
    out.m_newline = doc.m_newline;
    // The table's own keys go first: its header may come after its sub-tables' headers
    // ("[a.b]" ... "[a]"), and in the re-rooted text keys below a header belong to it.
    std::vector<Entry> deeper;
    for (int ei : sub) {
        Entry e = copy_entry(ei);
        if (e.verbatim) continue;
        if (ei == sub.front()) e.prefix = own_prefix(ei, std::move(e.prefix));
        if (e.kind != EntryKind::KeyValue) {
            if (e.key.size() <= d) continue;  // the table's own header
            Entry c = std::move(e);
            c.key.erase(c.key.begin(), c.key.begin() + static_cast<std::ptrdiff_t>(d));
            c.key.front().lead.clear();
            deeper.push_back(std::move(c));
            continue;
        }
        std::size_t h = section_depth(ei);
        Entry c = std::move(e);
        if (d > h) {
            std::size_t strip = d - h;
            if (strip >= c.key.size()) continue;
            c.key.erase(c.key.begin(), c.key.begin() + static_cast<std::ptrdiff_t>(strip));
            c.key.front().lead.clear();
        }
        if (h > d) deeper.push_back(std::move(c));
        else out.m_entries.emplace_back(std::move(c));
    }
    for (auto& c : deeper) out.m_entries.emplace_back(std::move(c));
    // The text's last line may have no line ending; moved in front of others, it needs one.
    for (std::size_t i = 0; i + 1 < out.m_entries.size(); ++i)
        if (out.m_entries[i].full->newline.empty()) out.m_entries[i].full->newline = doc.m_newline;
    return out;
}

Item DocumentAccess::make_item(int id) {
    const Index& x = ix();
    const Node& n = x.at(id);
    Item item;
    if (n.kind == ItemKind::Value || n.kind == ItemKind::InlineTable) {
        auto copy = value_copy(n);
        if (!copy) return item;
        const detail::ValueNode* v = &*copy;
        item.m_kind = n.kind;
        item.m_value = n.flavor == Flavor::InlineDotted ? Value(detail::inline_subtable(*v, prefix_of(n))) : Value(*v);
        return item;
    }
    const auto sub = subtree(id);
    const int opening = sub.empty() ? -1 : sub.front();
    auto fill_header = [&](const Node& t) {
        if (header(t) < 0) return;
        Entry h = head(header(t));
        item.m_header_prefix = header(t) == opening ? own_prefix(opening, std::move(h.prefix)) : std::move(h.prefix);
        item.m_header_suffix = h.suffix;
    };
    if (n.kind == ItemKind::Table) {
        item.m_kind = ItemKind::Table;
        item.m_explicit_header = header(n) >= 0;
        fill_header(n);
        item.m_tables.push_back(extract_table(id, sub));
        return item;
    }
    item.m_kind = ItemKind::ArrayOfTables;
    item.m_explicit_header = true;
    if (n.first_child >= 0) fill_header(x.at(n.first_child));
    for (int c : x.children(n)) item.m_tables.push_back(extract_table(c));
    return item;
}

std::vector<Entry> DocumentAccess::table_entries(const std::vector<std::string>& names, Document& table,
                                                 bool aot, bool explicit_header, const std::string& hprefix,
                                                 const std::string& hsuffix, std::size_t pos) {
    std::vector<Entry> out;
    EntryReader from{table};
    out.reserve(from.count() + 1);
    std::size_t split = 0;
    while (split < from.count() && from.kind_at(split) == EntryKind::KeyValue) ++split;
    bool need_header = aot || explicit_header || split > 0 || from.count() == 0;
    if (need_header) {
        Entry h = new_header(aot ? EntryKind::ArrayTable : EntryKind::Table, names, pos);
        // The table's own comment lines come along, one blank line above them.
        if (!hprefix.empty()) h.prefix = detail::starts_with_blank_line(hprefix) || pos == 0 ? hprefix : h.prefix + hprefix;
        h.suffix = hsuffix;
        out.push_back(std::move(h));
    }
    auto base = detail::key_of(names);
    for (std::size_t i = 0; i < from.count(); ++i) {
        auto& slot = table.m_entries[i];
        Entry c = slot.full ? std::move(*slot.full) : from.parse_slot(slot);
        if (c.verbatim) continue;
        if (i >= split && c.kind != EntryKind::KeyValue) {
            auto key = base;
            c.key.front().lead.clear();
            key.insert(key.end(), c.key.begin(), c.key.end());
            c.key = std::move(key);
        }
        if (c.newline.empty()) c.newline = doc.m_newline;
        out.push_back(std::move(c));
    }
    // Without a header of its own, the first sub-table's lines go in one blank line below what
    // is above: comment lines of its own right below an entry would close that entry.
    if (!need_header && !out.empty() && pos > 0 && !detail::starts_with_blank_line(out.front().prefix))
        out.front().prefix.insert(0, doc.m_newline);
    return out;
}

std::vector<Entry> DocumentAccess::item_entries(const std::vector<std::string>& names, Item& item, std::size_t pos) {
    const bool aot = item.kind() == ItemKind::ArrayOfTables;
    std::vector<Entry> out;
    for (std::size_t i = 0; i < item.m_tables.size(); ++i) {
        auto part = table_entries(names, item.m_tables[i], aot, item.m_explicit_header,
                                  i == 0 ? item.m_header_prefix : std::string(),
                                  i == 0 ? item.m_header_suffix : std::string(), pos);
        if (out.empty()) out = std::move(part);
        else std::move(part.begin(), part.end(), std::back_inserter(out));
    }
    return out;
}

std::size_t DocumentAccess::place_tables(int t, std::vector<Entry> added) {
    const std::size_t n = added.size();
    if (n == 0) return 0;
    int fold = foldable_header(t);
    if (fold >= 0 && added.front().kind != EntryKind::KeyValue) {
        // The new header takes the empty one's place: its prefix, and the comment lines
        // closing it, which stay below the new entries.
        auto pos = static_cast<std::size_t>(fold);
        auto closing = take_closing_lines(t);
        added.front().prefix = head(pos).prefix;
        slots().erase(slots().begin() + static_cast<std::ptrdiff_t>(pos));
        doc.touch();
        insert_entries(pos, std::move(added), false);
        put_closing_lines(pos + n, std::move(closing));
        return pos + n;
    }
    const std::size_t pos = table_position(t);
    // In front of a header the text writes right below the lines above it, a new table goes
    // in so too, its own comment lines included: a blank line it brought would stay when it
    // goes again, in front of that header.
    if (pos > 0 && pos < count() && kind_at(pos) != EntryKind::KeyValue && added.front().kind != EntryKind::KeyValue &&
        !detail::blank_line_above(head(pos).prefix)) {
        std::string& p = added.front().prefix;
        p.erase(0, detail::leading_blank_lines(p).size());
    }
    insert_entries(pos, std::move(added));
    return pos + n;
}

DocumentAccess::LinesTaken DocumentAccess::take_closing_lines(int id) {
    LinesTaken taken;
    const Node& n = ix().at(id);
    // A dotted-key table's lines are the section's that holds it.
    if ((n.kind != ItemKind::Table && n.kind != ItemKind::ArrayOfTables) || n.flavor == Flavor::Dotted ||
        n.flavor == Flavor::Root)
        return taken;
    const auto sub = subtree(id);
    if (sub.empty()) return taken;
    const std::size_t s = next_entry(static_cast<std::size_t>(sub.back()) + 1);
    if (s < count()) {
        if (kind_at(s) == EntryKind::KeyValue) return taken;
        std::string& p = entry(s).prefix;
        const std::size_t lines = detail::closing_lines(p);
        if (lines == 0) return taken;
        taken.lines = p.substr(0, lines);
        p.erase(0, lines);
        if (!detail::starts_with_blank_line(p)) p.insert(0, doc.m_newline);
        return taken;
    }
    // At the text's end: its first block of comment lines, up to a blank line.
    std::string& t = doc.m_trailer;
    if (t.empty() || detail::starts_with_blank_line(t)) return taken;
    std::size_t lines = detail::closing_lines(t);
    if (lines == 0) lines = t.size();
    lines = detail::without_trailing_blank_lines(std::string_view(t).substr(0, lines));
    if (std::string_view(t).substr(0, lines).find('#') == std::string_view::npos) return taken;
    taken.lines = t.substr(0, lines);
    t.erase(0, lines);
    if (!taken.lines.ends_with('\n')) {
        taken.lines += doc.m_newline;
        taken.ended_open = true;
    }
    return taken;
}

void DocumentAccess::put_closing_lines(std::size_t next, LinesTaken taken) {
    if (taken.lines.empty()) return;
    auto& es = slots();
    next = next_entry(next);
    std::string& t = doc.m_trailer;
    std::size_t last = es.size();
    while (last > 0 && es[last - 1].gone()) --last;
    if (next < es.size()) {
        // Above the next header, a blank line parting them from it.
        std::string& p = entry(next).prefix;
        if (!detail::ends_with_blank_line(taken.lines) && !detail::starts_with_blank_line(p)) taken.lines += doc.m_newline;
        put_above(p, std::move(taken.lines));
    } else {
        // At the end, above the closing comments a blank line parts from the entries.
        taken.lines.resize(detail::without_trailing_blank_lines(taken.lines));
        const bool last_open = t.empty() && last > 0 && open_end(es[last - 1]);
        if (last_open) entry(last - 1).newline = doc.m_newline;
        if (t.empty() && (last_open || taken.ended_open)) {
            taken.lines.pop_back();
            if (taken.lines.ends_with('\r')) taken.lines.pop_back();
            taken.ended_open = false;
        }
        t = taken.lines + t;
    }
    if (taken.ended_open) {
        // The lines ended the text without a line ending and end it no more: what ends it now
        // has none.
        if (!t.empty()) {
            if (t.ends_with('\n')) t.pop_back();
            if (t.ends_with('\r')) t.pop_back();
        } else if (last > 0) {
            entry(last - 1).newline.clear();
        }
    }
}

}  // namespace toml_edit
