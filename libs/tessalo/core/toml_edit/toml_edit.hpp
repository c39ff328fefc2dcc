#pragma once
// A lossless, format-preserving TOML document.
//
// Codex's config.toml belongs to the user: they keep comments, blank lines, their own
// ordering, CRLF line endings and sometimes a byte-order mark in it, and tables we never
// manage ([mcp_servers.*], [projects."/path"], [plugins."x@y"], [desktop] ...). This editor
// keeps the raw text of every key, value, comment, blank line and line ending, renders
// untouched parts byte for byte, and changes only what an edit names.
//
// toml++ validates every text first (strict TOML 1.0) and supplies the parse error; our own
// reader then splits the text into entries (header lines and key/value lines, each owning
// the blank and comment lines above it). The logical tree (tables, implicit tables, tables
// made by dotted keys, inline tables, arrays of tables) is an index over these entries, built
// on first use, followed in place by edits that add entries and by removals, and dropped by
// the others, so handles are paths, never pointers.

#include <cstddef>
#include <compare>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalo/base/result.hpp"

namespace toml_edit {

using tessalo::Error;
using tessalo::Result;

enum class ValueKind : std::uint8_t {
    String,
    Integer,
    Float,
    Boolean,
    OffsetDateTime,
    LocalDateTime,
    LocalDate,
    LocalTime,
    Array,
    InlineTable,
};

namespace detail {
struct KeyPart {
    std::string lead;   ///< whitespace before the part
    std::string raw;    ///< as written: bare, "basic" or 'literal'
    std::string name;   ///< decoded
    std::string trail;  ///< whitespace after the part
};
struct ArrayItem;
struct InlineEntry;
struct ValueNode {
    ValueKind kind = ValueKind::String;
    std::string raw;  ///< scalars: the text as written
    std::string str;  ///< strings: decoded; date-times: normalised form for comparison
    std::int64_t integer = 0;
    double number = 0;
    bool boolean = false;
    std::vector<ArrayItem> items;      ///< arrays
    std::vector<InlineEntry> entries;  ///< inline tables
    bool trailing_comma = false;       ///< arrays
    std::string tail;  ///< trivia after the last comma (or inside an empty array/table)
};
struct ArrayItem {
    std::string pre;  ///< whitespace, newlines and comments before the element
    ValueNode value;
    std::string post;  ///< trivia after the element, before ',' or ']'
};
struct InlineEntry {
    std::vector<KeyPart> key;
    std::string after_eq;  ///< whitespace after '='
    ValueNode value;
    std::string post;  ///< whitespace before ',' or '}'
};
enum class EntryKind : std::uint8_t { KeyValue, Table, ArrayTable };
struct Entry {
    EntryKind kind = EntryKind::KeyValue;
    std::string prefix;  ///< whole blank and comment lines above this entry
    std::string indent;  ///< whitespace at the start of the line
    std::vector<KeyPart> key;
    std::string after_eq;  ///< key/value: whitespace after '='
    ValueNode value;       ///< key/value only
    std::string suffix;    ///< whitespace and comment after the value or header
    std::string newline;   ///< "\n", "\r\n", or empty at the end of the text
    bool verbatim = false;  ///< could not be split into parts: `prefix` holds its whole text
};
/// An entry as the document keeps it: a span of the source text until something needs
/// its parts (an edit, a read of its value), then the parts themselves. Untouched
/// entries cost a few bytes besides the text.
/// Sixteen bytes: a document holds one per entry, and an edit's working set is mostly these
/// and the index, so the kind shares a word with the end (texts stay below 1 GiB).
/// A removal leaves the slots of its entries in place, gone, until an edit that works by
/// position drops them (`Document::settle`), so that removals one after another need not move
/// the entries behind them each time.
struct Slot {
    static constexpr std::size_t k_max_text = (std::size_t{1} << 30) - 1;
    std::uint32_t begin = 0;
    std::uint32_t end : 30 = 0;
    EntryKind kind : 2 = EntryKind::KeyValue;
    std::unique_ptr<Entry> full;

