// The document (reading a text into entries, rendering it), taken-out items, and table
// handles. The index lives in index.cpp, the edits in edit.cpp.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/toml_edit/edit.hpp"

namespace toml_edit {
namespace detail {

Result<void> Reader::read_document(std::vector<Entry>& entries, std::string& trailer) {
    std::string prefix;
    for (;;) {
        auto save = m_pos;
        skip_ws();
        skip_comment();
        if (skip_newline() || at_end()) {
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

Result<void> Reader::scan_document(std::vector<Slot>& slots, std::string& trailer) {
    // The same walk as `read_document`, keeping only where each entry starts and ends: a
    // value is only stepped over, so a long array costs no tree.
    std::size_t entry_start = m_pos;
    bool escaped = false;
    for (;;) {
        auto save = m_pos;
        skip_ws();
        skip_comment();
        if (skip_newline()) continue;
        if (at_end()) break;
        m_pos = save;
        skip_ws();
        EntryKind kind = EntryKind::KeyValue;
        if (peek() == '[') {
            bool array = peek(1) == '[';
            kind = array ? EntryKind::ArrayTable : EntryKind::Table;
            m_pos += array ? 2 : 1;
            TESSALO_TRY(scan_key(nullptr, escaped));
            if (peek() != ']' || (array && peek(1) != ']')) return tessalo::fail(error("expected ']' after table name"));
            m_pos += array ? 2 : 1;
        } else {
            TESSALO_TRY(scan_key(nullptr, escaped));
            if (peek() != '=') return tessalo::fail(error("expected '=' after key"));
            ++m_pos;
            skip_ws();
            TESSALO_TRY(skip_value());
        }
        skip_ws();
        skip_comment();
        if (!skip_newline() && !at_end()) return tessalo::fail(error("expected the end of the line"));
        Slot slot;
        slot.kind = kind;
        slot.begin = static_cast<std::uint32_t>(entry_start);
        slot.end = static_cast<std::uint32_t>(m_pos);
        slots.push_back(std::move(slot));
        entry_start = m_pos;
    }
    trailer.assign(m_text.substr(entry_start));
    return {};
}

// ---- Slots ----

Slots::Slots(std::vector<Slot> slots) : m_buf(std::move(slots)) {
    m_gap = m_buf.size();
    m_buf.resize(m_buf.capacity());  // the spare room, in place
    m_gap_size = m_buf.size() - m_gap;
}

void Slots::number() {
    if (m_numbered) return;
    // Until now the gap was at the end and every slot's id its position.
    m_id_at.resize(m_buf.size());
    m_where.resize(size());
    for (std::size_t i = 0; i < size(); ++i) {
        m_id_at[i] = static_cast<std::uint32_t>(i);
        m_where[i] = static_cast<std::uint32_t>(i);
    }
    m_numbered = true;
}

void Slots::move_gap(std::size_t to) {
    if (m_gap_size == 0 || to == m_gap) {
        m_gap = to;
        return;
    }
    const std::size_t gap = m_gap_size;
    auto place = [&](std::size_t from, std::size_t into) {
        m_buf[into] = std::move(m_buf[from]);
        if (!m_numbered) return;
        m_id_at[into] = m_id_at[from];
        m_where[m_id_at[into]] = static_cast<std::uint32_t>(into);
    };
    if (to < m_gap) {
        for (std::size_t i = m_gap; i-- > to;) place(i, i + gap);
    } else {
        for (std::size_t i = m_gap; i < to; ++i) place(i + gap, i);
    }
    m_gap = to;
}

void Slots::open(std::size_t pos, std::size_t count) {
    if (pos != size()) number();
    move_gap(pos);
    if (m_gap_size < count) {
        // Twice the room: the slots after the gap move to the end of a larger buffer.
        const std::size_t old_size = m_buf.size();
        const std::size_t slots = size();
        const std::size_t tail = old_size - m_gap - m_gap_size;
        const std::size_t grown = std::max(old_size * 2, slots + count + 8);
        std::vector<Slot> bigger(grown);
        for (std::size_t i = 0; i < m_gap; ++i) bigger[i] = std::move(m_buf[i]);
        for (std::size_t k = 0; k < tail; ++k) bigger[grown - tail + k] = std::move(m_buf[old_size - tail + k]);
        m_buf = std::move(bigger);
        if (m_numbered) {
            m_id_at.resize(grown);
            for (std::size_t k = tail; k-- > 0;) {
                const std::size_t into = grown - tail + k;
                m_id_at[into] = m_id_at[old_size - tail + k];
                m_where[m_id_at[into]] = static_cast<std::uint32_t>(into);
            }
        }
        m_gap_size = grown - slots;
    }
    if (m_numbered) {
        for (std::size_t i = pos; i < pos + count; ++i) {
            m_id_at[i] = static_cast<std::uint32_t>(m_where.size());
            m_where.push_back(static_cast<std::uint32_t>(i));
        }
    }
    m_gap += count;
    m_gap_size -= count;
}

void Slots::emplace_back(Entry e) {
    open(size(), 1);
    m_buf[size() - 1] = Slot(std::move(e));
}

Slots::iterator Slots::erase(const_iterator at) {
    drop({at.position()});
    return {this, at.position()};
}

void Slots::drop(const std::vector<std::size_t>& positions) {
    if (positions.empty()) return;
    number();
    // The gap goes to the first and sweeps on to the last, taking in the dropped slots.
    move_gap(positions.front());
    const std::size_t last = positions.back();
    std::size_t next = 0;
    for (std::size_t p = positions.front(); p <= last; ++p) {
        const std::size_t from = m_gap + m_gap_size;
        if (next < positions.size() && positions[next] == p) {
            m_where[m_id_at[from]] = std::numeric_limits<std::uint32_t>::max();
            m_buf[from] = Slot();
            ++m_gap_size;
            ++next;
            continue;
        }
        m_buf[m_gap] = std::move(m_buf[from]);
        m_id_at[m_gap] = m_id_at[from];
        m_where[m_id_at[m_gap]] = static_cast<std::uint32_t>(m_gap);
        ++m_gap;
    }
}

}  // namespace detail

using detail::Entry;
using detail::EntryKind;
using detail::Flavor;
using detail::Node;

// ---- Document ----

namespace {

/// Room for the entries an edit adds, so that the first few do not move every entry.
constexpr std::size_t k_entries_headroom = 8;

/// Texts up to this size take the document's blocks before toml++ reads them (see `parse`):
/// every block then stays below glibc's smallest mmap threshold (128 KiB).
constexpr std::size_t k_blocks_first_max = 64 * 1024;

/// Lines whose first character after spaces and tabs starts neither a comment nor a line
/// end (the last line counts when it holds something).
std::size_t entry_lines(std::string_view text) {
    std::size_t n = 0;
    std::size_t i = 0;
    const std::size_t size = text.size();
    while (i < size) {
        while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i == size) break;
        char c = text[i];
        if (c != '#' && c != '\n' && c != '\r') ++n;
        auto nl = text.find('\n', i);
        if (nl == std::string_view::npos) break;
        i = nl + 1;
    }
    return n;
}

}  // namespace

Document::Document() = default;
Document::~Document() = default;
Document::Document(const Document& other)
    : m_bom(other.m_bom),
      m_source(other.m_source),
      m_entries(other.m_entries),
      m_gone(other.m_gone),
      m_gone_ids(other.m_gone_ids),
      m_trailer(other.m_trailer),
      m_newline(other.m_newline),
      m_index(other.m_index) {}
Document::Document(Document&& other) noexcept = default;
Document& Document::operator=(const Document& other) {
    if (this != &other) *this = Document(other);
    return *this;
}
Document& Document::operator=(Document&& other) noexcept = default;

void Document::touch() { m_index.reset(); }

void Document::entries_removed(int node) {
    if (!m_index) return;
    // The entries that went are the item's: noted by id for `settle`, which then needs no look
    // at the others.
    for (int at : detail::subtree(*m_index, m_entries, node))
        m_gone_ids.push_back(m_entries.id(static_cast<std::size_t>(at)));
    if (m_index.use_count() > 1 || !detail::index_removed(*m_index, m_entries, node)) touch();
}

void Document::settle() {
    if (m_gone == 0) return;
    std::vector<std::size_t> at;
    at.reserve(m_gone);
    for (auto id : m_gone_ids) at.push_back(m_entries.position(id));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    const bool known = at.size() == m_gone &&
                       std::all_of(at.begin(), at.end(), [&](std::size_t i) { return m_entries[i].gone(); });
    if (!known) {
        // Slots made gone other than by a removal of an item (`entries_removed`): looked for.
        at.clear();
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].gone()) at.push_back(i);
    }
    // A node that still names a dropped header would name nothing: the index is read again.
    bool named = false;
    if (m_index)
        for (std::size_t i : at) {
            const auto id = m_entries.id(i);
            const int c = id < m_index->header_node.size() ? m_index->header_node[id] : -1;
            named = named || (c >= 0 && m_index->at(c).header_id() == static_cast<int>(id));
        }
    // Only the slots between the first and the last dropped move; the index names entries by
    // id, which stay.
    m_entries.drop(at);
    m_gone = 0;
    m_gone_ids.clear();
    // A copy that shares the index still has the gone slots.
    if (m_index && (m_index.use_count() > 1 || named)) touch();
}

void Document::entries_inserted(std::size_t pos, std::size_t count) {
    if (!m_index) return;
    if (m_index.use_count() > 1 ||
        !detail::index_inserted(*m_index, m_entries, m_source ? std::string_view(*m_source) : std::string_view(), pos,
                                count))
        touch();
}

const detail::Index& Document::index() const {
    if (!m_index)
        m_index = detail::build_index(m_entries, m_source ? std::string_view(*m_source) : std::string_view(),
                                      std::move(m_index_room));
    return *m_index;
}

Result<Document> Document::parse(std::string_view text, bool any_leading_boms) {
    Document doc;
    while (text.starts_with("\xEF\xBB\xBF")) {
        doc.m_bom += "\xEF\xBB\xBF";
        text.remove_prefix(3);
        if (!any_leading_boms) break;
    }
    if (text.size() > detail::Slot::k_max_text) {
        TESSALO_TRY(validate(text));
        return tessalo::fail("TOML text too large");
    }
    // A config of ordinary size takes its own blocks (the text, its entries, room for the
    // index) before toml++ reads the text: toml++'s many small nodes are then freed above
    // them and serve the next reading as they are. Taken after them, the blocks would have
    // glibc's allocator merge those nodes into free space and hand it back to the system,
    // to fault it in again on the next edit, which costs more than the edit itself. A large
    // text's blocks would only add to the heap toml++ reads in, so it is read first. The
    // scan reads without recursion, so it may run before the text is known to be valid;
    // toml++'s error comes first.
    const bool blocks_first = text.size() <= k_blocks_first_max;
    if (!blocks_first) TESSALO_TRY(validate(text));
    doc.m_source = std::make_shared<const std::string>(text);
    // Reserved once rather than grown (growing holds two copies): an entry starts on a line
    // that is neither blank nor a comment, so their count bounds the entries, with room for
    // the few entries an edit adds. Trimmed only when far too large (multi-line values).
    const std::size_t bound = entry_lines(text) + k_entries_headroom;
    std::vector<detail::Slot> slots;
    slots.reserve(bound);
    detail::Reader reader(*doc.m_source);
    if (auto scanned = reader.scan_document(slots, doc.m_trailer); !scanned) {
        if (blocks_first) TESSALO_TRY(validate(text));
        return tessalo::fail(scanned.error());
    }
    if (slots.size() + slots.size() / 4 + k_entries_headroom < bound) {
        std::vector<detail::Slot> exact;
        exact.reserve(slots.size() + k_entries_headroom);
        std::move(slots.begin(), slots.end(), std::back_inserter(exact));
        slots = std::move(exact);
    }
    doc.m_entries = detail::Slots(std::move(slots));  // the spare capacity is the room
    if (blocks_first) {
        doc.m_index_room = detail::reserve_index(doc.m_entries.size());
        TESSALO_TRY(validate(text));
    }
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
        else if (!s.gone()) out.append(*m_source, s.begin, s.end - s.begin);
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
    doc.settle();  // its entries are read by position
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

bool TableRef::is_dotted() const {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    return t >= 0 && a.ix().at(t).flavor == Flavor::Dotted;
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

namespace {

/// Puts the comment lines closing a table that `key` (a key-value of the table at `path`) has
/// just replaced right below that key.
void put_closing_lines_below_key(DocumentAccess& a, const std::vector<PathStep>& path, std::string_view key,
                                 DocumentAccess::LinesTaken closing) {
    if (closing.lines.empty()) return;
    const int t = a.resolve(path);
    const int k = t < 0 ? -1 : a.ix().find(t, key);
    if (k < 0) return;
    a.put_closing_lines(static_cast<std::size_t>(a.kv(a.ix().at(k))) + 1, std::move(closing));
}

}  // namespace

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
            // The tree changes only when an inline table comes or goes (its keys are nodes).
            const bool same_tree = cn.kind == ItemKind::Value && !value.is_inline_table();
            a.entry(a.kv(cn)).value = value.node();
            if (!same_tree) m_doc->touch();
            return;
        }
        // A table giving way to the value: the comment lines closing it stay right below the
        // key that replaces it.
        auto closing = a.take_closing_lines(c);
        a.remove_node(c);
        if (a.resolve_or_create(m_path) < 0) return;
        a.insert_key_value(m_path, {std::string(key)}, value.node());
        put_closing_lines_below_key(a, m_path, key, std::move(closing));
        return;
    }
    a.insert_key_value(m_path, {std::string(key)}, value.node());
}

