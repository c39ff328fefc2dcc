// The document's index: reading entry heads and building the logical tree over them.

#include "tessalo/core/toml_edit/index.hpp"

#include <algorithm>

#include "tessalo/base/cat.hpp"

namespace toml_edit::detail {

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

Result<ValueNode> Reader::read_entry_value() {
    for (;;) {
        auto save = m_pos;
        skip_ws();
        skip_comment();
        if (!skip_newline()) {
            if (at_end()) return tessalo::fail(error("no entry"));
            m_pos = save;
            break;
        }
    }
    skip_ws();
    bool escaped = false;
    TESSALO_TRY(scan_key(nullptr, escaped));
    if (peek() != '=') return tessalo::fail(error("expected '=' after key"));
    ++m_pos;
    skip_ws();
    return read_value();
}

bool Reader::read_head_names(EntryKind& kind, std::vector<std::string_view>& names) {
    for (;;) {
        auto save = m_pos;
        skip_ws();
        skip_comment();
        if (!skip_newline()) {
            if (at_end()) return false;
            m_pos = save;
            break;
        }
    }
    skip_ws();
    names.clear();
    bool escaped = false;
    if (peek() == '[') {
        bool array = peek(1) == '[';
        kind = array ? EntryKind::ArrayTable : EntryKind::Table;
        m_pos += array ? 2 : 1;
        return scan_key(&names, escaped) && !escaped;
    }
    kind = EntryKind::KeyValue;
    if (!scan_key(&names, escaped) || escaped || peek() != '=') return false;
    ++m_pos;
    skip_ws();
    return peek() != '{';
}

ValueNode* value_at(Entry& entry, const std::vector<std::size_t>& ipath) {
    ValueNode* v = &entry.value;
    for (auto j : ipath) {
        if (v->kind != ValueKind::InlineTable || j >= v->entries.size()) return nullptr;
        v = &v->entries[j].value;
    }
    return v;
}

namespace {

/// The value's node (and an inline table's keys' nodes) below `parent`; the entry being read
/// holds the value.
void add_value_node(Index& ix, const ValueNode* v, int parent, std::string_view name, std::vector<std::size_t> ipath) {
    Node n;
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
        add_value_node(ix, &ie.value, cur, ie.key.back().name, std::move(child_path));
    }
}

void collect(const Index& ix, const Slots& slots, int id, std::vector<int>& out) {
    const Node& n = ix.at(id);
    if (n.header_id() >= 0) out.push_back(Index::position(slots, n.header_id()));
    if ((n.kind == ItemKind::Value || n.flavor == Flavor::Inline) && ix.ipath(n).empty() && n.kv_id() >= 0)
        out.push_back(Index::position(slots, n.kv_id()));
    if (n.kind == ItemKind::Table || n.kind == ItemKind::ArrayOfTables)
        for (int c : ix.children(n)) collect(ix, slots, c, out);
}

}  // namespace

namespace {

/// Reads entries into an index one after another, as the text has them. `adding`: the
/// entries are new ones inserted among indexed ones; reading one that would change an
/// existing node fails, for the caller to rebuild the index instead.
struct IndexReader {
    Index& ix;
    std::string_view source;
    const Slots& slots;
    bool adding = false;
    int cur = 0;           ///< the table the keys go into, or -1 (none: they are refused)
    int cur_section = -1;  ///< header entry (id) of the current section, -1 the root's
    std::uint32_t cur_depth = 0;
    Entry head;                           ///< an entry read in full, when its names are not enough
    std::vector<std::string_view> names;  ///< the key names of the entry being read

