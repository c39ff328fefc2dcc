// The document: entries in text order, the logical index over them, and the edits.

#include <algorithm>
#include <cstdint>

#include "core/cat.hpp"
#include "toml_edit/detail.hpp"

namespace toml_edit {
namespace detail {

Result<void> Reader::read_document(std::vector<Entry>* entries, std::vector<Slot>* slots, std::string& trailer) {
    std::string prefix;
    std::size_t entry_start = m_pos;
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
            // Kept as a span, a value is only stepped over: a long array costs no tree.
            if (entries) e.value = TESSALO_TRY(read_value());
            else TESSALO_TRY(skip_value());
        }
        e.suffix = read_ws();
        e.suffix += read_comment();
        e.newline = read_newline();
        if (e.newline.empty() && !at_end()) return tessalo::fail(error("expected the end of the line"));
        if (slots) {
            Slot slot;
            slot.kind = e.kind;
            slot.begin = static_cast<std::uint32_t>(entry_start);
            slot.end = static_cast<std::uint32_t>(m_pos);
            slots->push_back(std::move(slot));
        }
        if (entries) entries->push_back(std::move(e));
        entry_start = m_pos;
    }
    trailer = std::move(prefix);
    return {};
}

Result<void> Reader::read_entry_head(Entry& e) {
    auto start = m_pos;
    for (;;) {
        auto save = m_pos;
        read_ws();
        read_comment();
        auto nl = read_newline();
        if (nl.empty()) {
            if (at_end()) return tessalo::fail(error("no entry"));
            m_pos = save;
            break;
        }
    }
    e.prefix.assign(m_text.substr(start, m_pos - start));
    e.indent = read_ws();
    if (peek() == '[') {
        bool array = peek(1) == '[';
        e.kind = array ? EntryKind::ArrayTable : EntryKind::Table;
        m_pos += array ? 2 : 1;
        e.key = TESSALO_TRY(read_key());
        return {};
    }
    e.kind = EntryKind::KeyValue;
    e.key = TESSALO_TRY(read_key());
    if (peek() != '=') return tessalo::fail(error("expected '=' after key"));
    ++m_pos;
    read_ws();
    if (peek() == '{') e.value = TESSALO_TRY(read_value());
    return {};
}

enum class Flavor : std::uint8_t { Root, Header, Implicit, Dotted, Inline, InlineDotted, None };

/// One item of the logical tree. Kept small: a 2,000-line config has a node per entry, and
/// the index is rebuilt after every edit. The key name lives in the index's name buffer;
/// the rarely needed dotted prefix and inline path live in `Index::extras`.
struct Node {
    // Children in document order (arrays of tables: their elements), as a list through the
    // nodes: no allocation per node.
    int first_child = -1;
    int last_child = -1;
    int next_sibling = -1;
    std::uint32_t child_count = 0;
    int parent = -1;
    int header = -1;   ///< entry of its own header line
    int section = -2;  ///< standard tables: where its keys live (-1 root section, -2 nowhere)
    int kv = -1;       ///< entry whose value holds this item
    int extra = -1;    ///< its dotted prefix and inline path in `Index::extras`, or -1 (none)
    std::uint32_t depth = 0;  ///< number of key names from the root
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;  ///< elements of arrays of tables are unnamed
    ItemKind kind = ItemKind::Table;
    Flavor flavor = Flavor::None;
};

/// Where a dotted-key table's prefix is written, rather than a copy of it: the first
/// `prefix_len` parts of a key (of entry `key_entry` for a dotted table in a section, of
/// inline entry `key_item` of the inline table at `ipath` for one inside an inline table).
/// A key of N parts makes N tables; copies would cost N^2.
struct NodeExtra {
    std::vector<std::size_t> ipath;  ///< inline-entry indices from the kv entry's value down
    int key_entry = -1;
    std::uint32_t key_item = 0;
    std::uint32_t prefix_len = 0;
};

struct Index {
    std::vector<Node> nodes;
    std::vector<NodeExtra> extras;
    std::string name_text;                    ///< every node's key name, back to back
    std::vector<int> entry_section;           ///< per entry: its section's header entry, or -1
    std::vector<std::uint32_t> header_depth;  ///< per entry: key length of its section's header
    std::vector<int> slots_by_name;           ///< open-addressing hash of (parent, name) -> node, -1 empty