void TableRef::set_placed(std::string_view key, const Value& value, std::string_view after) {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return;
    if (a.ix().at(t).kind != ItemKind::Table) {
        set(key, value);
        return;
    }
    if (int c = a.ix().find(t, key); c >= 0) {
        const Node& cn = a.ix().at(c);
        if ((cn.kind == ItemKind::Value || cn.flavor == Flavor::Inline) && a.ix().ipath(cn).empty()) {
            set(key, value);  // in place
            return;
        }
        // A table or an array of tables gives way to the value, which is placed as a new key
        // with the comment lines that closed the table right below it.
        auto closing = a.take_closing_lines(c);
        a.remove_node(c);
        if (a.resolve_or_create(m_path) < 0) return;
        a.insert_key_value(m_path, {std::string(key)}, value.node(), after);
        put_closing_lines_below_key(a, m_path, key, std::move(closing));
        return;
    }
    a.insert_key_value(m_path, {std::string(key)}, value.node(), after);
}

bool TableRef::set_dotted(const std::vector<std::string>& keys, const Value& value) {
    if (keys.empty()) return false;
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0 || a.ix().find(t, keys.front()) >= 0) return false;
    const Node& n = a.ix().at(t);
    if (n.kind == ItemKind::InlineTable) {
        auto prefix = a.prefix_of(n);
        auto* tv = a.value_of(n);
        if (!tv) return false;
        // The dotted key goes in as the inline table's last entry.
        prefix.insert(prefix.end(), keys.begin(), keys.end() - 1);
        bool ok = detail::inline_set(*tv, prefix, keys.back(), value.node());
        m_doc->touch();
        return ok;
    }
    if (n.kind != ItemKind::Table) return false;
    a.insert_key_value(m_path, keys, value.node());
    return true;
}