    Slot() = default;
    explicit Slot(Entry e) : kind(e.kind), full(std::make_unique<Entry>(std::move(e))) {}
    Slot(const Slot& o) : begin(o.begin), end(o.end), kind(o.kind), full(o.full ? std::make_unique<Entry>(*o.full) : nullptr) {}
    Slot& operator=(const Slot& o) {
        if (this != &o) *this = Slot(o);
        return *this;
    }
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) noexcept = default;

    /// A removed entry's slot: it renders nothing, and `begin` is a later slot with only gone
    /// slots before it (a jump towards the next entry left). No entry's span is empty.
    [[nodiscard]] bool gone() const { return !full && end == 0; }
    void make_gone(std::size_t index) {
        full.reset();
        end = 0;
        begin = static_cast<std::uint32_t>(index + 1);
    }
};

/// The document's slots in text order, indexed by position like a vector. The spare room for
/// new slots is kept where the last edit was (a gap), so that entries inserted one after
/// another inside a long text move only the slots between the places they go, not every slot
/// below them, and removed slots dropped near there move nothing else either. Each slot has a
/// number of its own (`id`) that it keeps while it lives, whatever goes in or out in front of
/// it: the index names entries by these, so that an insert or a drop of removed slots changes
/// nothing the index holds.
class Slots {
public:
    template <class Owner, class Value>
    class Iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Slot;
        using difference_type = std::ptrdiff_t;
        using pointer = Value*;
        using reference = Value&;

        Iterator() = default;
        Iterator(Owner* owner, std::size_t at) : m_owner(owner), m_at(at) {}
        operator Iterator<const Slots, const Slot>() const { return {m_owner, m_at}; }

        reference operator*() const { return (*m_owner)[m_at]; }
        pointer operator->() const { return &(*m_owner)[m_at]; }
        reference operator[](difference_type n) const { return (*m_owner)[m_at + static_cast<std::size_t>(n)]; }
        Iterator& operator++() { return ++m_at, *this; }
        Iterator operator++(int) { return {m_owner, m_at++}; }
        Iterator& operator--() { return --m_at, *this; }
        Iterator operator--(int) { return {m_owner, m_at--}; }
        Iterator& operator+=(difference_type n) { return m_at += static_cast<std::size_t>(n), *this; }
        Iterator& operator-=(difference_type n) { return m_at -= static_cast<std::size_t>(n), *this; }
        friend Iterator operator+(Iterator it, difference_type n) { return it += n; }
        friend Iterator operator+(difference_type n, Iterator it) { return it += n; }
        friend Iterator operator-(Iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) {
            return static_cast<difference_type>(a.m_at) - static_cast<difference_type>(b.m_at);
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_at == b.m_at; }
        friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.m_at <=> b.m_at; }
        [[nodiscard]] std::size_t position() const { return m_at; }

    private:
        Owner* m_owner = nullptr;
        std::size_t m_at = 0;
    };
    using iterator = Iterator<Slots, Slot>;
    using const_iterator = Iterator<const Slots, const Slot>;

    Slots() = default;
    /// `slots` in text order, numbered from 0; their vector's spare capacity is the room.
    explicit Slots(std::vector<Slot> slots);
    Slots(const Slots&) = default;
    Slots& operator=(const Slots&) = default;
    /// What is moved from is left empty, as a vector is.
    Slots(Slots&& other) noexcept { *this = std::move(other); }
    Slots& operator=(Slots&& other) noexcept {
        if (this == &other) return *this;
        m_buf = std::exchange(other.m_buf, {});
        m_id_at = std::exchange(other.m_id_at, {});
        m_where = std::exchange(other.m_where, {});
        m_gap = std::exchange(other.m_gap, 0);
        m_gap_size = std::exchange(other.m_gap_size, 0);
        m_numbered = std::exchange(other.m_numbered, false);
        return *this;
    }

    [[nodiscard]] std::size_t size() const { return m_buf.size() - m_gap_size; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    Slot& operator[](std::size_t i) { return m_buf[physical(i)]; }
    const Slot& operator[](std::size_t i) const { return m_buf[physical(i)]; }
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, size()}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    /// The slots `[first, last)` go in at `at`, each with a new id.
    template <class It>
    iterator insert(const_iterator at, It first, It last) {
        const std::size_t pos = at.position();
        const auto count = static_cast<std::size_t>(std::distance(first, last));
        open(pos, count);
        for (std::size_t i = pos; first != last; ++first, ++i) m_buf[i] = *first;
        return {this, pos};
    }
    void emplace_back(Entry e);
    iterator erase(const_iterator at);
    /// Drops the slots at `positions` (ascending): what is between them moves, nothing else.
    void drop(const std::vector<std::size_t>& positions);

    /// The id of the slot at position `i`.
    [[nodiscard]] std::uint32_t id(std::size_t i) const {
        return m_numbered ? m_id_at[physical(i)] : static_cast<std::uint32_t>(i);
    }
    /// Where the slot of `id` stands now (it must live).
    [[nodiscard]] std::size_t position(std::uint32_t id) const {
        if (!m_numbered) return id;
        const std::size_t p = m_where[id];
        return p < m_gap ? p : p - m_gap_size;
    }
    /// One past the largest id given so far.
    [[nodiscard]] std::uint32_t ids() const {
        return static_cast<std::uint32_t>(m_numbered ? m_where.size() : size());
    }