    std::size_t section_depth(int entry) const { return header_depth[static_cast<std::size_t>(entry)]; }

    std::string_view name(int id) const {
        const Node& n = at(id);
        return std::string_view(name_text).substr(n.name_at, n.name_size);
    }
    const std::vector<std::size_t>& ipath(const Node& n) const {
        static const std::vector<std::size_t> none;
        return n.extra < 0 ? none : extras[static_cast<std::size_t>(n.extra)].ipath;
    }
    const NodeExtra* extra(const Node& n) const {
        return n.extra < 0 ? nullptr : &extras[static_cast<std::size_t>(n.extra)];
    }
    /// Gives `n` an extra record (before it is added, or to an existing node).
    void set_extra(Node& n, NodeExtra x) {
        if (x.ipath.empty() && x.prefix_len == 0) return;
        if (n.extra >= 0) {
            extras[static_cast<std::size_t>(n.extra)] = std::move(x);
            return;
        }
        n.extra = static_cast<int>(extras.size());
        extras.push_back(std::move(x));
    }

    static std::size_t hash(int parent, std::string_view key) {
        return std::hash<std::string_view>{}(key) ^ (static_cast<std::size_t>(parent) * 0x9E3779B97F4A7C15ull);
    }
    int find(int node, std::string_view key) const {
        if (slots_by_name.empty()) return -1;
        std::size_t mask = slots_by_name.size() - 1;
        for (std::size_t i = hash(node, key) & mask;; i = (i + 1) & mask) {
            int id = slots_by_name[i];
            if (id < 0) return -1;
            if (at(id).parent == node && name(id) == key) return id;
        }
    }
    void hash_in(int id) {
        std::size_t mask = slots_by_name.size() - 1;
        std::size_t i = hash(at(id).parent, name(id)) & mask;
        while (slots_by_name[i] >= 0) i = (i + 1) & mask;
        slots_by_name[i] = id;
    }
    int add(int parent, std::string_view key, Node n) {
        n.parent = parent;
        n.depth = at(parent).depth;
        bool element = at(parent).kind == ItemKind::ArrayOfTables;
        if (!element) ++n.depth;
        n.name_at = static_cast<std::uint32_t>(name_text.size());
        n.name_size = static_cast<std::uint32_t>(key.size());
        name_text.append(key);
        nodes.push_back(std::move(n));
        int id = static_cast<int>(nodes.size() - 1);
        Node& p = at(parent);
        if (p.last_child >= 0) at(p.last_child).next_sibling = id;
        else p.first_child = id;
        p.last_child = id;
        ++p.child_count;
        if (!element) {  // elements are reached by position, never by name
            if ((nodes.size() + 1) * 2 > slots_by_name.size()) {
                slots_by_name.assign(std::max<std::size_t>(64, slots_by_name.size() * 2), -1);
                for (int j = 1; j < static_cast<int>(nodes.size()); ++j)
                    if (at(at(j).parent).kind != ItemKind::ArrayOfTables) hash_in(j);
            } else {
                hash_in(id);
            }
        }
        return id;
    }
    Node& at(int id) { return nodes[static_cast<std::size_t>(id)]; }
    const Node& at(int id) const { return nodes[static_cast<std::size_t>(id)]; }

    /// The children of a node, for range-for.
    struct Children {
        const Index* ix;
        int first;
        struct iterator {
            const Index* ix;
            int id;
            int operator*() const { return id; }
            iterator& operator++() {
                id = ix->at(id).next_sibling;
                return *this;
            }
            bool operator!=(const iterator& o) const { return id != o.id; }
        };
        iterator begin() const { return {ix, first}; }
        iterator end() const { return {ix, -1}; }
    };
    Children children(int id) const { return Children{this, at(id).first_child}; }
    Children children(const Node& n) const { return Children{this, n.first_child}; }
    /// The `i`-th child (elements of arrays of tables by position), or -1.
    int child_at(const Node& n, std::size_t i) const {
        int c = n.first_child;
        while (c >= 0 && i-- > 0) c = at(c).next_sibling;
        return c;
    }

