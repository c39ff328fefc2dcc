// The document's index: reading entry heads and building the logical tree over them.

#include "toml_edit/index.hpp"

#include <algorithm>

#include "core/cat.hpp"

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

ValueNode* value_at(Entry& entry, const std::vector<std::size_t>& ipath) {
    ValueNode* v = &entry.value;
    for (auto j : ipath) {
        if (v->kind != ValueKind::InlineTable || j >= v->entries.size()) return nullptr;
        v = &v->entries[j].value;
    }
    return v;
}

namespace {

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

void collect(const Index& ix, int id, std::vector<int>& out) {
    const Node& n = ix.at(id);
    if (n.header >= 0) out.push_back(n.header);
    if ((n.kind == ItemKind::Value || n.flavor == Flavor::Inline) && ix.ipath(n).empty() && n.kv >= 0) out.push_back(n.kv);
    if (n.kind == ItemKind::Table || n.kind == ItemKind::ArrayOfTables)
        for (int c : ix.children(n)) collect(ix, c, out);
}

}  // namespace

namespace {

/// Reads entries into an index one after another, as the text has them. `adding`: the
/// entries are new ones inserted among indexed ones; reading one that would change an
/// existing node fails, for the caller to rebuild the index instead.
struct IndexReader {
    Index& ix;
    std::string_view source;
    bool adding = false;
    int cur = 0;           ///< the table the keys go into, or -1 (none: they are refused)
    int cur_section = -1;  ///< header entry of the current section, -1 the root's
    std::uint32_t cur_depth = 0;
    Entry head;

    bool read(const Slot& slot, std::size_t i);
};

bool IndexReader::read(const Slot& slot, std::size_t i) {
    // Untouched entries are read only as far as the index needs: key and inline tables.
    const Entry* ep = slot.full.get();
    if (!ep) {
        head = Entry();
        Reader reader(source.substr(slot.begin, slot.end - slot.begin));
        if (!reader.read_entry_head(head)) head.verbatim = true;
        ep = &head;
    }
    const Entry& e = *ep;
    int ei = static_cast<int>(i);
    ix.current_entry = ei;
    if (e.verbatim) {
        ix.entry_section[i] = cur_section;
        ix.header_depth[i] = cur_depth;
        return true;
    }
    if (e.kind != EntryKind::KeyValue) {
        int n = 0;
        bool ok = !e.key.empty();
        for (std::size_t k = 0; ok && k + 1 < e.key.size(); ++k) {
            int c = ix.find(n, e.key[k].name);
            if (c < 0) {
                Node d;
                d.flavor = Flavor::Implicit;
                c = ix.add(n, e.key[k].name, std::move(d));
            } else if (ix.at(c).kind == ItemKind::ArrayOfTables) {
                if (ix.at(c).child_count == 0) ok = false;
                else c = ix.at(c).last_child;
                // Inserted in front of the array's last element, the header belongs to an
                // earlier one.
                if (ok && adding && ix.at(c).born > ei) return false;
            } else if (ix.at(c).kind != ItemKind::Table) {
                ok = false;
            }
            n = c;
        }
        cur_section = ei;
        cur_depth = static_cast<std::uint32_t>(e.key.size());
        ix.entry_section[i] = ei;
        ix.header_depth[i] = cur_depth;
        if (!ok) {
            cur = -1;
            return true;
        }
        const auto& last = e.key.back().name;
        int c = ix.find(n, last);
        if (e.kind == EntryKind::Table) {
            if (c < 0) {
                Node d;
                d.flavor = Flavor::Header;
                d.header = ei;
                d.section = ei;
                c = ix.add(n, last, std::move(d));
            } else if (ix.at(c).kind == ItemKind::Table && ix.at(c).flavor == Flavor::Implicit) {
                if (adding) return false;  // the table now starts at this header
                ix.at(c).flavor = Flavor::Header;
                ix.at(c).header = ei;
                ix.at(c).section = ei;
            } else {
                c = -1;  // a second definition: toml++ refuses these
            }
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
            el.header = ei;
            el.section = ei;
            cur = ix.add(c, "", std::move(el));
        }
        return true;
    }
    ix.entry_section[i] = cur_section;
    ix.header_depth[i] = cur_depth;
    if (cur < 0 || e.key.empty()) return true;
    int n = cur;
    bool ok = true;
    for (std::size_t k = 0; k + 1 < e.key.size(); ++k) {
        int c = ix.find(n, e.key[k].name);
        NodeExtra where{{}, ei, 0, static_cast<std::uint32_t>(k + 1)};
        if (c < 0) {
            Node d;
            d.flavor = Flavor::Dotted;
            d.section = cur_section;
            ix.set_extra(d, std::move(where));
            c = ix.add(n, e.key[k].name, std::move(d));
        } else if (ix.at(c).kind != ItemKind::Table) {
            ok = false;
            break;
        } else if (ix.at(c).flavor == Flavor::Implicit) {
            if (adding) return false;  // the table now starts at this key
            // A table that headers below it made implicit and that dotted keys now
            // define: its keys live here, written dotted (a header would redefine it).
            Node& d = ix.at(c);
            d.flavor = Flavor::Dotted;
            d.section = cur_section;
            ix.set_extra(d, std::move(where));
        }
        n = c;
    }
    if (ok) add_value_node(ix, &e.value, n, e.key.back().name, ei, {});
    return true;
}

}  // namespace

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
    IndexReader reader{*ix, source};
    for (std::size_t i = 0; i < slots.size(); ++i) reader.read(slots[i], i);
    return ix;
}

bool index_inserted(Index& ix, const std::vector<Slot>& slots, std::string_view source, std::size_t pos,
                    std::size_t count) {
    if (count == 0) return true;
    const std::size_t end = pos + count;
    bool header = false;
    for (std::size_t i = pos; i < end; ++i) header = header || slots[i].kind != EntryKind::KeyValue;
    // A new header right above keys would take them into its section.
    if (header && end < slots.size() && slots[end].kind == EntryKind::KeyValue) return false;
    // The entries from `pos` on move down by `count`.
    const int from = static_cast<int>(pos);
    const int by = static_cast<int>(count);
    auto move_down = [&](int& entry) {
        if (entry >= from) entry += by;
    };
    for (Node& n : ix.nodes) {
        move_down(n.header);
        move_down(n.section);
        move_down(n.kv);
        move_down(n.born);
    }
    for (NodeExtra& x : ix.extras) move_down(x.key_entry);
    for (int& s : ix.entry_section) move_down(s);
    ix.entry_section.insert(ix.entry_section.begin() + from, count, -1);
    ix.header_depth.insert(ix.header_depth.begin() + from, count, 0);
    // Read the new entries in the state the text is in just above them.
    IndexReader reader{ix, source, true};
    if (pos > 0) {
        reader.cur_section = ix.entry_section[pos - 1];
        reader.cur_depth = ix.header_depth[pos - 1];
        if (reader.cur_section >= 0) {
            reader.cur = -1;  // a refused header leaves its keys nowhere
            for (std::size_t id = 0; id < ix.nodes.size(); ++id) {
                if (ix.nodes[id].header == reader.cur_section) {
                    reader.cur = static_cast<int>(id);
                    break;
                }
            }
        }
    }
    for (std::size_t i = pos; i < end; ++i)
        if (!reader.read(slots[i], i)) return false;
    return true;
}

std::vector<int> subtree(const Index& ix, int id) {
    std::vector<int> out;
    collect(ix, id, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace toml_edit::detail
