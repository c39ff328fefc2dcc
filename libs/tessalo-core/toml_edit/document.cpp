// The document: entries in text order, the logical index over them, and the edits.

#include <algorithm>

#include "core/cat.hpp"
#include "toml_edit/detail.hpp"

namespace toml_edit {
namespace detail {

Result<void> Reader::read_document(std::vector<Entry>& entries, std::string& trailer) {
    std::string prefix;
    for (;;) {
        auto save = m_pos;
        read_ws();
        read_comment();
        auto nl = read_newline();
        if (!nl.empty() || at_end()) {
            prefix.append(m_text.substr(save, m_pos - save));
            if (at_end()) break;
            continue;
        }
        m_pos = save;
        Entry e;
        e.prefix = std::move(prefix);
        prefix.clear();
        e.indent = read_ws();
        if (peek() == '[') {
            bool array = peek(1) == '[';
            e.kind = array ? EntryKind::ArrayTable : EntryKind::Table;
            m_pos += array ? 2 : 1;
            e.key = TESSALO_TRY(read_key());
            if (peek() != ']' || (array && peek(1) != ']')) return tessalo::fail(error("expected ']' after table name"));
            m_pos += array ? 2 : 1;
        } else {
            e.key = TESSALO_TRY(read_key());
            if (peek() != '=') return tessalo::fail(error("expected '=' after key"));
            ++m_pos;
            e.after_eq = read_ws();
            e.value = TESSALO_TRY(read_value());
        }
        e.suffix = read_ws();
        e.suffix += read_comment();
        e.newline = read_newline();
        if (e.newline.empty() && !at_end()) return tessalo::fail(error("expected the end of the line"));
        entries.push_back(std::move(e));
    }
    trailer = std::move(prefix);
    return {};
}

enum class Flavor : std::uint8_t { Root, Header, Implicit, Dotted, Inline, InlineDotted, None };

struct Node {
    ItemKind kind = ItemKind::Table;
    Flavor flavor = Flavor::None;
    std::vector<std::pair<std::string, int>> children;  ///< arrays of tables: elements, unnamed
    std::vector<std::string> names;                     ///< key names from the root
    int header = -1;                                    ///< entry of its own header line
    int section = -2;  ///< standard tables: where its keys live (-1 root section, -2 nowhere)
    std::vector<std::string> prefix;  ///< dotted prefix within the section or inline table
    int kv = -1;                      ///< entry whose value holds this item
    std::vector<std::size_t> ipath;   ///< inline-entry indices from that value down
};

struct Index {
    std::vector<Node> nodes;
    std::vector<int> entry_section;  ///< per entry: its section's header entry, or -1

