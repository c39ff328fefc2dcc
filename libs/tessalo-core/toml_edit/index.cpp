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

std::vector<int> subtree(const Index& ix, int id) {
    std::vector<int> out;
    collect(ix, id, out);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace toml_edit::detail