private:
    [[nodiscard]] std::size_t physical(std::size_t i) const { return i < m_gap ? i : i + m_gap_size; }
    /// Makes room for `count` new slots at `pos` (the gap moves there) and gives them ids.
    void open(std::size_t pos, std::size_t count);
    void move_gap(std::size_t to);
    /// Gives every slot an id of its own in `m_where`, from its position (until then, while
    /// slots only went in at the end, a slot's id is its position).
    void number();

    std::vector<Slot> m_buf;             ///< the slots with the gap among them
    std::vector<std::uint32_t> m_id_at;  ///< numbered: per place in `m_buf`, its slot's id
    std::vector<std::uint32_t> m_where;  ///< numbered: per id, its slot's place in `m_buf`
    std::size_t m_gap = 0;               ///< the gap's start (a position)
    std::size_t m_gap_size = 0;
    bool m_numbered = false;  ///< else the gap is at the end and ids are positions
};

struct Node;
struct Index;
}  // namespace detail

/// A TOML value detached from any document (scalar, array or inline table). Values read
/// from a document keep their formatting; new values are written the usual way
/// (`"value"`, `{ a = 1 }`, `[1, 2]`).
class Value {
public:
    Value() = default;
    [[nodiscard]] static Value string(std::string_view text);
    [[nodiscard]] static Value integer(std::int64_t n);
    [[nodiscard]] static Value floating(double x);
    [[nodiscard]] static Value boolean(bool flag);
    [[nodiscard]] static Value array();
    [[nodiscard]] static Value inline_table();
    /// A value from its TOML text (`"x"`, `[1, 2]`, `{ a = 1 }`, `1979-05-27`).
    [[nodiscard]] static Result<Value> parse(std::string_view text);

    [[nodiscard]] ValueKind kind() const { return m_node.kind; }
    [[nodiscard]] bool is_string() const { return kind() == ValueKind::String; }
    [[nodiscard]] bool is_integer() const { return kind() == ValueKind::Integer; }
    [[nodiscard]] bool is_float() const { return kind() == ValueKind::Float; }
    [[nodiscard]] bool is_bool() const { return kind() == ValueKind::Boolean; }
    [[nodiscard]] bool is_array() const { return kind() == ValueKind::Array; }
    [[nodiscard]] bool is_inline_table() const { return kind() == ValueKind::InlineTable; }
    [[nodiscard]] bool is_datetime() const;

    [[nodiscard]] std::optional<std::string> as_string() const;
    [[nodiscard]] std::optional<std::int64_t> as_integer() const;
    [[nodiscard]] std::optional<double> as_float() const;
    [[nodiscard]] std::optional<bool> as_bool() const;

    /// Arrays: element count, element copy, append, order-keeping removal.
    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::optional<Value> at(std::size_t index) const;
    Value& push(const Value& element);
    bool remove_at(std::size_t index);

    /// Inline tables (one level; dotted keys inside are seen as nested inline tables).
    [[nodiscard]] std::vector<std::string> keys() const;
    [[nodiscard]] std::optional<Value> get(std::string_view key) const;
    Value& set(std::string_view key, const Value& value);
    bool remove(std::string_view key);