    int find(int node, std::string_view name) const {
        for (const auto& [key, id] : nodes[static_cast<std::size_t>(node)].children)
            if (key == name) return id;
        return -1;
    }
    int add(int parent, std::string name, Node n) {
        n.names = nodes[static_cast<std::size_t>(parent)].names;
        if (nodes[static_cast<std::size_t>(parent)].kind != ItemKind::ArrayOfTables) n.names.push_back(name);
        nodes.push_back(std::move(n));
        int id = static_cast<int>(nodes.size() - 1);
        nodes[static_cast<std::size_t>(parent)].children.emplace_back(std::move(name), id);
        return id;
    }
    Node& at(int id) { return nodes[static_cast<std::size_t>(id)]; }
    const Node& at(int id) const { return nodes[static_cast<std::size_t>(id)]; }
};

namespace {

ValueNode* value_at(std::vector<Entry>& entries, int kv, const std::vector<std::size_t>& ipath) {
    if (kv < 0 || static_cast<std::size_t>(kv) >= entries.size()) return nullptr;
    ValueNode* v = &entries[static_cast<std::size_t>(kv)].value;
    for (auto j : ipath) {
        if (v->kind != ValueKind::InlineTable || j >= v->entries.size()) return nullptr;
        v = &v->entries[j].value;
    }
    return v;
}

void add_value_node(Index& ix, std::vector<Entry>& entries, int parent, const std::string& name, int kv,
                    std::vector<std::size_t> ipath) {
    const ValueNode* v = value_at(entries, kv, ipath);
    if (!v) return;
    Node n;
    n.kv = kv;
    n.ipath = std::move(ipath);
    if (v->kind != ValueKind::InlineTable) {
        n.kind = ItemKind::Value;
        ix.add(parent, name, std::move(n));
        return;
    }
    n.kind = ItemKind::InlineTable;
    n.flavor = Flavor::Inline;
    auto table_path = n.ipath;
    int id = ix.add(parent, name, std::move(n));
    for (std::size_t j = 0; j < v->entries.size(); ++j) {
        const auto& ie = v->entries[j];
        int cur = id;
        std::vector<std::string> pre;
        bool ok = true;
        for (std::size_t k = 0; k + 1 < ie.key.size(); ++k) {
            pre.push_back(ie.key[k].name);
            int c = ix.find(cur, ie.key[k].name);
            if (c < 0) {
                Node d;
                d.kind = ItemKind::InlineTable;
                d.flavor = Flavor::InlineDotted;
                d.kv = kv;
                d.ipath = table_path;
                d.prefix = pre;
                c = ix.add(cur, ie.key[k].name, std::move(d));
            } else if (ix.at(c).kind != ItemKind::InlineTable) {
                ok = false;
                break;
            }
            cur = c;
        }
        if (!ok) continue;
        auto child_path = table_path;
        child_path.push_back(j);
        add_value_node(ix, entries, cur, ie.key.back().name, kv, std::move(child_path));
    }
}

Index* build_index(std::vector<Entry>& entries) {
    auto* ix = new Index;
    Node root;
    root.flavor = Flavor::Root;
    root.section = -1;
    ix->nodes.push_back(std::move(root));
    ix->entry_section.assign(entries.size(), -1);
    int cur = 0;
    int cur_section = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto& e = entries[i];
        int ei = static_cast<int>(i);
        if (e.kind != EntryKind::KeyValue) {
            int n = 0;
            bool ok = !e.key.empty();
            for (std::size_t k = 0; ok && k + 1 < e.key.size(); ++k) {
                int c = ix->find(n, e.key[k].name);
                if (c < 0) {
                    Node d;
                    d.flavor = Flavor::Implicit;
                    c = ix->add(n, e.key[k].name, std::move(d));
                } else if (ix->at(c).kind == ItemKind::ArrayOfTables) {
                    if (ix->at(c).children.empty()) ok = false;
                    else c = ix->at(c).children.back().second;
                } else if (ix->at(c).kind != ItemKind::Table) {
                    ok = false;
                }
                n = c;
            }
            cur_section = ei;
            ix->entry_section[i] = ei;
            if (!ok) {
                cur = -1;
                continue;
            }
            const auto& last = e.key.back().name;
            int c = ix->find(n, last);
            if (e.kind == EntryKind::Table) {
                if (c < 0) {
                    Node d;
                    d.flavor = Flavor::Header;
                    d.header = ei;
                    d.section = ei;
                    c = ix->add(n, last, std::move(d));
                } else if (ix->at(c).kind == ItemKind::Table && ix->at(c).flavor == Flavor::Implicit) {
                    ix->at(c).flavor = Flavor::Header;
                    ix->at(c).header = ei;
                    ix->at(c).section = ei;
                } else {
                    c = -1;  // a second definition: toml++ refuses these
                }
                cur = c;
            } else {
                if (c < 0) {
                    Node d;
                    d.kind = ItemKind::ArrayOfTables;
                    c = ix->add(n, last, std::move(d));
                } else if (ix->at(c).kind != ItemKind::ArrayOfTables) {
                    cur = -1;
                    continue;
                }
                Node el;
                el.flavor = Flavor::Header;
                el.header = ei;
                el.section = ei;
                cur = ix->add(c, "", std::move(el));
            }
            continue;
        }
        ix->entry_section[i] = cur_section;
        if (cur < 0 || e.key.empty()) continue;
        int n = cur;
        std::vector<std::string> pre;
        bool ok = true;
        for (std::size_t k = 0; k + 1 < e.key.size(); ++k) {
            pre.push_back(e.key[k].name);
            int c = ix->find(n, e.key[k].name);
            if (c < 0) {
                Node d;
                d.flavor = Flavor::Dotted;
                d.section = cur_section;
                d.prefix = pre;
                c = ix->add(n, e.key[k].name, std::move(d));
            } else if (ix->at(c).kind != ItemKind::Table) {
                ok = false;
                break;
            }
            n = c;
        }
        if (ok) add_value_node(*ix, entries, n, e.key.back().name, ei, {});
    }
    return ix;
}

void collect(const Index& ix, int id, std::vector<int>& out) {
    const Node& n = ix.at(id);
    if (n.header >= 0) out.push_back(n.header);
    if ((n.kind == ItemKind::Value || n.flavor == Flavor::Inline) && n.ipath.empty() && n.kv >= 0) out.push_back(n.kv);
    if (n.kind == ItemKind::Table || n.kind == ItemKind::ArrayOfTables)
        for (const auto& c : n.children) collect(ix, c.second, out);
}

std::vector<int> subtree(const Index& ix, int id) {
    std::vector<int> out;
    collect(ix, id, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool is_blank_line(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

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

bool starts_with_blank_line(std::string_view s) {
    auto nl = s.find('\n');
    return nl != std::string_view::npos && is_blank_line(s.substr(0, nl + 1));
}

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

/// The edits, with access to a document's insides.
struct DocumentAccess {
    Document& doc;

    std::vector<Entry>& entries() { return doc.m_entries; }
    const Index& ix() { return doc.index(); }

    int resolve(const std::vector<PathStep>& path) {
        const Index& x = ix();
        int id = 0;
        for (const auto& step : path) {
            int c = x.find(id, step.key);
            if (c < 0) return -1;
            if (step.index) {
                if (x.at(c).kind != ItemKind::ArrayOfTables || *step.index >= x.at(c).children.size()) return -1;
                c = x.at(c).children[*step.index].second;
            } else if (x.at(c).kind == ItemKind::ArrayOfTables) {
                return -1;
            }
            id = c;
        }
        return id;
    }

    detail::ValueNode* value_of(const Node& n) { return detail::value_at(entries(), n.kv, n.ipath); }

    void insert_entries(std::size_t pos, std::vector<Entry> added) {
        if (added.empty()) return;
        auto& es = entries();
        pos = std::min(pos, es.size());
        if (pos > 0 && es[pos - 1].newline.empty()) es[pos - 1].newline = doc.m_newline;
        if (pos == es.size() && !doc.m_trailer.empty()) {
            // New items at the end go below the user's closing comments, which stay put.
            std::string t = std::move(doc.m_trailer);
            doc.m_trailer.clear();
            if (t.back() != '\n') t += doc.m_newline;
            added.front().prefix = t + added.front().prefix;
        }
        for (auto& e : added)
            if (e.newline.empty()) e.newline = doc.m_newline;
        es.insert(es.begin() + static_cast<std::ptrdiff_t>(pos), std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
        doc.touch();
    }

    void erase_entries(std::vector<int> which) {
        auto& es = entries();
        std::sort(which.begin(), which.end());
        // Runs of neighbouring entries, last run first so indices stay valid.
        std::size_t j = which.size();
        while (j > 0) {
            std::size_t end = j;
            std::size_t start = j - 1;
            while (start > 0 && which[start - 1] == which[start] - 1) --start;
            auto a = static_cast<std::size_t>(which[start]);
            auto b = static_cast<std::size_t>(which[end - 1]);
            std::string keep = detail::kept_part(es[a].prefix);
            es.erase(es.begin() + static_cast<std::ptrdiff_t>(a), es.begin() + static_cast<std::ptrdiff_t>(b + 1));
            if (a == 0 && a < es.size()) {
                // Nothing above any more: the survivor's leading blank lines would open the text.
                auto& p = es[a].prefix;
                while (detail::starts_with_blank_line(p)) p.erase(0, p.find('\n') + 1);
            }
            if (!keep.empty()) {
                bool blank_only = keep.find('#') == std::string::npos;
                if (a < es.size()) {
                    if (!(blank_only && detail::starts_with_blank_line(es[a].prefix))) es[a].prefix = keep + es[a].prefix;
                } else if (!blank_only) {
                    doc.m_trailer = keep + doc.m_trailer;
                }
            }
            j = start;
        }
        doc.touch();
    }

    void remove_node(int id) { erase_entries(detail::subtree(ix(), id)); }

    /// Where a new table below `t` goes: after everything of `t`, at a section boundary.
    std::size_t table_position(int t) {
        const Index& x = ix();
        if (x.at(t).flavor == Flavor::Root) return entries().size();
        auto sub = detail::subtree(x, t);
        std::size_t pos = sub.empty() ? entries().size() : static_cast<std::size_t>(sub.back()) + 1;
        while (pos < entries().size() && entries()[pos].kind == EntryKind::KeyValue) ++pos;
        return pos;
    }

    /// A header made by an edit that still holds nothing: a new sub-table takes its place,
    /// so "[a]" then "[a.b]" is written as just "[a.b]".
    int foldable_header(int t) {
        const Index& x = ix();
        const Node& n = x.at(t);
        if (n.flavor != Flavor::Header || n.header < 0 || !entries()[static_cast<std::size_t>(n.header)].created)
            return -1;
        if (entries()[static_cast<std::size_t>(n.header)].kind != EntryKind::Table) return -1;
        auto sub = detail::subtree(x, t);
        return sub.size() == 1 ? n.header : -1;
    }

    Entry new_header(EntryKind kind, const std::vector<std::string>& names, std::size_t pos) {
        Entry h;
        h.kind = kind;
        h.key = detail::key_of(names);
        h.prefix = pos > 0 || !doc.m_trailer.empty() ? doc.m_newline : std::string();
        h.created = true;
        return h;
    }

    /// Gives an implicit table a header of its own, in front of its first sub-table.
    void materialise(int t) {
        const Index& x = ix();
        auto sub = detail::subtree(x, t);
        std::size_t pos = sub.empty() ? entries().size() : static_cast<std::size_t>(sub.front());
        Entry h = new_header(EntryKind::Table, x.at(t).names, pos);
        std::vector<Entry> added;
        added.push_back(std::move(h));
        insert_entries(pos, std::move(added));
    }

    void insert_key_value(const std::vector<PathStep>& path, std::string_view key, const detail::ValueNode& v) {
        int t = resolve(path);
        if (t < 0) return;
        if (ix().at(t).flavor == Flavor::Implicit) {
            materialise(t);
            t = resolve(path);
            if (t < 0) return;
        }
        const Node& n = ix().at(t);
        if (n.section == -2) return;
        auto& es = entries();
        std::size_t first = n.section < 0 ? 0 : static_cast<std::size_t>(n.section) + 1;
        std::size_t pos = first;
        const Entry* sibling = nullptr;
        for (std::size_t i = first; i < es.size() && es[i].kind == EntryKind::KeyValue; ++i) {
            if (detail::key_starts_with(es[i].key, n.prefix)) {
                pos = i + 1;
                sibling = &es[i];
            }
        }
        Entry e;
        e.kind = EntryKind::KeyValue;
        auto names = n.prefix;
        names.emplace_back(key);
        e.key = detail::key_of(names);
        e.key.back().trail = " ";
        e.after_eq = " ";
        e.value = v;
        e.created = true;
        if (sibling) e.indent = sibling->indent;
        std::vector<Entry> added;
        added.push_back(std::move(e));
        insert_entries(pos, std::move(added));
    }

    Document extract_table(int id) {
        const Index& x = ix();
        const Node& n = x.at(id);
        std::size_t d = n.names.size();
        Document out;
        out.m_newline = doc.m_newline;
        // The table's own keys go first: its header may come after its sub-tables' headers
        // ("[a.b]" ... "[a]"), and in the re-rooted text keys below a header belong to it.
        std::vector<Entry> deeper;
        for (int ei : detail::subtree(x, id)) {
            const Entry& e = entries()[static_cast<std::size_t>(ei)];
            if (e.kind != EntryKind::KeyValue) {
                if (e.key.size() <= d) continue;  // the table's own header
                Entry c = e;
                c.key.erase(c.key.begin(), c.key.begin() + static_cast<std::ptrdiff_t>(d));
                c.key.front().lead.clear();
                c.created = false;
                deeper.push_back(std::move(c));
                continue;
            }
            int s = x.entry_section[static_cast<std::size_t>(ei)];
            std::size_t h = s < 0 ? 0 : entries()[static_cast<std::size_t>(s)].key.size();
            Entry c = e;
            c.created = false;
            if (d > h) {
                std::size_t strip = d - h;
                if (strip >= c.key.size()) continue;
                c.key.erase(c.key.begin(), c.key.begin() + static_cast<std::ptrdiff_t>(strip));
                c.key.front().lead.clear();
            }
            if (h > d) deeper.push_back(std::move(c));
            else out.m_entries.push_back(std::move(c));
        }
        std::move(deeper.begin(), deeper.end(), std::back_inserter(out.m_entries));
        return out;
    }

    Item make_item(int id) {
        const Index& x = ix();
        const Node& n = x.at(id);
        Item item;
        if (n.kind == ItemKind::Value || n.kind == ItemKind::InlineTable) {
            const detail::ValueNode* v = value_of(n);
            if (!v) return item;
            item.m_kind = n.kind;
            item.m_value = n.flavor == Flavor::InlineDotted ? Value(detail::inline_subtable(*v, n.prefix)) : Value(*v);
            return item;
        }
        auto fill_header = [&](const Node& t) {
            if (t.header < 0) return;
            const Entry& h = entries()[static_cast<std::size_t>(t.header)];
            item.m_header_prefix = h.prefix;
            item.m_header_suffix = h.suffix;
        };
        if (n.kind == ItemKind::Table) {
            item.m_kind = ItemKind::Table;
            item.m_explicit_header = n.header >= 0;
            fill_header(n);
            item.m_tables.push_back(extract_table(id));
            return item;
        }
        item.m_kind = ItemKind::ArrayOfTables;
        item.m_explicit_header = true;
        if (!n.children.empty()) fill_header(x.at(n.children.front().second));
        for (const auto& c : n.children) item.m_tables.push_back(extract_table(c.second));
        return item;
    }

    /// Entries that write `table` (a re-rooted document) at `names`.
    std::vector<Entry> table_entries(const std::vector<std::string>& names, const Document& table, bool aot,
                                     bool explicit_header, const std::string& hprefix, const std::string& hsuffix,
                                     std::size_t pos) {
        std::vector<Entry> out;
        std::size_t split = 0;
        while (split < table.m_entries.size() && table.m_entries[split].kind == EntryKind::KeyValue) ++split;
        bool need_header = aot || explicit_header || split > 0 || table.m_entries.empty();
        if (need_header) {
            Entry h = new_header(aot ? EntryKind::ArrayTable : EntryKind::Table, names, pos);
            // The table's own comment lines come along, one blank line above them.
            if (!hprefix.empty()) h.prefix = detail::starts_with_blank_line(hprefix) || pos == 0 ? hprefix : h.prefix + hprefix;
            h.suffix = hsuffix;
            h.created = false;
            out.push_back(std::move(h));
        }
        auto base = detail::key_of(names);
        for (std::size_t i = 0; i < table.m_entries.size(); ++i) {
            Entry c = table.m_entries[i];
            c.created = false;
            if (i >= split && c.kind != EntryKind::KeyValue) {
                auto key = base;
                c.key.front().lead.clear();
                key.insert(key.end(), c.key.begin(), c.key.end());
                c.key = std::move(key);
            }
            if (c.newline.empty()) c.newline = doc.m_newline;
            out.push_back(std::move(c));
        }
        if (!need_header && !out.empty() && out.front().prefix.empty() && pos > 0) out.front().prefix = doc.m_newline;
        return out;
    }

    void place_tables(int t, std::vector<Entry> added) {
        if (added.empty()) return;
        int fold = foldable_header(t);
        if (fold >= 0 && added.front().kind != EntryKind::KeyValue) {
            auto pos = static_cast<std::size_t>(fold);
            added.front().prefix = entries()[pos].prefix;
            entries().erase(entries().begin() + static_cast<std::ptrdiff_t>(pos));
            doc.touch();
            insert_entries(pos, std::move(added));
            return;
        }
        insert_entries(table_position(t), std::move(added));
    }
};

// ---- Document ----

Document::Document() = default;
Document::~Document() { delete m_index; }
Document::Document(const Document& other)
    : m_bom(other.m_bom), m_entries(other.m_entries), m_trailer(other.m_trailer), m_newline(other.m_newline) {}
Document::Document(Document&& other) noexcept
    : m_bom(std::move(other.m_bom)),
      m_entries(std::move(other.m_entries)),
      m_trailer(std::move(other.m_trailer)),
      m_newline(std::move(other.m_newline)),
      m_index(other.m_index) {
    other.m_index = nullptr;
}
Document& Document::operator=(const Document& other) {
    if (this != &other) {
        Document copy(other);
        *this = std::move(copy);
    }
    return *this;
}
Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        delete m_index;
        m_bom = std::move(other.m_bom);
        m_entries = std::move(other.m_entries);
        m_trailer = std::move(other.m_trailer);
        m_newline = std::move(other.m_newline);
        m_index = other.m_index;
        other.m_index = nullptr;
    }
    return *this;
}

void Document::touch() {
    delete m_index;
    m_index = nullptr;
}

const detail::Index& Document::index() const {
    if (!m_index) m_index = detail::build_index(const_cast<std::vector<Entry>&>(m_entries));
    return *m_index;
}

Result<Document> Document::parse(std::string_view text, bool any_leading_boms) {
    Document doc;
    while (text.starts_with("\xEF\xBB\xBF")) {
        doc.m_bom += "\xEF\xBB\xBF";
        text.remove_prefix(3);
        if (!any_leading_boms) break;
    }
    TESSALO_TRY(validate(text));
    detail::Reader reader(text);
    TESSALO_TRY(reader.read_document(doc.m_entries, doc.m_trailer));
    doc.m_entries.shrink_to_fit();
    auto nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') doc.m_newline = "\r\n";
    return doc;
}

std::string Document::render() const {
    std::string out;
    out.reserve(m_entries.size() * 32 + m_trailer.size() + 8);
    out += m_bom;
    for (const auto& e : m_entries) detail::render_entry_to(out, e);
    out += m_trailer;
    return out;
}

std::string_view Document::newline() const { return m_newline; }

// ---- Item ----

Item Item::from_value(Value v) {
    Item item;
    item.m_kind = v.is_inline_table() ? ItemKind::InlineTable : ItemKind::Value;
    item.m_value = std::move(v);
    return item;
}

Item Item::from_table(Document doc) {
    Item item;
    item.m_kind = ItemKind::Table;
    item.m_tables.push_back(std::move(doc));
    return item;
}

std::string Item::render_table() const {
    if (m_kind != ItemKind::Table || m_tables.empty()) return {};
    return m_tables.front().render();
}

// ---- TableRef ----

namespace {
std::vector<PathStep> child_path(const std::vector<PathStep>& path, std::string_view key,
                                 std::optional<std::size_t> index = std::nullopt) {
    auto p = path;
    p.push_back(PathStep{std::string(key), index});
    return p;
}
}  // namespace

bool TableRef::valid() const {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    return t >= 0 && (a.ix().at(t).kind == ItemKind::Table || a.ix().at(t).kind == ItemKind::InlineTable);
}

bool TableRef::is_inline() const {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    return t >= 0 && a.ix().at(t).kind == ItemKind::InlineTable;
}

std::vector<std::string> TableRef::keys() const {
    DocumentAccess a{*m_doc};
    std::vector<std::string> out;
    int t = a.resolve(m_path);
    if (t < 0) return out;
    const Node& n = a.ix().at(t);
    if (n.kind != ItemKind::Table && n.kind != ItemKind::InlineTable) return out;
    for (const auto& c : n.children) out.push_back(c.first);
    return out;
}

ItemKind TableRef::kind(std::string_view key) const {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return ItemKind::None;
    int c = a.ix().find(t, key);
    return c < 0 ? ItemKind::None : a.ix().at(c).kind;
}

std::optional<Value> TableRef::value(std::string_view key) const {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return std::nullopt;
    int c = a.ix().find(t, key);
    if (c < 0) return std::nullopt;
    const Node& n = a.ix().at(c);
    if (n.kind != ItemKind::Value && n.kind != ItemKind::InlineTable) return std::nullopt;
    const detail::ValueNode* v = a.value_of(n);
    if (!v) return std::nullopt;
    if (n.flavor == Flavor::InlineDotted) return Value(detail::inline_subtable(*v, n.prefix));
    return Value(*v);
}

std::optional<std::string> TableRef::get_string(std::string_view key) const {
    auto v = value(key);
    return v ? v->as_string() : std::nullopt;
}
std::optional<bool> TableRef::get_bool(std::string_view key) const {
    auto v = value(key);
    return v ? v->as_bool() : std::nullopt;
}
std::optional<std::int64_t> TableRef::get_integer(std::string_view key) const {
    auto v = value(key);
    return v ? v->as_integer() : std::nullopt;
}

std::optional<TableRef> TableRef::table(std::string_view key) const {
    auto k = kind(key);
    if (k != ItemKind::Table && k != ItemKind::InlineTable) return std::nullopt;
    return TableRef(m_doc, child_path(m_path, key));
}

std::size_t TableRef::array_of_tables_size(std::string_view key) const {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return 0;
    int c = a.ix().find(t, key);
    if (c < 0 || a.ix().at(c).kind != ItemKind::ArrayOfTables) return 0;
    return a.ix().at(c).children.size();
}

std::optional<TableRef> TableRef::element(std::string_view key, std::size_t index) const {
    if (index >= array_of_tables_size(key)) return std::nullopt;
    return TableRef(m_doc, child_path(m_path, key, index));
}

void TableRef::set(std::string_view key, const Value& value) {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return;
    const Node& n = a.ix().at(t);
    if (n.kind == ItemKind::InlineTable) {
        if (auto* tv = a.value_of(n)) detail::inline_set(*tv, n.prefix, key, value.node());
        m_doc->touch();
        return;
    }
    if (n.kind != ItemKind::Table) return;
    int c = a.ix().find(t, key);
    if (c >= 0) {
        const Node& cn = a.ix().at(c);
        if ((cn.kind == ItemKind::Value || cn.flavor == Flavor::Inline) && cn.ipath.empty()) {
            // Same key, same place, same spacing and comment: only the value text changes.
            a.entries()[static_cast<std::size_t>(cn.kv)].value = value.node();
            m_doc->touch();
            return;
        }
        a.remove_node(c);
    }
    a.insert_key_value(m_path, key, value.node());
}

std::optional<Item> TableRef::copy(std::string_view key) const {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return std::nullopt;
    int c = a.ix().find(t, key);
    if (c < 0) return std::nullopt;
    return a.make_item(c);
}

std::optional<Item> TableRef::remove(std::string_view key) {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return std::nullopt;
    int c = a.ix().find(t, key);
    if (c < 0) return std::nullopt;
    Item item = a.make_item(c);
    const Node& n = a.ix().at(t);
    if (n.kind == ItemKind::InlineTable) {
        if (auto* tv = a.value_of(n)) detail::inline_remove(*tv, n.prefix, key);
        m_doc->touch();
    } else {
        a.remove_node(c);
    }
    return item;
}

Result<void> TableRef::insert(std::string_view key, const Item& item) {
    if (item.kind() == ItemKind::None) return tessalo::fail("nothing to insert");
    if (item.kind() == ItemKind::Value || item.kind() == ItemKind::InlineTable) {
        if (!valid()) return tessalo::fail(tessalo::cat(key, " has no table to go into"));
        set(key, item.value());
        return {};
    }
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return tessalo::fail(tessalo::cat(key, " has no table to go into"));
    if (a.ix().at(t).kind == ItemKind::InlineTable) {
        // Inside an inline table a table can only be written inline: plain keys only.
        if (item.kind() != ItemKind::Table) return tessalo::fail(tessalo::cat(key, " cannot go into an inline table"));
        const Document& d = item.tables().front();
        detail::ValueNode v;
        v.kind = ValueKind::InlineTable;
        for (const auto& e : d.m_entries) {
            if (e.kind != EntryKind::KeyValue)
                return tessalo::fail(tessalo::cat(key, " has sub-tables and cannot be written inline"));
            detail::InlineEntry ie;
            ie.key = e.key;
            ie.key.front().lead = " ";
            ie.key.back().trail = " ";
            ie.after_eq = " ";
            ie.value = e.value;
            v.entries.push_back(std::move(ie));
        }
        if (!v.entries.empty()) v.entries.back().post = " ";
        set(key, Value(std::move(v)));
        return {};
    }
    if (a.ix().at(t).kind != ItemKind::Table) return tessalo::fail(tessalo::cat(key, " has no table to go into"));
    int c = a.ix().find(t, key);
    if (c >= 0) {
        a.remove_node(c);
        t = a.resolve(m_path);
        if (t < 0) return tessalo::fail(tessalo::cat(key, " has no table to go into"));
    }
    auto names = a.ix().at(t).names;
    names.emplace_back(key);
    bool aot = item.kind() == ItemKind::ArrayOfTables;
    std::vector<Entry> added;
    for (std::size_t i = 0; i < item.tables().size(); ++i) {
        auto part = a.table_entries(names, item.tables()[i], aot, item.m_explicit_header,
                                    i == 0 ? item.m_header_prefix : std::string(),
                                    i == 0 ? item.m_header_suffix : std::string(), 1);
        std::move(part.begin(), part.end(), std::back_inserter(added));
    }
    if (added.empty()) return {};
    auto pos = a.table_position(t);
    if (pos == 0 && added.front().prefix == m_doc->m_newline && item.m_header_prefix.empty()) added.front().prefix.clear();
    a.place_tables(t, std::move(added));
    return {};
}

Result<TableRef> TableRef::table_mut_or_insert(std::string_view key) {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    auto not_table = [&] { return tessalo::fail(tessalo::cat(key, " is not a TOML table")); };
    if (t < 0 || a.ix().at(t).kind != ItemKind::Table) return not_table();
    int c = a.ix().find(t, key);
    if (c >= 0 && a.ix().at(c).kind == ItemKind::Table) return TableRef(m_doc, child_path(m_path, key));
    if (c >= 0) {
        a.remove_node(c);
        t = a.resolve(m_path);
        if (t < 0) return not_table();
    }
    auto names = a.ix().at(t).names;
    names.emplace_back(key);
    auto pos = a.table_position(t);
    std::vector<Entry> added;
    added.push_back(a.new_header(EntryKind::Table, names, pos));
    a.place_tables(t, std::move(added));
    TableRef out(m_doc, child_path(m_path, key));
    if (!out.valid() || out.is_inline()) return not_table();
    return out;
}

bool TableRef::rename(std::string_view from, std::string_view to) {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0 || from == to) return false;
    int c = a.ix().find(t, from);
    if (c < 0 || a.ix().find(t, to) >= 0) return false;
    const Node& n = a.ix().at(t);
    if (n.kind == ItemKind::InlineTable) {
        auto* tv = a.value_of(n);
        bool ok = tv && detail::inline_rename(*tv, n.prefix, from, to);
        m_doc->touch();
        return ok;
    }
    std::size_t d = n.names.size();
    auto rename_part = [&](detail::KeyPart& part) {
        part.name.assign(to);
        part.raw = quote_key(to);
    };
    for (int ei : detail::subtree(a.ix(), c)) {
        Entry& e = a.entries()[static_cast<std::size_t>(ei)];
        if (e.kind != EntryKind::KeyValue) {
            if (d < e.key.size()) rename_part(e.key[d]);
            continue;
        }
        int s = a.ix().entry_section[static_cast<std::size_t>(ei)];
        std::size_t h = s < 0 ? 0 : a.entries()[static_cast<std::size_t>(s)].key.size();
        if (d >= h && d - h < e.key.size()) rename_part(e.key[d - h]);
    }
    m_doc->touch();
    return true;
}

bool TableRef::remove_array_element(std::string_view key, std::size_t index) {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return false;
    int c = a.ix().find(t, key);
    if (c < 0) return false;
    const Node& n = a.ix().at(c);
    if (n.kind == ItemKind::ArrayOfTables) {
        if (index >= n.children.size()) return false;
        a.remove_node(n.children[index].second);
        return true;
    }
    if (n.kind != ItemKind::Value) return false;
    auto* v = a.value_of(n);
    bool ok = v && detail::array_remove(*v, index);
    m_doc->touch();
    return ok;
}

}  // namespace toml_edit