std::optional<Item> TableRef::copy(std::string_view key) const {
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    if (t < 0) return std::nullopt;
    int c = a.ix().find(t, key);
    if (c < 0) return std::nullopt;
    return a.make_item(c);
}

std::optional<Item> TableRef::remove(std::string_view key) { return remove(key, false); }

std::optional<Item> TableRef::remove_keeping_comments(std::string_view key) { return remove(key, true); }

std::optional<Item> TableRef::remove(std::string_view key, bool keep_comments) {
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
        a.remove_node(c, keep_comments);
    }
    return item;
}

Result<void> TableRef::insert(std::string_view key, Item item) {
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
        EntryReader from{d};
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
    // The comment lines closing a table replaced stay right below what replaces it.
    DocumentAccess::LinesTaken closing;
    if (c >= 0) {
        closing = a.take_closing_lines(c);
        a.remove_node(c);
        t = a.resolve_or_create(m_path);
        if (t < 0) return tessalo::fail(tessalo::cat(key, " has no table to go into"));
    }
    a.settle();  // the new entries' place is found by position
    auto names = a.ix().names(t);
    names.emplace_back(key);
    std::vector<Entry> added = a.item_entries(names, item, 1);
    auto pos = a.table_position(t);
    if (added.empty()) {
        a.put_closing_lines(pos, std::move(closing));
        return {};
    }
    if (pos == 0 && added.front().prefix == m_doc->m_newline && item.m_header_prefix.empty()) added.front().prefix.clear();
    a.put_closing_lines(a.place_tables(t, std::move(added)), std::move(closing));
    return {};
}