    /// The value's text as it would be written after `key = `.
    [[nodiscard]] std::string to_toml() const;

    /// Same TOML data (formatting ignored; integers and floats differ; NaN equals NaN).
    friend bool semantically_equal(const Value& a, const Value& b);

    explicit Value(detail::ValueNode node) : m_node(std::move(node)) {}
    [[nodiscard]] const detail::ValueNode& node() const { return m_node; }

private:
    detail::ValueNode m_node;
};

bool semantically_equal(const Value& a, const Value& b);

enum class ItemKind : std::uint8_t { None, Value, InlineTable, Table, ArrayOfTables };

class Document;
class Item;

/// One step of a path from the root: a key, and for arrays of tables the element index.
struct PathStep {
    std::string key;
    std::optional<std::size_t> index;
    friend bool operator==(const PathStep&, const PathStep&) = default;
};

/// A handle on a table of a document: the root, a standard table (written under its own
/// header, implicit, or made by dotted keys), an element of an array of tables, or an
/// inline table. It names the table by its path and is resolved on every call, so it stays
/// usable across edits; a call on a handle whose table is gone does nothing.
class TableRef {
public:
    TableRef(Document* doc, std::vector<PathStep> path) : m_doc(doc), m_path(std::move(path)) {}

    [[nodiscard]] bool valid() const;
    [[nodiscard]] bool is_inline() const;
    /// A standard table made by dotted keys (`a.b = 1` makes `a`), with no header of its own.
    [[nodiscard]] bool is_dotted() const;
    [[nodiscard]] const std::vector<PathStep>& path() const { return m_path; }

    /// Keys in document order (the order of their first appearance in the text).
    [[nodiscard]] std::vector<std::string> keys() const;
    [[nodiscard]] std::size_t size() const { return keys().size(); }
    [[nodiscard]] bool empty() const { return keys().empty(); }
    [[nodiscard]] bool contains(std::string_view key) const { return kind(key) != ItemKind::None; }
    [[nodiscard]] ItemKind kind(std::string_view key) const;
    /// A standard table: under a header, implicit, or made by dotted keys.
    [[nodiscard]] bool is_table(std::string_view key) const { return kind(key) == ItemKind::Table; }
    [[nodiscard]] bool is_inline_table(std::string_view key) const {
        return kind(key) == ItemKind::InlineTable;
    }
    /// A standard or an inline table.
    [[nodiscard]] bool is_table_like(std::string_view key) const {
        auto k = kind(key);
        return k == ItemKind::Table || k == ItemKind::InlineTable;
    }

