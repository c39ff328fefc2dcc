#pragma once
// The logical tree of a document: tables (under a header, implicit, made by dotted keys),
// arrays of tables, inline tables and values, each a node naming the entries it lives in.
// Built from the entries on first use. Edits that add entries and removals update it in place
// where they can; every other edit drops it. Handles are paths, never pointers into it.
// Entries are named by their slots' ids (`Slots::id`), never by position: an insert or the
// drop of removed slots moves entries but changes no id, so nothing the index holds changes
// with them. Positions come from the document's slots when asked (`DocumentAccess`).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/toml_edit/detail.hpp"

namespace toml_edit::detail {

enum class Flavor : std::uint8_t { Root, Header, Implicit, Dotted, Inline, InlineDotted, None };

/// One item of the logical tree. Kept small (48 bytes): a config has a node per entry, and
/// an edit's working set is mostly these and the entries. The key name lives in the source
/// text when it is written there plainly, else in the index's name buffer; the rarely needed
/// dotted prefix and inline path live in `Index::extras`. The entry of a table's own header
/// and the entry holding a value are not stored: see `header_id()` and `kv_id()`; nor is the
/// depth (see `Index::depth`). A node taken out by a removal stays in place, of kind `None`.
/// Entries are named by id (see above).
struct Node {
    // Children in document order (arrays of tables: their elements), as a list through the
    // nodes: no allocation per node, and a removal takes a child out where it stands.
    int first_child = -1;
    int last_child = -1;
    int next_sibling = -1;
    int prev_sibling = -1;
    std::uint32_t child_count = 0;
    int parent = -1;
    int section_id = -2;  ///< standard tables: where its keys live (-1 root section, -2 nowhere)
    int extra = -1;       ///< its dotted prefix and inline path in `Index::extras`, or -1 (none)
    int born_id = -1;     ///< entry that made it: siblings stand in the order of these
    std::uint32_t name_at = 0;    ///< `k_name_in_source` set: an offset into the source text
    std::uint32_t name_size = 0;  ///< elements of arrays of tables are unnamed
    ItemKind kind = ItemKind::Table;
    Flavor flavor = Flavor::None;

    static constexpr std::uint32_t k_name_in_source = 1u << 31;

    /// Entry of its own header line, or -1: a table with a header keeps its keys there.
    int header_id() const { return flavor == Flavor::Header ? section_id : -1; }
    /// Entry whose value holds this item (values and inline tables: the entry that made
    /// them), or -1.
    int kv_id() const { return kind == ItemKind::Value || kind == ItemKind::InlineTable ? born_id : -1; }
};
static_assert(sizeof(Node) == 48);

/// Where a dotted-key table's prefix is written, rather than a copy of it: the first
/// `prefix_len` parts of a key (of entry `key_id` for a dotted table in a section, of
/// inline entry `key_item` of the inline table at `ipath` for one inside an inline table).
/// A key of N parts makes N tables; copies would cost N^2.
struct NodeExtra {
    std::vector<std::size_t> ipath;  ///< inline-entry indices from the kv entry's value down
    int key_id = -1;
    std::uint32_t key_item = 0;
    std::uint32_t prefix_len = 0;
};

struct Index {
    std::vector<Node> nodes;
    std::vector<NodeExtra> extras;
    std::string_view source;                  ///< the document's source text (it outlives the index)
    std::string name_text;                ///< key names not in the source, back to back
    std::vector<int> id_section;          ///< per entry id: its section's header entry id, or -1
    std::vector<std::uint32_t> id_depth;  ///< per entry id: key length of its section's header
    std::vector<int> header_node;         ///< per entry id: the node whose own header it is, or -1
    std::vector<int> slots_by_name;       ///< open-addressing hash of (parent, name) -> node, -1 empty
    int current_entry = -1;               ///< the entry being read (id): what `add` records as `born_id`
    std::size_t current_pos = 0;          ///< its position
    const Slots* order = nullptr;         ///< while entries are read: the slots, for their positions

    /// Room in the per-id tables for every id the slots have given.
    void grow_to(std::uint32_t ids) {
        if (id_section.size() >= ids) return;
        id_section.resize(ids, -1);
        id_depth.resize(ids, 0);
        header_node.resize(ids, -1);
    }
    /// Where entry `id` stands in `slots`; negative ids (none, the root section) as they are.
    static int position(const Slots& slots, int id) {
        return id < 0 ? id : static_cast<int>(slots.position(static_cast<std::uint32_t>(id)));
    }

