#pragma once
// The edit engine: reads and changes a document's entries and keeps its text well-formed.
// `TableRef` and `Item` are written on top of it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/toml_edit/index.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace toml_edit {

/// Read access to a document's entries; leaves the document as it is.
struct EntryReader {
    using Entry = detail::Entry;
    using EntryKind = detail::EntryKind;

    const Document& src;

    std::size_t count() const { return src.m_entries.size(); }
    EntryKind kind_at(std::size_t i) const { return src.m_entries[i].kind; }
    std::string_view span(const detail::Slot& s) const;
    /// The entry's line has no line ending: the text's last line without one.
    bool open_end(const detail::Slot& s) const { return s.full ? s.full->newline.empty() : !span(s).ends_with('\n'); }
    /// An untouched entry's parts, read from its span.
    Entry parse_slot(const detail::Slot& s) const;
    /// The entry's prefix, indent and key (and an inline table's value), without reading
    /// the rest of an untouched value.
    Entry head(std::size_t i) const;
    Entry head(int i) const { return head(static_cast<std::size_t>(i)); }
    /// A copy of the entry's parts.
    Entry copy_entry(std::size_t i) const;
    Entry copy_entry(int i) const { return copy_entry(static_cast<std::size_t>(i)); }
};

/// The edits, with access to a document's insides.
struct DocumentAccess : EntryReader {
    using Index = detail::Index;
    using Node = detail::Node;

    explicit DocumentAccess(Document& d) : EntryReader{d}, doc(d) {}

    Document& doc;

    detail::Slots& slots() { return doc.m_entries; }
    /// Drops the gone slots that removals left (see `Document::settle`).
    void settle() { doc.settle(); }
    const Index& ix() { return doc.index(); }
    /// Where the entries the index names (by id) stand: the node's header and the entry
    /// holding its value (-1 none), its section's header (-1 the root's, -2 none).
    int header(const Node& n) { return Index::position(slots(), n.header_id()); }
    int kv(const Node& n) { return Index::position(slots(), n.kv_id()); }
    int section(const Node& n) { return Index::position(slots(), n.section_id); }
    int key_entry(const detail::NodeExtra& x) { return Index::position(slots(), x.key_id); }
    /// The header of the section entry `i` stands in (-1 the root's), and its key's length.
    int entry_section(std::size_t i) {
        return Index::position(slots(), ix().id_section[slots().id(i)]);
    }
    std::size_t section_depth(int i) { return ix().id_depth[slots().id(static_cast<std::size_t>(i))]; }
    /// `detail::subtree`: the entries of the item `id` and everything below it, in text order.
    std::vector<int> subtree(int id) { return detail::subtree(ix(), slots(), id); }
    /// The entry's parts, for an edit (kept from now on).
    Entry& entry(std::size_t i);
    Entry& entry(int i) { return entry(static_cast<std::size_t>(i)); }
    int resolve(const std::vector<PathStep>& path);
    /// A dotted-key table's prefix: its key names within its section or inline table.
    std::vector<std::string> prefix_of(const Node& n);
    /// Resolves `path`, first writing a header for each standard table along it that is
    /// missing: an edit that replaced the only item below an implicit or dotted-key table
    /// took that table away with it. Elements of arrays of tables are never made.
    int resolve_or_create(const std::vector<PathStep>& path);
    /// The value for an edit.
    detail::ValueNode* value_of(const Node& n);
    /// A copy of the value, for a read.
    std::optional<detail::ValueNode> value_copy(const Node& n);
    /// Entries go in at a position: gone slots must have been dropped first (`Document::settle`),
    /// before the position was found. Tables put first in the text go below the file's banner,
    /// unless `below_banner` is false (the new entries take a first header's place and prefix).
    void insert_entries(std::size_t pos, std::vector<Entry> added, bool below_banner = true);
    /// The first slot from `i` on that is not gone (`count()` when there is none).
    std::size_t next_entry(std::size_t i);
    /// Makes the entries gone. With `keep_comments`, the comment lines above each run of them
    /// stay in the text (they go to what follows); else those above a header go with it, of
    /// those above a key the lines up to their last blank line stay, and of those above the
    /// text's first entry the file's banner (`detail::file_banner`).
    void erase_entries(std::vector<int> which, bool keep_comments = false);
    /// Removes the item `id` and everything below it; the index follows where it can. Leaves
    /// gone slots: an edit that works by position settles the document first.
    void remove_node(int id, bool keep_comments = false);
    /// Where a new table below `t` goes: after everything of `t`, at a section boundary.
    std::size_t table_position(int t);
    /// A table header that holds nothing (no keys, no sub-tables, no comment beside it): a
    /// new sub-table takes its place, so "[a]" then "[a.b]" is written as just "[a.b]".
    int foldable_header(int t);
    Entry new_header(EntryKind kind, const std::vector<std::string>& names, std::size_t pos);
    /// Gives an implicit table a header of its own, in front of its first sub-table.
    void materialise(int t);
    /// A new key/value entry for `keys` below the table at `path`, after the table's last key
    /// in its own section; `after` places it after that value of the table instead, or first
    /// among the table's keys when it is empty.
    void insert_key_value(const std::vector<PathStep>& path, const std::vector<std::string>& keys,
                          const detail::ValueNode& v, std::optional<std::string_view> after = std::nullopt);
    /// The prefix of entry `ei`, which opens an item copied, without the comment lines that
    /// close the entry above it (`detail::kept_above_header`).
    std::string own_prefix(int ei, std::string prefix);
    Document extract_table(int id);
    /// The same, given the table's entries (`detail::subtree`).
    Document extract_table(int id, const std::vector<int>& sub);
    Item make_item(int id);
    /// Entries that write `table` (a re-rooted document) at `names`; its entries are moved out.
    std::vector<Entry> table_entries(const std::vector<std::string>& names, Document& table, bool aot,
                                     bool explicit_header, const std::string& hprefix, const std::string& hsuffix,
                                     std::size_t pos);
    /// Entries that write `item` (a standard table or an array of tables) at `names`; its
    /// entries are moved out.
    std::vector<Entry> item_entries(const std::vector<std::string>& names, Item& item, std::size_t pos);
    /// Places new tables below `t` (`table_position`, or in the place of an empty header that
    /// folds into them); returns the slot right after them.
    std::size_t place_tables(int t, std::vector<Entry> added);

    /// Comment lines taken out of the text, to go back elsewhere.
    struct LinesTaken {
        std::string lines;
        /// They ended the text without a line ending (`lines` has one now).
        bool ended_open = false;
    };
    /// Takes out the comment lines closing the table `id`: those right below its last entry,
    /// before the blank line that parts them from the next header, or at the text's end. A
    /// table replaced by another hands them on to it (`put_closing_lines`), so that the
    /// removal does not leave them to the table below.
    LinesTaken take_closing_lines(int id);
    /// Puts lines `take_closing_lines` took right below the entries in front of slot `next`.
    void put_closing_lines(std::size_t next, LinesTaken taken);
};

}  // namespace toml_edit