    /// A copy of a value item (inline tables included); none for tables and missing keys.
    [[nodiscard]] std::optional<Value> value(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> get_string(std::string_view key) const;
    [[nodiscard]] std::optional<bool> get_bool(std::string_view key) const;
    [[nodiscard]] std::optional<std::int64_t> get_integer(std::string_view key) const;
    /// The sub-table (standard or inline) under `key`.
    [[nodiscard]] std::optional<TableRef> table(std::string_view key) const;
    /// Elements of an array of tables.
    [[nodiscard]] std::size_t array_of_tables_size(std::string_view key) const;
    [[nodiscard]] std::optional<TableRef> element(std::string_view key, std::size_t index) const;

    /// Sets a value. An existing value keeps its key, its place, the spacing around it
    /// and its comment; an existing table or array of tables is replaced; a new key is
    /// inserted after the table's existing keys (first in the text, below the file's banner:
    /// see `remove`).
    void set(std::string_view key, const Value& value);
    /// As `set`, with a new key of a standard table placed after the value `after` when that
    /// is one of the table's values written among its own keys, or first among the table's
    /// keys (below the comment lines that open the text) when `after` is empty. Elsewhere, and
    /// in inline tables, the new key goes where `set` puts it.
    void set_placed(std::string_view key, const Value& value, std::string_view after);
    /// Writes a value at `keys` below this table as one dotted key among the table's keys
    /// (`a.b = 1` into a table written by dotted keys stays in that form; in an inline table
    /// it goes in as a dotted key of its own). `keys[0]` must be missing from the table;
    /// false when it is not, or when the table is none of these.
    bool set_dotted(const std::vector<std::string>& keys, const Value& value);
    /// Removes the key and everything below it, keeping the order of the rest; returns the
    /// removed item (none when the key is missing). The comment and blank lines above a
    /// table's header are the table's and go with it, a blank line between them or not (the
    /// blank lines parting them from what is above stay); above a key, the comment lines
    /// directly above it go. The file's banner stays: the comment lines that open the text, up
    /// to their last blank line above a key, and their first block with the blank lines after
    /// it above a header.
    std::optional<Item> remove(std::string_view key);
    /// As `remove`, keeping the comment lines directly above the removed entries (they go to
    /// what follows): for a key whose comment may be the file's own, such as a banner above
    /// the first root key.
    std::optional<Item> remove_keeping_comments(std::string_view key);
    /// A detached deep copy of the item under `key`.
    [[nodiscard]] std::optional<Item> copy(std::string_view key) const;
    /// Puts an item under `key` (replacing what is there). Standard tables get headers
    /// rebuilt for their new place; this may be another document than the item's origin. An
    /// item passed with `std::move` gives its entries up rather than having them copied.
    Result<void> insert(std::string_view key, Item item);
    /// As `insert` for a standard table or an array of tables going into this standard
    /// table, placed after everything of the sub-table `after`, or in front of this table's
    /// first sub-table header when `after` is empty (where there is one: else as `insert`).
    Result<void> insert_placed(std::string_view key, Item item, std::string_view after);
    /// The standard table under `key`: a missing key gets a new empty table; a value, an
    /// inline table or an array of tables is replaced by a new empty table, losing its
    /// contents. Implicit and dotted-key tables are tables and are returned as they are.
    Result<TableRef> table_mut_or_insert(std::string_view key);
    /// Renames a key in place; headers of sub-tables are rewritten. Fails (returns false)
    /// when `from` is missing or `to` already exists.
    bool rename(std::string_view from, std::string_view to);
    /// Removes one element of a value array or of an array of tables under `key`.
    bool remove_array_element(std::string_view key, std::size_t index);

private:
    std::optional<Item> remove(std::string_view key, bool keep_comments);

    Document* m_doc;
    std::vector<PathStep> m_path;
};

/// A TOML document that renders untouched text exactly as it was read. Not safe for use
/// from two threads at once, even for reads (the index is built lazily).
class Document {
public:
    Document();
    ~Document();
    Document(const Document& other);
    Document(Document&& other) noexcept;
    Document& operator=(const Document& other);
    Document& operator=(Document&& other) noexcept;

    /// Validates the text with toml++ (strict TOML 1.0) and reads it. A leading U+FEFF is
    /// kept and rendered again; with `any_leading_boms` any number of them are (the Codex
    /// configuration texts are read that way). The error is the parser's message with line
    /// and column, e.g. "Error while parsing key-value pair: ... (line 1, column 5)".
    [[nodiscard]] static Result<Document> parse(std::string_view text, bool any_leading_boms = false);

    [[nodiscard]] std::string render() const;
    [[nodiscard]] TableRef root() { return TableRef(this, {}); }
    /// The line ending used for new lines: the text's first line ending, else "\n".
    [[nodiscard]] std::string_view newline() const;
    /// The document's comment lines (those standing on a line of their own, outside values),
    /// each without its indent and line ending.
    [[nodiscard]] std::set<std::string, std::less<>> comment_lines() const;

private:
    friend class TableRef;
    friend class Item;
    friend struct EntryReader;
    friend struct DocumentAccess;
    const detail::Index& index() const;
    void touch();
    /// After `count` entries were inserted at `pos`: the index follows them in place when it
    /// can (no copy shares it, the entries change nothing existing), else it is dropped.
    void entries_inserted(std::size_t pos, std::size_t count);
    /// After the entries of the item `node` were made gone: the index follows in place when it
    /// can (no copy shares it, what is left keeps its form), else it is dropped.
    void entries_removed(int node);
    /// Drops the gone slots that removals left, before an edit that works by position.
    void settle();