    std::string_view name(int id) const {
        const Node& n = at(id);
        if (n.name_at & Node::k_name_in_source) return source.substr(n.name_at & ~Node::k_name_in_source, n.name_size);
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
            // A removed node stays in the hash until it is rebuilt; it has no parent.
            if (at(id).parent == node && name(id) == key) return id;
        }
    }
    void hash_in(int id) {
        std::size_t mask = slots_by_name.size() - 1;
        std::size_t i = hash(at(id).parent, name(id)) & mask;
        while (slots_by_name[i] >= 0) i = (i + 1) & mask;
        slots_by_name[i] = id;
    }
    /// Where the node made by the entry being read goes among `parent`'s children, which stand
    /// in the order of the entries that made them: after the child returned (-1: first).
    /// `newest`: the node made last before it.
    int place_among(int parent, int newest) const {
        const Node& p = at(parent);
        const auto born_at = [&](int c) { return static_cast<std::size_t>(position(*order, at(c).born_id)); };
        const auto fits_after = [&](int c) {
            return born_at(c) <= current_pos && (at(c).next_sibling < 0 || born_at(at(c).next_sibling) > current_pos);
        };
        // Most often next to what the entry before made (tables inserted one after another):
        // the newest node, or a table a few levels above it.
        int near = newest;
        for (int up = 0; up < 4 && near > 0 && at(near).parent != parent; ++up) near = at(near).parent;
        if (near > 0 && at(near).parent == parent && fits_after(near)) return near;
        // Else from both ends at once: the walk is as long as the shorter side.
        int front = p.first_child;
        int back = p.last_child;
        for (;;) {
            if (born_at(front) > current_pos) return at(front).prev_sibling;
            if (born_at(back) <= current_pos) return back;
            front = at(front).next_sibling;
            back = at(back).prev_sibling;
        }
    }
    int add(int parent, std::string_view key, Node n) {
        n.parent = parent;
        n.born_id = current_entry;
        bool element = at(parent).kind == ItemKind::ArrayOfTables;
        n.name_size = static_cast<std::uint32_t>(key.size());
        // A name read in place from the source is not copied (the text stays below 1 GiB).
        if (!key.empty() && std::less_equal<>{}(source.data(), key.data()) &&
            std::less_equal<>{}(key.data() + key.size(), source.data() + source.size())) {
            n.name_at = static_cast<std::uint32_t>(key.data() - source.data()) | Node::k_name_in_source;
        } else {
            n.name_at = static_cast<std::uint32_t>(name_text.size());
            name_text.append(key);
        }
        const int newest = static_cast<int>(nodes.size()) - 1;
        nodes.push_back(std::move(n));
        int id = static_cast<int>(nodes.size() - 1);
        Node& p = at(parent);
        if (p.last_child < 0) {
            p.first_child = id;
            p.last_child = id;
        } else if (static_cast<std::size_t>(position(*order, at(p.last_child).born_id)) <= current_pos) {
            at(id).prev_sibling = p.last_child;
            at(p.last_child).next_sibling = id;
            p.last_child = id;
        } else {
            // An entry an edit inserted in front of entries that made siblings: its place.
            const int before = place_among(parent, newest);
            const int c = before < 0 ? p.first_child : at(before).next_sibling;
            at(id).next_sibling = c;
            at(id).prev_sibling = before;
            at(c).prev_sibling = id;  // there is one: the last child stands after this entry
            if (before < 0) p.first_child = id;
            else at(before).next_sibling = id;
        }
        ++p.child_count;
        if (!element) {  // elements are reached by position, never by name
            if ((nodes.size() + 1) * 2 > slots_by_name.size()) {
                // Removed nodes still count, as they do while they stay in the hash.
                slots_by_name.assign(std::max<std::size_t>(64, slots_by_name.size() * 2), -1);
                for (int j = 1; j < static_cast<int>(nodes.size()); ++j)
                    if (at(j).kind != ItemKind::None && at(at(j).parent).kind != ItemKind::ArrayOfTables) hash_in(j);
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
        const std::vector<Node>& nodes;
        int first;
        struct iterator {
            const std::vector<Node>* nodes;
            int id;
            int operator*() const { return id; }
            iterator& operator++() {
                id = (*nodes)[static_cast<std::size_t>(id)].next_sibling;
                return *this;
            }
            bool operator!=(const iterator& o) const { return id != o.id; }
        };
        iterator begin() const { return {&nodes, first}; }
        iterator end() const { return {&nodes, -1}; }
    };
    Children children(int id) const { return Children{nodes, at(id).first_child}; }
    Children children(const Node& n) const { return Children{nodes, n.first_child}; }
    /// The `i`-th child (elements of arrays of tables by position), or -1.
    int child_at(const Node& n, std::size_t i) const {
        int c = n.first_child;
        while (c >= 0 && i-- > 0) c = at(c).next_sibling;
        return c;
    }

    /// Number of key names from the root down to `id` (elements of arrays of tables add none).
    std::size_t depth(int id) const {
        std::size_t d = 0;
        for (; id > 0; id = at(id).parent)
            if (at(at(id).parent).kind != ItemKind::ArrayOfTables) ++d;
        return d;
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

/// The value at `ipath` (inline-entry indices) below the entry's own value, or null.
ValueNode* value_at(Entry& entry, const std::vector<std::size_t>& ipath);

/// An empty index with room for the nodes of about `entries` entries.
std::unique_ptr<Index> reserve_index(std::size_t entries);

/// Reads the entries' keys (untouched entries from their spans of `source`) into an index:
/// into `room` when given (from `reserve_index`), else into one of its own.
std::unique_ptr<Index> build_index(const Slots& slots, std::string_view source, std::unique_ptr<Index> room = nullptr);

/// Updates the index in place for `count` entries just inserted at `pos` of `slots`: the new
/// ones are read as `build_index` reads them (the entries after them move, but their ids stay).
/// False when the new entries change what the existing ones mean (a header taking over the
/// keys below it, an implicit table getting its own header, a new element in front of an
/// array of tables' last): the index is then half updated and must be rebuilt.
bool index_inserted(Index& ix, const Slots& slots, std::string_view source, std::size_t pos, std::size_t count);

/// Updates the index in place for the removal of the item `id` and everything below it, whose
/// entries `slots` now hold as removed (see `Slot::gone`); tables that only these entries
/// wrote (implicit, made by dotted keys, arrays of tables) go too. False when what is left
/// changes form or order (a table made by dotted keys now first written by a header, a table
/// now first written after its next sibling): the index must then be rebuilt.
bool index_removed(Index& ix, const Slots& slots, int id);

/// The entries that write the item `id` and everything below it, in text order (positions in
/// `slots`).
std::vector<int> subtree(const Index& ix, const Slots& slots, int id);

}  // namespace toml_edit::detail