Result<void> TableRef::insert_placed(std::string_view key, Item item, std::string_view after) {
    m_doc->settle();  // the new entries' place is found by position
    DocumentAccess a{*m_doc};
    int t = a.resolve(m_path);
    const bool table_item = item.kind() == ItemKind::Table || item.kind() == ItemKind::ArrayOfTables;
    if (t < 0 || !table_item || a.ix().at(t).kind != ItemKind::Table || a.ix().find(t, key) >= 0 ||
        a.foldable_header(t) >= 0)
        return insert(key, std::move(item));
    std::optional<std::size_t> pos;
    if (!after.empty()) {
        int c = a.ix().find(t, after);
        if (c >= 0 && a.ix().at(c).kind != ItemKind::Value && a.ix().at(c).kind != ItemKind::InlineTable) {
            auto sub = a.subtree(c);
            std::size_t p = sub.empty() ? a.count() : static_cast<std::size_t>(sub.back()) + 1;
            // Never inside a section: keys below the place belong to the header above them.
            while (p < a.count() && a.kind_at(p) == EntryKind::KeyValue) ++p;
            pos = p;
        }
    } else {
        const std::size_t depth = a.ix().depth(t);
        for (int ei : a.subtree(t))
            if (a.kind_at(static_cast<std::size_t>(ei)) != EntryKind::KeyValue && a.head(ei).key.size() > depth) {
                pos = static_cast<std::size_t>(ei);
                break;
            }
    }
    if (!pos) return insert(key, std::move(item));
    auto names = a.ix().names(t);
    names.emplace_back(key);
    std::vector<Entry> added = a.item_entries(names, item, *pos);
    if (added.empty()) return {};
    // What follows keeps a blank line above it (the comment lines closing the entry above
    // go in front of the new entries).
    if (*pos < a.count() && !detail::blank_line_above(a.head(*pos).prefix)) a.entry(*pos).prefix.insert(0, m_doc->m_newline);
    a.insert_entries(*pos, std::move(added));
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
    a.settle();  // the new header's place is found by position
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
    const std::size_t d = a.ix().depth(t);
    auto rename_part = [&](detail::KeyPart& part) {
        part.name.assign(to);
        part.raw = quote_key(to);
    };
    for (int ei : a.subtree(c)) {
        Entry& e = a.entry(ei);
        if (e.kind != EntryKind::KeyValue) {
            if (d < e.key.size()) rename_part(e.key[d]);
            continue;
        }
        std::size_t h = a.section_depth(ei);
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