    /// Key names from the root down to `id` (elements of arrays of tables add none).
    std::vector<std::string> names(int id) const {
        std::vector<std::string> out;
        while (id > 0) {
            int p = at(id).parent;
            if (p < 0) break;
            if (at(p).kind != ItemKind::ArrayOfTables) out.emplace_back(name(id));
            id = p;
        }
        std::reverse(out.begin(), out.end());
        return out;
    }
};

namespace {

ValueNode* value_at(Entry& entry, const std::vector<std::size_t>& ipath) {
    ValueNode* v = &entry.value;
    for (auto j : ipath) {
        if (v->kind != ValueKind::InlineTable || j >= v->entries.size()) return nullptr;
        v = &v->entries[j].value;
    }
    return v;
}

void add_value_node(Index& ix, const ValueNode* v, int parent, std::string_view name, int kv,
                    std::vector<std::size_t> ipath) {
    Node n;
    n.kv = kv;
    if (v->kind != ValueKind::InlineTable) {
        n.kind = ItemKind::Value;
        ix.set_extra(n, NodeExtra{std::move(ipath)});
        ix.add(parent, name, std::move(n));
        return;
    }
    n.kind = ItemKind::InlineTable;
    n.flavor = Flavor::Inline;
    auto table_path = ipath;
    ix.set_extra(n, NodeExtra{std::move(ipath)});
    int id = ix.add(parent, name, std::move(n));
    for (std::size_t j = 0; j < v->entries.size(); ++j) {
        const auto& ie = v->entries[j];
        int cur = id;
        bool ok = true;
        for (std::size_t k = 0; k + 1 < ie.key.size(); ++k) {
            int c = ix.find(cur, ie.key[k].name);
            if (c < 0) {
                Node d;
                d.kind = ItemKind::InlineTable;
                d.flavor = Flavor::InlineDotted;
                d.kv = kv;
                ix.set_extra(d, NodeExtra{table_path, -1, static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k + 1)});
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
        add_value_node(ix, &ie.value, cur, ie.key.back().name, kv, std::move(child_path));
    }
}

std::unique_ptr<Index> build_index(const std::vector<Slot>& slots, std::string_view source) {
    auto ix = std::make_unique<Index>();
    // About a node per entry, a few more for implicit tables and inline tables' keys:
    // reserved once, so that building does not hold two copies of the nodes while growing.
    ix->nodes.reserve(slots.size() + slots.size() / 4 + 8);
    Node root;
    root.flavor = Flavor::Root;
    root.section = -1;
    ix->nodes.push_back(std::move(root));
    ix->entry_section.assign(slots.size(), -1);
    ix->header_depth.assign(slots.size(), 0);
    int cur = 0;
    int cur_section = -1;
    std::uint32_t cur_depth = 0;
    Entry head;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Untouched entries are read only as far as the index needs: key and inline tables.
        const Entry* ep = slots[i].full.get();
        if (!ep) {
            head = Entry();
            Reader reader(source.substr(slots[i].begin, slots[i].end - slots[i].begin));
            if (!reader.read_entry_head(head)) head.verbatim = true;
            ep = &head;
        }
        const Entry& e = *ep;
        int ei = static_cast<int>(i);
        if (e.verbatim) {
            ix->entry_section[i] = cur_section;
            ix->header_depth[i] = cur_depth;
            continue;
        }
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
                    if (ix->at(c).child_count == 0) ok = false;
                    else c = ix->at(c).last_child;
                } else if (ix->at(c).kind != ItemKind::Table) {
                    ok = false;
                }
                n = c;
            }
            cur_section = ei;
            cur_depth = static_cast<std::uint32_t>(e.key.size());
            ix->entry_section[i] = ei;
            ix->header_depth[i] = cur_depth;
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
        ix->header_depth[i] = cur_depth;
        if (cur < 0 || e.key.empty()) continue;
        int n = cur;
        bool ok = true;
        for (std::size_t k = 0; k + 1 < e.key.size(); ++k) {
            int c = ix->find(n, e.key[k].name);
            NodeExtra where{{}, ei, 0, static_cast<std::uint32_t>(k + 1)};
            if (c < 0) {
                Node d;
                d.flavor = Flavor::Dotted;
                d.section = cur_section;
                ix->set_extra(d, std::move(where));
                c = ix->add(n, e.key[k].name, std::move(d));
            } else if (ix->at(c).kind != ItemKind::Table) {
                ok = false;
                break;
            } else if (ix->at(c).flavor == Flavor::Implicit) {
                // A table that headers below it made implicit and that dotted keys now
                // define: its keys live here, written dotted (a header would redefine it).
                Node& d = ix->at(c);
                d.flavor = Flavor::Dotted;
                d.section = cur_section;
                ix->set_extra(d, std::move(where));
            }
            n = c;
        }
        if (ok) add_value_node(*ix, &e.value, n, e.key.back().name, ei, {});
    }
    return ix;
}