    /// Reads the entry at position `i`.
    bool read(std::size_t i);
    /// The entry's kind, key names and value (null: a verbatim entry).
    const ValueNode* read_head(const Slot& slot, EntryKind& kind);
};

const ValueNode* IndexReader::read_head(const Slot& slot, EntryKind& kind) {
    // A value the index needs no more of than that it is no inline table.
    static const ValueNode scalar;
    names.clear();
    if (slot.gone()) return nullptr;
    const Entry* e = slot.full.get();
    if (!e) {
        // Untouched entries are read only as far as the index needs: the key's names, in
        // place, and inline tables.
        auto text = source.substr(slot.begin, slot.end - slot.begin);
        if (Reader(text).read_head_names(kind, names)) return &scalar;
        head = Entry();
        names.clear();
        if (!Reader(text).read_entry_head(head)) return nullptr;
        e = &head;
    }
    if (e->verbatim) return nullptr;
    kind = e->kind;
    for (const auto& part : e->key) names.emplace_back(part.name);
    return &e->value;
}

bool IndexReader::read(std::size_t i) {
    EntryKind kind = EntryKind::KeyValue;
    const ValueNode* value = read_head(slots[i], kind);
    const std::uint32_t id = slots.id(i);
    const int ei = static_cast<int>(id);
    ix.current_entry = ei;
    ix.current_pos = i;
    if (!value) {
        ix.id_section[id] = cur_section;
        ix.id_depth[id] = cur_depth;
        return true;
    }
    if (kind != EntryKind::KeyValue) {
        int n = 0;
        bool ok = !names.empty();
        for (std::size_t k = 0; ok && k + 1 < names.size(); ++k) {
            int c = ix.find(n, names[k]);
            if (c < 0) {
                Node d;
                d.flavor = Flavor::Implicit;
                c = ix.add(n, names[k], std::move(d));
            } else if (ix.at(c).kind == ItemKind::ArrayOfTables) {
                if (ix.at(c).child_count == 0) ok = false;
                else c = ix.at(c).last_child;
                // Inserted in front of the array's last element, the header belongs to an
                // earlier one.
                if (ok && adding && static_cast<std::size_t>(Index::position(slots, ix.at(c).born_id)) > i) return false;
            } else if (ix.at(c).kind != ItemKind::Table) {
                ok = false;
            }
            n = c;
        }
        cur_section = ei;
        cur_depth = static_cast<std::uint32_t>(names.size());
        ix.id_section[id] = ei;
        ix.id_depth[id] = cur_depth;
        if (!ok) {
            cur = -1;
            return true;
        }
        std::string_view last = names.back();
        int c = ix.find(n, last);
        if (kind == EntryKind::Table) {
            if (c < 0) {
                Node d;
                d.flavor = Flavor::Header;
                d.section_id = ei;
                c = ix.add(n, last, std::move(d));
            } else if (ix.at(c).kind == ItemKind::Table && ix.at(c).flavor == Flavor::Implicit) {
                if (adding) return false;  // the table now starts at this header
                ix.at(c).flavor = Flavor::Header;
                ix.at(c).section_id = ei;
            } else {
                c = -1;  // a second definition: toml++ refuses these
            }
            if (c >= 0) ix.header_node[id] = c;
            cur = c;
        } else {
            if (c < 0) {
                Node d;
                d.kind = ItemKind::ArrayOfTables;
                c = ix.add(n, last, std::move(d));
            } else if (ix.at(c).kind != ItemKind::ArrayOfTables) {
                cur = -1;
                return true;
            }
            Node el;
            el.flavor = Flavor::Header;
            el.section_id = ei;
            cur = ix.add(c, "", std::move(el));
            ix.header_node[id] = cur;
        }
        return true;
    }
    ix.id_section[id] = cur_section;
    ix.id_depth[id] = cur_depth;
    if (cur < 0 || names.empty()) return true;
    int n = cur;
    bool ok = true;
    for (std::size_t k = 0; k + 1 < names.size(); ++k) {
        int c = ix.find(n, names[k]);
        NodeExtra where{{}, ei, 0, static_cast<std::uint32_t>(k + 1)};
        if (c < 0) {
            Node d;
            d.flavor = Flavor::Dotted;
            d.section_id = cur_section;
            ix.set_extra(d, std::move(where));
            c = ix.add(n, names[k], std::move(d));
        } else if (ix.at(c).kind != ItemKind::Table) {
            ok = false;
            break;
        } else if (ix.at(c).flavor == Flavor::Implicit) {
            if (adding) return false;  // the table now starts at this key
            // A table that headers below it made implicit and that dotted keys now
            // define: its keys live here, written dotted (a header would redefine it).
            Node& d = ix.at(c);
            d.flavor = Flavor::Dotted;
            d.section_id = cur_section;
            ix.set_extra(d, std::move(where));
        }
        n = c;
    }
    if (ok) add_value_node(ix, value, n, names.back(), {});
    return true;
}

}  // namespace

/// Per-entry room the index keeps for entries an edit adds.
constexpr std::size_t k_index_headroom = 8;

std::unique_ptr<Index> reserve_index(std::size_t entries) {
    auto ix = std::make_unique<Index>();
    // About a node per entry, a few more for implicit tables and inline tables' keys:
    // reserved once, so that building does not hold two copies of the nodes while growing.
    ix->nodes.reserve(entries + entries / 4 + 8);
    // The name hash sized for them too, so that it is not rehashed while it fills.
    std::size_t hash_size = 64;
    while (hash_size < ix->nodes.capacity() * 2 + 2) hash_size *= 2;
    ix->slots_by_name.reserve(hash_size);
    // With room for the entries an edit adds, which are then read in place.
    ix->id_section.reserve(entries + k_index_headroom);
    ix->id_depth.reserve(entries + k_index_headroom);
    ix->header_node.reserve(entries + k_index_headroom);
    return ix;
}

std::unique_ptr<Index> build_index(const Slots& slots, std::string_view source, std::unique_ptr<Index> ix) {
    if (!ix) ix = reserve_index(slots.size());
    ix->source = source;
    std::size_t hash_size = 64;
    while (hash_size < ix->nodes.capacity() * 2 + 2) hash_size *= 2;
    ix->slots_by_name.assign(hash_size, -1);
    Node root;
    root.flavor = Flavor::Root;
    root.section_id = -1;
    ix->nodes.push_back(std::move(root));
    ix->grow_to(slots.ids());
    ix->order = &slots;
    IndexReader reader{*ix, source, slots};
    for (std::size_t i = 0; i < slots.size(); ++i) reader.read(i);
    ix->order = nullptr;
    return ix;
}