    std::string m_bom;
    std::shared_ptr<const std::string> m_source;  ///< the text the untouched entries point into
    detail::Slots m_entries;
    std::size_t m_gone = 0;  ///< slots of `m_entries` that are gone
    std::vector<std::uint32_t> m_gone_ids;  ///< the ids of those, when known (see `settle`)
    std::string m_trailer;  ///< blank and comment lines after the last entry
    std::string m_newline = "\n";
    /// Built on first use; copies of a document share it. Edits that add entries and removals
    /// update it in place while this document alone holds it; every other edit drops it.
    mutable std::shared_ptr<detail::Index> m_index;
    /// Room taken for the first index when the text was read (see `parse`); not copied.
    mutable std::unique_ptr<detail::Index> m_index_room;
};

/// An item taken out of (or copied from) a document: a value, a standard table (held as a
/// document of its own whose root is the table, headers relative to it) or an array of
/// tables (one such document per element).
class Item {
public:
    Item() = default;
    [[nodiscard]] static Item from_value(Value v);
    /// `doc`'s root as a standard table.
    [[nodiscard]] static Item from_table(Document doc);

    [[nodiscard]] ItemKind kind() const { return m_kind; }
    [[nodiscard]] const Value& value() const { return m_value; }
    /// Table: one document; array of tables: one per element.
    [[nodiscard]] const std::vector<Document>& tables() const { return m_tables; }
    /// The table's contents as a text of its own (tables only; empty otherwise).
    [[nodiscard]] std::string render_table() const;
    /// Takes out the comment lines of its own (above its header, above its keys, after its
    /// last key) that `lines` holds, as `Document::comment_lines` gives them; where one goes,
    /// the blank lines around it close up to one.
    void drop_comment_lines(const std::set<std::string, std::less<>>& lines);

private:
    friend class TableRef;
    friend struct DocumentAccess;
    ItemKind m_kind = ItemKind::None;
    Value m_value;
    std::vector<Document> m_tables;
    bool m_explicit_header = false;
    std::string m_header_prefix;  ///< blank/comment lines above the table's own header
    std::string m_header_suffix;  ///< comment after the table's own header
};

/// What a document, a table or a value means as TOML data, apart from how it is written:
/// a table under its own header, made by dotted keys or written inline is one table, and
/// keys are their unescaped names; an array of inline tables is an array of tables. Tables
/// keep their keys in document order.
struct Data {
    enum class Kind : std::uint8_t { Table, ArrayOfTables, Value };
    Kind kind = Kind::Table;
    std::vector<std::string> keys;  ///< tables: in document order
    std::vector<Data> children;     ///< tables: one per key
    std::vector<Data> elements;     ///< arrays of tables
    Value value;                    ///< values (scalars and arrays)

    [[nodiscard]] bool is_table() const { return kind == Kind::Table; }
    /// The child under `key` of a table (none for other kinds and missing keys).
    [[nodiscard]] const Data* find(std::string_view key) const;
    Data* find(std::string_view key) { return const_cast<Data*>(std::as_const(*this).find(key)); }
    /// Appends a child (the key must be new) and keeps the lookup in step.
    Data& add(std::string key, Data child);

private:
    std::vector<std::uint32_t> m_sorted;  ///< child positions sorted by key
};

/// `doc`'s data from the root down.
[[nodiscard]] Data data_of(Document& doc);
/// Same data: same keys with the same data in tables (order aside), same elements in
/// arrays of tables, `semantically_equal` values.
[[nodiscard]] bool same_data(const Data& a, const Data& b);
/// The key path of the first place where `a` and `b` differ, or none when they do not.
/// Elements of arrays of tables add their position as "[i]".
[[nodiscard]] std::optional<std::vector<std::string>> first_difference(const Data& a, const Data& b);

/// Validates a whole text as TOML 1.0 with toml++ (one leading U+FEFF skipped).
[[nodiscard]] Result<void> validate(std::string_view text);

/// `key` written as a TOML key: bare when it can be, else a basic string.
[[nodiscard]] std::string quote_key(std::string_view key);
/// `text` as a TOML basic string, quotes included.
[[nodiscard]] std::string quote_string(std::string_view text);

}  // namespace toml_edit