void collect(const Index& ix, int id, std::vector<int>& out) {
    const Node& n = ix.at(id);
    if (n.header >= 0) out.push_back(n.header);
    if ((n.kind == ItemKind::Value || n.flavor == Flavor::Inline) && ix.ipath(n).empty() && n.kv >= 0) out.push_back(n.kv);
    if (n.kind == ItemKind::Table || n.kind == ItemKind::ArrayOfTables)
        for (int c : ix.children(n)) collect(ix, c, out);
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

    std::vector<detail::Slot>& slots() { return doc.m_entries; }
    std::size_t count() const { return doc.m_entries.size(); }
    EntryKind kind_at(std::size_t i) const { return doc.m_entries[i].kind; }
    const Index& ix() { return doc.index(); }

    std::string_view span(const detail::Slot& s) const {
        return std::string_view(*doc.m_source).substr(s.begin, s.end - s.begin);
    }
    Entry parse_slot(const detail::Slot& s) const {
        detail::Reader reader(span(s));
        std::vector<Entry> parsed;
        std::string trailer;
        if (reader.read_document(&parsed, nullptr, trailer) && parsed.size() == 1 && trailer.empty())
            return std::move(parsed.front());
        Entry raw;  // cannot happen for text the reader split itself; kept whole to be safe
        raw.kind = s.kind;
        raw.verbatim = true;
        raw.prefix.assign(span(s));
        return raw;
    }
    /// The entry's parts, for an edit (kept from now on).
    Entry& entry(std::size_t i) {
        auto& s = doc.m_entries[i];
        if (!s.full) s.full = std::make_unique<Entry>(parse_slot(s));
        return *s.full;
    }
    /// The entry's prefix, indent and key (and an inline table's value), without reading
    /// the rest of an untouched value.
    Entry head(std::size_t i) const {
        const auto& s = doc.m_entries[i];
        if (s.full) return *s.full;
        Entry e;
        detail::Reader reader(span(s));
        if (!reader.read_entry_head(e)) return parse_slot(s);
        return e;
    }
    Entry head(int i) const { return head(static_cast<std::size_t>(i)); }
    /// A copy of the entry's parts, leaving the document as it is.
    Entry copy_entry(std::size_t i) const {
        const auto& s = doc.m_entries[i];
        return s.full ? *s.full : parse_slot(s);
    }
    Entry& entry(int i) { return entry(static_cast<std::size_t>(i)); }
    Entry copy_entry(int i) const { return copy_entry(static_cast<std::size_t>(i)); }

    int resolve(const std::vector<PathStep>& path) {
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

    /// A dotted-key table's prefix: its key names within its section or inline table.
    std::vector<std::string> prefix_of(const Node& n) {
        std::vector<std::string> out;
        const detail::NodeExtra* x = ix().extra(n);
        if (!x || x->prefix_len == 0) return out;
        const std::vector<detail::KeyPart>* key = nullptr;
        Entry e;
        if (n.flavor == Flavor::Dotted) {
            if (x->key_entry < 0 || static_cast<std::size_t>(x->key_entry) >= count()) return out;
            e = head(x->key_entry);
            key = &e.key;
        } else {
            if (n.kv < 0 || static_cast<std::size_t>(n.kv) >= count()) return out;
            e = head(n.kv);
            const detail::ValueNode* table = detail::value_at(e, x->ipath);
            if (!table || x->key_item >= table->entries.size()) return out;
            key = &table->entries[x->key_item].key;
        }
        for (std::size_t k = 0; k < x->prefix_len && k < key->size(); ++k) out.push_back((*key)[k].name);
        return out;
    }

    /// Resolves `path`, first writing a header for each standard table along it that is
    /// missing: an edit that replaced the only item below an implicit or dotted-key table
    /// took that table away with it. Elements of arrays of tables are never made.
    int resolve_or_create(const std::vector<PathStep>& path) {
        int t = resolve(path);
        if (t >= 0) return t;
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

    /// The value for an edit.
    detail::ValueNode* value_of(const Node& n) {
        if (n.kv < 0 || static_cast<std::size_t>(n.kv) >= count()) return nullptr;
        return detail::value_at(entry(n.kv), ix().ipath(n));
    }
    /// A copy of the value, for a read.
    std::optional<detail::ValueNode> value_copy(const Node& n) {
        if (n.kv < 0 || static_cast<std::size_t>(n.kv) >= count()) return std::nullopt;
        Entry e = copy_entry(n.kv);
        const detail::ValueNode* v = detail::value_at(e, ix().ipath(n));
        if (!v) return std::nullopt;
        return *v;
    }

    void insert_entries(std::size_t pos, std::vector<Entry> added) {
        if (added.empty()) return;
        auto& es = slots();
        pos = std::min(pos, es.size());
        if (pos > 0) {
            const auto& prev = es[pos - 1];
            bool open_end = prev.full ? prev.full->newline.empty() : !span(prev).ends_with('\n');
            if (open_end) entry(pos - 1).newline = doc.m_newline;
        }
        if (pos == es.size() && !doc.m_trailer.empty()) {
            // New items at the end go below the user's closing comments, which stay put.
            std::string t = std::move(doc.m_trailer);
            doc.m_trailer.clear();
            if (t.back() != '\n') t += doc.m_newline;
            added.front().prefix = t + added.front().prefix;
        }
        std::vector<detail::Slot> made;
        made.reserve(added.size());
        for (auto& e : added) {
            if (e.newline.empty()) e.newline = doc.m_newline;
            made.emplace_back(std::move(e));
        }
        es.insert(es.begin() + static_cast<std::ptrdiff_t>(pos), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
        doc.touch();
    }

    void erase_entries(std::vector<int> which) {
        auto& es = slots();
        std::sort(which.begin(), which.end());
        // Runs of neighbouring entries, last run first so indices stay valid.
        std::size_t j = which.size();
        while (j > 0) {
            std::size_t end = j;
            std::size_t start = j - 1;
            while (start > 0 && which[start - 1] == which[start] - 1) --start;
            auto a = static_cast<std::size_t>(which[start]);
            auto b = static_cast<std::size_t>(which[end - 1]);
            std::string keep = detail::kept_part(head(a).prefix);
            es.erase(es.begin() + static_cast<std::ptrdiff_t>(a), es.begin() + static_cast<std::ptrdiff_t>(b + 1));
            if (a == 0 && a < es.size() && detail::starts_with_blank_line(head(a).prefix)) {
                // Nothing above any more: the survivor's leading blank lines would open the text.
                auto& p = entry(a).prefix;
                while (detail::starts_with_blank_line(p)) p.erase(0, p.find('\n') + 1);
            }
            if (!keep.empty()) {
                bool blank_only = keep.find('#') == std::string::npos;
                if (a < es.size()) {
                    if (!(blank_only && detail::starts_with_blank_line(head(a).prefix)))
                        entry(a).prefix = keep + entry(a).prefix;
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
        if (x.at(t).flavor == Flavor::Root) return count();
        auto sub = detail::subtree(x, t);
        std::size_t pos = sub.empty() ? count() : static_cast<std::size_t>(sub.back()) + 1;
        while (pos < count() && kind_at(pos) == EntryKind::KeyValue) ++pos;
        return pos;
    }

    /// A header made by an edit that still holds nothing: a new sub-table takes its place,
    /// so "[a]" then "[a.b]" is written as just "[a.b]".
    int foldable_header(int t) {
        const Index& x = ix();
        const Node& n = x.at(t);
        if (n.flavor != Flavor::Header || n.header < 0 || kind_at(static_cast<std::size_t>(n.header)) != EntryKind::Table)
            return -1;
        const auto& slot = slots()[static_cast<std::size_t>(n.header)];
        if (!slot.full || !slot.full->created) return -1;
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
        std::size_t pos = sub.empty() ? count() : static_cast<std::size_t>(sub.front());
        Entry h = new_header(EntryKind::Table, x.names(t), pos);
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
        // After the table's last key in its own section (never after a sub-table's keys).
        std::size_t pos = n.section < 0 ? 0 : static_cast<std::size_t>(n.section) + 1;
        int last = -1;
        for (int ei : detail::subtree(ix(), t))
            if (kind_at(static_cast<std::size_t>(ei)) == EntryKind::KeyValue &&
                ix().entry_section[static_cast<std::size_t>(ei)] == n.section)
                last = ei;
        std::string indent;
        if (last >= 0) {
            pos = static_cast<std::size_t>(last) + 1;
            indent = head(last).indent;
        }
        auto prefix = prefix_of(n);
        Entry e;
        e.kind = EntryKind::KeyValue;
        auto names = std::move(prefix);
        names.emplace_back(key);
        e.key = detail::key_of(names);
        e.key.back().trail = " ";
        e.after_eq = " ";
        e.value = v;
        e.created = true;
        e.indent = std::move(indent);
        std::vector<Entry> added;
        added.push_back(std::move(e));
        insert_entries(pos, std::move(added));
    }

    Document extract_table(int id) {
        const Index& x = ix();
        const Node& n = x.at(id);
        std::size_t d = n.depth;
        Document out;
        out.m_newline = doc.m_newline;
        // The table's own keys go first: its header may come after its sub-tables' headers
        // ("[a.b]" ... "[a]"), and in the re-rooted text keys below a header belong to it.
        std::vector<Entry> deeper;
        for (int ei : detail::subtree(x, id)) {
            Entry e = copy_entry(ei);
            if (e.verbatim) continue;
            if (e.kind != EntryKind::KeyValue) {
                if (e.key.size() <= d) continue;  // the table's own header
                Entry c = e;
                c.key.erase(c.key.begin(), c.key.begin() + static_cast<std::ptrdiff_t>(d));
                c.key.front().lead.clear();
                c.created = false;
                deeper.push_back(std::move(c));
                continue;
            }
            std::size_t h = x.section_depth(ei);
            Entry c = std::move(e);
            c.created = false;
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
        return out;
    }

    Item make_item(int id) {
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
        auto fill_header = [&](const Node& t) {
            if (t.header < 0) return;
            Entry h = head(t.header);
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
        if (n.first_child >= 0) fill_header(x.at(n.first_child));
        for (int c : x.children(n)) item.m_tables.push_back(extract_table(c));
        return item;
    }

    /// Entries that write `table` (a re-rooted document) at `names`.
    std::vector<Entry> table_entries(const std::vector<std::string>& names, const Document& table, bool aot,
                                     bool explicit_header, const std::string& hprefix, const std::string& hsuffix,
                                     std::size_t pos) {
        std::vector<Entry> out;
        DocumentAccess from{const_cast<Document&>(table)};
        std::size_t split = 0;
        while (split < from.count() && from.kind_at(split) == EntryKind::KeyValue) ++split;
        bool need_header = aot || explicit_header || split > 0 || from.count() == 0;
        if (need_header) {
            Entry h = new_header(aot ? EntryKind::ArrayTable : EntryKind::Table, names, pos);
            // The table's own comment lines come along, one blank line above them.
            if (!hprefix.empty()) h.prefix = detail::starts_with_blank_line(hprefix) || pos == 0 ? hprefix : h.prefix + hprefix;
            h.suffix = hsuffix;
            h.created = false;
            out.push_back(std::move(h));
        }
        auto base = detail::key_of(names);
        for (std::size_t i = 0; i < from.count(); ++i) {
            Entry c = from.copy_entry(i);
            if (c.verbatim) continue;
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
            added.front().prefix = head(pos).prefix;
            slots().erase(slots().begin() + static_cast<std::ptrdiff_t>(pos));
            doc.touch();
            insert_entries(pos, std::move(added));
            return;
        }
        insert_entries(table_position(t), std::move(added));
    }
};

// ---- Document ----

Document::Document() = default;
Document::~Document() = default;
Document::Document(const Document& other)
    : m_bom(other.m_bom),
      m_source(other.m_source),
      m_entries(other.m_entries),
      m_trailer(other.m_trailer),
      m_newline(other.m_newline) {}
Document::Document(Document&& other) noexcept = default;
Document& Document::operator=(const Document& other) {
    if (this != &other) *this = Document(other);
    return *this;
}
Document& Document::operator=(Document&& other) noexcept = default;

void Document::touch() { m_index.reset(); }

const detail::Index& Document::index() const {
    if (!m_index) m_index = detail::build_index(m_entries, m_source ? std::string_view(*m_source) : std::string_view());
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
    if (text.size() >= 0xFFFFFFFFu) return tessalo::fail("TOML text too large");
    doc.m_source = std::make_shared<const std::string>(text);
    detail::Reader reader(*doc.m_source);
    TESSALO_TRY(reader.read_document(nullptr, &doc.m_entries, doc.m_trailer));
    doc.m_entries.shrink_to_fit();
    auto nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') doc.m_newline = "\r\n";
    return doc;
}

std::string Document::render() const {
    std::string out;
    out.reserve((m_source ? m_source->size() : 0) + m_trailer.size() + m_bom.size() + 64);
    out += m_bom;
    for (const auto& s : m_entries) {
        if (s.full) detail::render_entry_to(out, *s.full);
        else out.append(*m_source, s.begin, s.end - s.begin);
    }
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
    for (int c : a.ix().children(n)) out.emplace_back(a.ix().name(c));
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
    auto v = a.value_copy(n);
    if (!v) return std::nullopt;
    if (n.flavor == Flavor::InlineDotted) return Value(detail::inline_subtable(*v, a.prefix_of(n)));
    return Value(std::move(*v));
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
    return a.ix().at(c).child_count;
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
        auto prefix = a.prefix_of(n);
        if (auto* tv = a.value_of(n)) detail::inline_set(*tv, prefix, key, value.node());
        m_doc->touch();
        return;
    }
    if (n.kind != ItemKind::Table) return;
    int c = a.ix().find(t, key);
    if (c >= 0) {
        const Node& cn = a.ix().at(c);
        if ((cn.kind == ItemKind::Value || cn.flavor == Flavor::Inline) && a.ix().ipath(cn).empty()) {
            // Same key, same place, same spacing and comment: only the value text changes.
            a.entry(cn.kv).value = value.node();
            m_doc->touch();
            return;
        }
        a.remove_node(c);
        if (a.resolve_or_create(m_path) < 0) return;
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
        auto prefix = a.prefix_of(n);
        if (auto* tv = a.value_of(n)) detail::inline_remove(*tv, prefix, key);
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
        DocumentAccess from{const_cast<Document&>(d)};
        for (std::size_t i = 0; i < from.count(); ++i) {
            Entry e = from.copy_entry(i);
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
        t = a.resolve_or_create(m_path);
        if (t < 0) return tessalo::fail(tessalo::cat(key, " has no table to go into"));
    }
    auto names = a.ix().names(t);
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
        t = a.resolve_or_create(m_path);
        if (t < 0) return not_table();
    }
    auto names = a.ix().names(t);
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
        auto prefix = a.prefix_of(n);
        auto* tv = a.value_of(n);
        bool ok = tv && detail::inline_rename(*tv, prefix, from, to);
        m_doc->touch();
        return ok;
    }
    std::size_t d = n.depth;
    auto rename_part = [&](detail::KeyPart& part) {
        part.name.assign(to);
        part.raw = quote_key(to);
    };
    for (int ei : detail::subtree(a.ix(), c)) {
        Entry& e = a.entry(ei);
        if (e.kind != EntryKind::KeyValue) {
            if (d < e.key.size()) rename_part(e.key[d]);
            continue;
        }
        std::size_t h = a.ix().section_depth(ei);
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
        if (index >= n.child_count) return false;
        a.remove_node(a.ix().child_at(n, index));
        return true;
    }
    if (n.kind != ItemKind::Value) return false;
    auto* v = a.value_of(n);
    bool ok = v && detail::array_remove(*v, index);
    m_doc->touch();
    return ok;
}

}  // namespace toml_edit