bool index_inserted(Index& ix, const Slots& slots, std::string_view source, std::size_t pos, std::size_t count) {
    if (count == 0) return true;
    const std::size_t end = pos + count;
    bool header = false;
    for (std::size_t i = pos; i < end; ++i) header = header || slots[i].kind != EntryKind::KeyValue;
    // A new header right above keys would take them into its section.
    if (header && end < slots.size() && slots[end].kind == EntryKind::KeyValue) return false;
    // The entries below move, but the index names them by id: nothing it holds changes.
    ix.grow_to(slots.ids());
    // Read the new entries in the state the text is in just above them.
    IndexReader reader{ix, source, slots, true};
    if (pos > 0) {
        const std::uint32_t above = slots.id(pos - 1);
        reader.cur_section = ix.id_section[above];
        reader.cur_depth = ix.id_depth[above];
        if (reader.cur_section >= 0) {
            // The table whose header that is; none when the header was refused, which leaves
            // its keys nowhere.
            const int c = ix.header_node[static_cast<std::size_t>(reader.cur_section)];
            reader.cur = c >= 0 && ix.at(c).header_id() == reader.cur_section ? c : -1;
        }
    }
    ix.order = &slots;
    bool ok = true;
    for (std::size_t i = pos; ok && i < end; ++i) ok = reader.read(i);
    ix.order = nullptr;
    return ok;
}

namespace {

/// Takes `id` out of its parent's children.
void unlink(Index& ix, int id) {
    Node& n = ix.at(id);
    Node& p = ix.at(n.parent);
    if (n.prev_sibling >= 0) ix.at(n.prev_sibling).next_sibling = n.next_sibling;
    else p.first_child = n.next_sibling;
    if (n.next_sibling >= 0) ix.at(n.next_sibling).prev_sibling = n.prev_sibling;
    else p.last_child = n.prev_sibling;
    --p.child_count;
}

/// Takes `id`, already unlinked, and everything below it out of the tree: their nodes stay
/// where they are, of kind `None` and with no parent (so the name hash, which may still hold
/// them, never finds them).
void drop(Index& ix, int id) {
    std::vector<int> open{id};
    while (!open.empty()) {
        int c = open.back();
        open.pop_back();
        for (int g : ix.children(c)) open.push_back(g);
        Node& n = ix.at(c);
        n = Node();
        n.kind = ItemKind::None;
    }
}

}  // namespace

bool index_removed(Index& ix, const Slots& slots, int id) {
    auto at = [&](int entry) { return Index::position(slots, entry); };
    auto gone = [&](int entry) { return entry >= 0 && slots[static_cast<std::size_t>(at(entry))].gone(); };
    if (id <= 0) return false;
    int up = ix.at(id).parent;
    unlink(ix, id);
    drop(ix, id);
    // The tables above it: one that nothing writes any more goes too; one whose first entry
    // went is now made by its next one.
    while (up > 0) {
        Node& n = ix.at(up);
        const int parent = n.parent;
        if (n.child_count == 0 && n.header_id() < 0) {
            if (n.kind != ItemKind::ArrayOfTables && n.flavor != Flavor::Implicit && n.flavor != Flavor::Dotted) return false;
            unlink(ix, up);
            drop(ix, up);
            up = parent;
            continue;
        }
        if (gone(n.born_id)) {
            // Children stand in the order of their first entries: the first child's is the
            // earliest below it.
            int born = n.first_child >= 0 ? ix.at(n.first_child).born_id : -1;
            if (n.header_id() >= 0 && (born < 0 || at(n.header_id()) < at(born))) born = n.header_id();
            if (born < 0) return false;
            if (n.flavor == Flavor::Dotted) {
                // The dotted key that made it wrote its prefix; the next one must be a dotted
                // key of the same section, else the table is now made another way.
                if (n.extra < 0) return false;
                NodeExtra& x = ix.extras[static_cast<std::size_t>(n.extra)];
                if (x.key_id != n.born_id || slots[static_cast<std::size_t>(at(born))].kind != EntryKind::KeyValue ||
                    ix.id_section[static_cast<std::size_t>(born)] != n.section_id)
                    return false;
                x.key_id = born;
            }
            n.born_id = born;
            if (n.next_sibling >= 0 && at(ix.at(n.next_sibling).born_id) < at(born)) return false;
        } else if (n.flavor == Flavor::Dotted &&
                   (n.extra < 0 || gone(ix.extras[static_cast<std::size_t>(n.extra)].key_id))) {
            return false;
        }
        up = parent;
    }
    return true;
}

std::vector<int> subtree(const Index& ix, const Slots& slots, int id) {
    std::vector<int> out;
    collect(ix, slots, id, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace toml_edit::detail
