#include "tessalo/core/relay_config/live_merge.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/relay_texts.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace relay_config {
namespace {

constexpr char k_sep = '\x1F';  // joins key parts in entry ids; never part of a key we merge

// ---------------------------------------------------------------------------------------
// A statement scan of a TOML text: header lines and key/value statements (a value may run
// over several lines), each with the blank and comment lines above it. The texts scanned
// here have been checked by the TOML parser already (or come from the manager's own
// writes); the scan never reads past the text whatever it holds.

enum class StmtKind : std::uint8_t { kv, table, array_table };

struct Stmt {
    StmtKind kind = StmtKind::kv;
    std::vector<std::string> key;  // decoded parts
    std::size_t begin = 0;         // the blank and comment lines above start here
    std::size_t body = 0;          // the comment lines directly above (no blank line between) start here
    std::size_t stmt = 0;          // the statement's own first line
    std::size_t end = 0;           // after the statement's line ending
};

struct Scan {
    std::string_view text;
    std::vector<Stmt> stmts;
    std::size_t trailer = 0;  // blank and comment lines after the last statement
};

std::size_t line_end(std::string_view t, std::size_t i) {
    auto nl = t.find('\n', i);
    return nl == std::string_view::npos ? t.size() : nl + 1;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }
bool is_bare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::size_t skip_ws(std::string_view t, std::size_t i) {
    while (i < t.size() && is_space(t[i])) ++i;
    return i;
}

// A dotted key from `i`; answers the position after it.
std::size_t parse_key(std::string_view t, std::size_t i, std::vector<std::string>& parts) {
    for (;;) {
        i = skip_ws(t, i);
        std::string part;
        if (i < t.size() && t[i] == '"') {
            ++i;
            while (i < t.size() && t[i] != '"' && t[i] != '\n') {
                if (t[i] == '\\' && i + 1 < t.size()) {
                    char e = t[i + 1];
                    // The escapes a key really uses; others keep their raw form, which only
                    // makes two spellings of one key count as two entries.
                    if (e == '"' || e == '\\') part += e;
                    else part.append(t.substr(i, 2));
                    i += 2;
                    continue;
                }
                part += t[i++];
            }
            if (i < t.size() && t[i] == '"') ++i;
        } else if (i < t.size() && t[i] == '\'') {
            ++i;
            while (i < t.size() && t[i] != '\'' && t[i] != '\n') part += t[i++];
            if (i < t.size() && t[i] == '\'') ++i;
        } else {
            while (i < t.size() && is_bare(t[i])) part += t[i++];
        }
        parts.push_back(std::move(part));
        i = skip_ws(t, i);
        if (i < t.size() && t[i] == '.') {
            ++i;
            continue;
        }
        return i;
    }
}

// The end of a value starting at `i`: after the line ending that closes it.
std::size_t value_end(std::string_view t, std::size_t i) {
    int depth = 0;
    const std::size_t n = t.size();
    while (i < n) {
        char c = t[i];
        if (t.substr(i, 3) == "\"\"\"" || t.substr(i, 3) == "'''") {
            const char q = c;
            const bool basic = q == '"';
            i += 3;
            while (i < n) {
                if (basic && t[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (t.compare(i, 3, basic ? "\"\"\"" : "'''") == 0) {
                    i += 3;
                    for (int extra = 0; extra < 2 && i < n && t[i] == q; ++extra) ++i;
                    break;
                }
                ++i;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            ++i;
            while (i < n && t[i] != c && t[i] != '\n') {
                if (c == '"' && t[i] == '\\') ++i;
                ++i;
            }
            if (i < n && t[i] == c) ++i;
            continue;
        }
        if (c == '#') {
            while (i < n && t[i] != '\n') ++i;
            continue;
        }
        if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') --depth;
        else if (c == '\n' && depth <= 0) return i + 1;
        ++i;
    }
    return n;
}

Scan scan(std::string_view text) {
    Scan s;
    s.text = text;
    std::size_t p = 0;
    const std::size_t n = text.size();
    for (;;) {
        const std::size_t begin = p;
        std::size_t body = p;
        while (p < n) {
            const std::size_t e = line_end(text, p);
            const std::size_t first = skip_ws(text, p);
            const char c = first < n ? text[first] : '\n';
            if (c == '\n' || c == '\r') {
                p = e;
                body = p;
            } else if (c == '#') {
                p = e;
            } else {
                break;
            }
        }
        if (p >= n) {
            s.trailer = begin;
            return s;
        }
        Stmt st;
        st.begin = begin;
        st.body = body;
        st.stmt = p;
        std::size_t i = skip_ws(text, p);
        if (text[i] == '[') {
            const bool array = i + 1 < n && text[i + 1] == '[';
            st.kind = array ? StmtKind::array_table : StmtKind::table;
            (void)parse_key(text, i + (array ? 2 : 1), st.key);
            st.end = line_end(text, i);
        } else {
            st.kind = StmtKind::kv;
            i = parse_key(text, i, st.key);
            if (i < n && text[i] == '=') ++i;
            st.end = std::max(value_end(text, i), i + (i < n ? 1 : 0));
            st.end = std::min(st.end, n);
        }
        if (st.end <= p) st.end = line_end(text, p);  // never stand still
        p = st.end;
        s.stmts.push_back(std::move(st));
    }
}

// ---------------------------------------------------------------------------------------
// Entries: the statements grouped by what they belong to.

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i) out += k_sep;
        out += parts[i];
    }
    return out;
}

bool is_whole_table_group(std::string_view root) {
    return root == "mcp_servers" || root == "profiles" || root == "projects";
}

bool is_provider_key(const std::vector<std::string>& path) {
    if (path.empty()) return false;
    if (path[0] == "model_providers") return true;
    static constexpr std::array<std::string_view, 6> k_root{
        "model", "model_provider", "model_catalog_json", "model_context_window", "model_auto_compact_token_limit",
        "tessalo_chat_base_url"};
    return path.size() == 1 && std::find(k_root.begin(), k_root.end(), path[0]) != k_root.end();
}

// One block of text in the output: a piece of an entry, a section header, the head or the
// tail of the file.
struct Block {
    std::string id;        // entry id, "S" + section for headers, "H" head, "E" tail
    std::string section;   // the header section a key entry stands in ("" for the root)
    bool header = false;   // starts with a header line
    // Views into the merged texts (or into the merge's own storage): a large config.toml
    // has thousands of blocks, and copying each would cost more than the merge itself.
    std::string_view lead;  // blank and comment lines above that do not belong to the entry
    std::string_view body;  // the entry's comment lines directly above and its statements
    std::size_t above = 0;  // how much of `body` is those comment lines
    std::string path;       // the full key path the statement defines (header or key)
    bool live = false;      // in the merge's output: taken from the live file
};

struct Entries {
    std::vector<Block> blocks;                          // in text order; an entry may have several
    struct Info {
        std::string form;                 // the body text, pieces joined, line feeds only
        std::string data;                 // the same without its full-line comments
        std::vector<std::size_t> pieces;  // its blocks
    };
    std::unordered_map<std::string, Info> info;  // by entry id
    [[nodiscard]] const Info* find(std::string_view id) const {
        auto it = info.find(std::string(id));
        return it == info.end() ? nullptr : &it->second;
    }
    bool ok = true;
};

std::string normalise(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}


std::string without_comment_lines(std::string_view text) {
    std::string out;
    for (const auto& line : config_text::config_lines(text)) {
        const auto first = line.content.find_first_not_of(" \t");
        if (first == std::string_view::npos || line.content[first] != '#') out.append(line.whole());
    }
    return out;
}

Entries entries_of(std::string_view text, const std::set<std::string, std::less<>>& managed_context) {
    Entries out;
    const Scan s = scan(text);
    out.blocks.reserve(s.stmts.size() + 2);
    std::vector<std::string> section;   // the current header's path
    std::string owner;                  // the whole-table or array entry the current header belongs to
    std::vector<std::string> arrays;    // paths of arrays of tables seen
    bool first = true;
    for (const auto& st : s.stmts) {
        Block b;
        std::string_view lead = text.substr(st.begin, st.body - st.begin);
        if (first) {
            // The comment block that opens the file (up to its last blank line) is an entry of
            // its own: it belongs to no key.
            if (!lead.empty()) {
                Block head;
                head.id = "H";
                head.body = lead;
                auto& h = out.info["H"];
                h.form = normalise(lead);
                h.pieces.push_back(out.blocks.size());
                out.blocks.push_back(std::move(head));
            }
            lead = {};
            first = false;
        }
        b.lead = lead;
        b.body = text.substr(st.body, st.end - st.body);
        b.above = st.stmt - st.body;
        std::vector<std::string> path;
        if (st.kind == StmtKind::kv) {
            path = section;
            path.insert(path.end(), st.key.begin(), st.key.end());
            b.section = join(section, section.size());
            if (!owner.empty()) {
                b.id = owner;
            } else if (path.size() >= 2 && is_whole_table_group(path[0])) {
                b.id = "T" + join(path, 2);
            } else {
                b.id = "K" + join(path, path.size());
            }
        } else {
            section = st.key;
            path = st.key;
            b.header = true;
            owner.clear();
            if (st.kind == StmtKind::array_table) {
                const std::string joined = join(path, path.size());
                if (std::find(arrays.begin(), arrays.end(), joined) == arrays.end()) arrays.push_back(joined);
            }
            // A nested array of tables and the tables below it belong to the outermost array:
            // their headers interleave with its elements, which only stay in order as one entry.
            const std::string joined = join(path, path.size());
            for (const auto& a : arrays)
                if ((joined == a || joined.starts_with(a + k_sep)) && (owner.empty() || a.size() + 1 < owner.size()))
                    owner = "A" + a;
            if (owner.empty() && path.size() >= 2 && is_whole_table_group(path[0])) owner = "T" + join(path, 2);
            b.id = owner.empty() ? "S" + join(path, path.size()) : owner;
        }
        b.path = join(path, path.size());
        // The provider configuration and the shared context entries are the new text's alone.
        bool managed = is_provider_key(path);
        if (path.size() >= 2 && (path[0] == "mcp_servers" || path[0] == "skills" || path[0] == "plugins"))
            managed = managed || managed_context.contains(path[0] + "." + path[1]);
        if (managed && b.id[0] != 'S') b.id = "M" + b.id;
        auto& entry = out.info[b.id];
        std::string form = normalise(b.body);
        entry.data += form.find('#') == std::string::npos ? form : without_comment_lines(form);
        entry.form += form;
        entry.pieces.push_back(out.blocks.size());
        out.blocks.push_back(std::move(b));
    }
    if (s.trailer < text.size()) {
        Block tail;
        tail.id = "E";
        tail.body = text.substr(s.trailer);
        auto& e = out.info["E"];
        e.form = normalise(tail.body);
        e.pieces.push_back(out.blocks.size());
        out.blocks.push_back(std::move(tail));
    }
    return out;
}

bool is_entry(std::string_view id) { return !id.empty() && id[0] != 'S' && id[0] != 'M'; }

// The pieces of entry `id`, in order: the first one's body, the others with their leads.
std::string all_pieces(const Entries& e, std::string_view id) {
    std::string out;
    const auto* entry = e.find(id);
    if (entry == nullptr) return out;
    bool first = true;
    for (std::size_t i : entry->pieces) {
        const Block& b = e.blocks[i];
        if (!first) out += b.lead;
        out += b.body;
        if (!out.empty() && out.back() != '\n') out += '\n';
        first = false;
    }
    return out;
}

const Block* first_piece(const Entries& e, std::string_view id) {
    const auto* entry = e.find(id);
    return entry == nullptr || entry->pieces.empty() ? nullptr : &e.blocks[entry->pieces.front()];
}

// The entries of `live` found unchanged in `base`: none means the base is not this file's.
bool shares_an_entry(const Entries& live, const Entries& base) {
    for (const auto& [id, entry] : live.info) {
        if (id == "H" || id == "E") continue;
        const auto* b = base.find(id);
        if (b != nullptr && b->form == entry.form) return true;
    }
    return false;
}

bool same_table(toml_edit::TableRef a, toml_edit::TableRef b) {
    auto ka = a.keys();
    auto kb = b.keys();
    std::sort(ka.begin(), ka.end());
    std::sort(kb.begin(), kb.end());
    if (ka != kb) return false;
    for (const auto& key : ka) {
        const auto kind = a.kind(key);
        if (kind != b.kind(key)) return false;
        if (kind == toml_edit::ItemKind::Table) {
            if (!same_table(*a.table(key), *b.table(key))) return false;
        } else if (kind == toml_edit::ItemKind::ArrayOfTables) {
            const std::size_t n = a.array_of_tables_size(key);
            if (n != b.array_of_tables_size(key)) return false;
            for (std::size_t i = 0; i < n; ++i)
                if (!same_table(*a.element(key, i), *b.element(key, i))) return false;
        } else {
            auto va = a.value(key);
            auto vb = b.value(key);
            if (!va || !vb || !semantically_equal(*va, *vb)) return false;
        }
    }
    return true;
}

// Both forms read as the same TOML data: they differ only in spacing, comments or the
// quoting of a key (Codex and the editor write `[mcp_servers."a-b"]` and
// `[mcp_servers.a-b]` for one table).
bool same_data(const Entries::Info& a, const Entries::Info& b) {
    if (a.data.empty() || b.data.empty()) return false;
    if (a.data == b.data) return true;
    auto x = toml_edit::Document::parse(a.data);
    auto y = toml_edit::Document::parse(b.data);
    return x && y && same_table(x->root(), y->root());
}

std::string_view group_of(std::string_view path) { return path.substr(0, path.find(k_sep)); }

bool paths_clash(std::string_view a, std::string_view b) {
    if (a.size() > b.size()) std::swap(a, b);
    return b.starts_with(a) && (a.size() == b.size() || b[a.size()] == k_sep);
}

std::string dotted(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), k_sep, '.');
    return out;
}

// One merge of a new text into the live file. The output is the live file, block by block
// in its own order, with the entries the new text decides replaced at their place, the
// manager's entries the new text drops taken out, and the new text's other entries added
// next to their neighbours in the new text.
class Merge {
public:
    Merge(const Entries& fresh, const Entries& live, const std::optional<Entries>& base,
          const std::set<std::string, std::less<>>& managed)
        : m_fresh(fresh), m_live(live), m_base(base), m_managed(managed) {}

    // Entries (and "S" sections) that clashed: the new text's side takes them.
    std::set<std::string, std::less<>> forced;

    std::vector<Block> build() {
        m_decided.clear();
        m_out.clear();
        m_placed.clear();
        take_live();
        add_fresh();
        drop_empty_new_tables();
        std::erase_if(m_out, [](const Block& b) { return b.id == "X"; });
        return m_out;
    }

private:
    // The manager's own entries: the provider configuration, the shared text's entries.
    bool owned(std::string_view id) const {
        return id[0] == 'M' || m_managed.contains(tessalo::cat("=", id));
    }

    // true: the live file decides this entry (its form, or its absence).
    bool live_decides(const std::string& id) {
        if (auto it = m_decided.find(id); it != m_decided.end()) return it->second;
        bool decides = [&] {
            if (id[0] == 'M' || forced.contains(id)) return false;
            const auto* in_live = m_live.find(id);
            const auto* in_fresh = m_fresh.find(id);
            // The comment lines that open or close the file are the file's own banner, no
            // setting: a profile's own never replaces them.
            if ((id == "H" || id == "E") && in_live) return true;
            // Same data: the live bytes stay, comments, spacing and quoting included.
            if (in_live && in_fresh && same_data(*in_fresh, *in_live)) return true;
            // Only the manager's entries leave with a switch; whatever else the new text
            // does not name stays as the live file has it.
            if (in_live && !in_fresh && !owned(id)) return true;
            if (!m_base) return in_live && !in_fresh;
            const auto* in_base = m_base->find(id);
            if ((in_live == nullptr) != (in_base == nullptr)) return true;
            return in_live && in_base->form != in_live->form;
        }();
        m_decided.emplace(id, decides);
        return decides;
    }

    std::optional<std::size_t> last_of(std::string_view id) const {
        for (std::size_t i = m_out.size(); i-- > 0;)
            if (m_out[i].id == id) return i;
        return std::nullopt;
    }

    static Block mark_of(const Block& dropped) {
        Block mark;
        mark.id = "X";
        mark.header = true;
        mark.path = std::string(group_of(dropped.path));
        return mark;
    }

    void take_live() {
        std::set<std::string, std::less<>> sections_with_keys;
        for (const auto& b : m_live.blocks) {
            if (!b.header && !b.section.empty()) sections_with_keys.insert("S" + b.section);
            if (b.id[0] == 'S') {
                if (forced.contains(b.id)) m_out.push_back(mark_of(b));
                else push_live(b);
                continue;
            }
            if (live_decides(b.id)) {
                push_live(b);
                m_placed.insert(b.id);
                continue;
            }
            // The new text decides: its form goes in at the live entry's place when it
            // stands the same way there (a key in the same table, a table as a table);
            // otherwise it comes in with the new text's own entries.
            const Block* f = first_piece(m_fresh, b.id);
            if (f != nullptr && !m_placed.contains(b.id) && &b == first_piece(m_live, b.id) &&
                f->section == b.section && f->header == b.header) {
                Block k = *f;
                k.lead = b.lead;
                std::string body = all_pieces(m_fresh, b.id);
                // The user's comment above a managed key stays with its new value.
                if (f->above == 0 && b.above > 0) body.insert(0, b.body.substr(0, b.above));
                k.body = m_storage.emplace_back(std::move(body));
                m_out.push_back(std::move(k));
                m_placed.insert(b.id);
                continue;
            }
            // A dropped table marks its place for a new one of its group (a later piece of
            // an entry already written whole marks nothing).
            if (b.header && !m_placed.contains(b.id)) m_out.push_back(mark_of(b));
        }
        // A table whose keys all left with this write goes with them, unless the new text
        // has it too; a table the user left empty stays.
        for (std::size_t i = 0; i < m_out.size(); ++i) {
            const Block& b = m_out[i];
            if (!b.live || b.id[0] != 'S' || !sections_with_keys.contains(b.id) || m_fresh.find(b.id)) continue;
            const bool empty = i + 1 == m_out.size() || m_out[i + 1].header || m_out[i + 1].id == "E";
            if (empty) m_out[i] = mark_of(b);
        }
    }

    // A table header the new text brought whose keys all stayed out (the user removed
    // them) goes with them, rather than stay as an empty header nobody wrote.
    void drop_empty_new_tables() {
        std::set<std::string, std::less<>> sections_with_keys;
        for (const auto& b : m_fresh.blocks)
            if (!b.header && !b.section.empty()) sections_with_keys.insert("S" + b.section);
        for (std::size_t i = m_out.size(); i-- > 0;) {
            const Block& b = m_out[i];
            if (b.live || b.id[0] != 'S' || !sections_with_keys.contains(b.id)) continue;
            const bool empty = i + 1 == m_out.size() || m_out[i + 1].header || m_out[i + 1].id == "E";
            if (empty) m_out.erase(m_out.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    void push_live(const Block& b) {
        Block k = b;
        k.live = true;
        m_out.push_back(std::move(k));
    }

    // Where a new key of the new text goes: after the new text's key before it in the same
    // table when that is in the output; else at the start of the root keys, or after the
    // keys of its table.
    std::size_t key_place(const Block& f, std::optional<std::size_t> cursor) const {
        if (cursor) {
            const Block& c = m_out[*cursor];
            const bool same = c.header ? c.id == "S" + f.section
                                       : c.section == f.section && c.id != "H" && c.id != "E";
            if (same) return *cursor + 1;
        }
        std::size_t i = 0;
        if (f.section.empty()) return !m_out.empty() && m_out[0].id == "H" ? 1 : 0;
        if (auto at = last_of("S" + f.section)) {
            i = *at + 1;
            while (i < m_out.size() && !m_out[i].header && m_out[i].id != "E") ++i;
            return i;
        }
        return end_place();
    }

    // Where a new table goes: where the live file had a table of the same group that this
    // write drops (a provider table replacing the last one); else after the new text's
    // table before it; else in front of the first table.
    std::size_t header_place(const Block& f, std::optional<std::size_t> cursor) {
        for (std::size_t i = 0; i < m_out.size(); ++i)
            if (m_out[i].id == "X" && m_out[i].path == group_of(f.path)) {
                m_out.erase(m_out.begin() + static_cast<std::ptrdiff_t>(i));
                return i;
            }
        std::size_t i = 0;
        if (cursor) {
            const std::string owner = m_out[*cursor].id;
            i = *cursor + 1;
            while (i < m_out.size() && m_out[i].id != "E" && (!m_out[i].header || m_out[i].id == owner)) ++i;
            return i;
        }
        while (i < m_out.size() && !m_out[i].header && m_out[i].id != "E") ++i;
        return i;
    }

    std::size_t end_place() const {
        return !m_out.empty() && m_out.back().id == "E" ? m_out.size() - 1 : m_out.size();
    }

    // A table put in after other text gets a blank line above, unless one is there.
    std::size_t insert(std::size_t at, Block b) {
        if (b.header && b.lead.empty()) {
            std::size_t before = at;
            while (before > 0 && m_out[before - 1].id == "X") --before;
            if (before > 0) {
                const Block& p = m_out[before - 1];
                const std::string_view t = p.body.empty() ? p.lead : p.body;
                if (!t.ends_with("\n\n") && !t.ends_with("\n\r\n")) b.lead = "\n";
            }
        }
        m_out.insert(m_out.begin() + static_cast<std::ptrdiff_t>(at), std::move(b));
        return at;
    }

    void add_fresh() {
        // The output block of the new text's last block, by id: found only when something is
        // inserted, as most blocks of a large file are already in place.
        std::string cursor_id;
        auto cursor = [&]() -> std::optional<std::size_t> {
            if (cursor_id.empty()) return std::nullopt;
            return last_of(cursor_id);
        };
        for (const auto& f : m_fresh.blocks) {
            if (f.id[0] == 'S' && !m_placed.contains(f.id)) {
                m_placed.insert(f.id);
                if (!last_of(f.id)) (void)insert(header_place(f, cursor()), f);
                cursor_id = f.id;
                continue;
            }
            if (m_placed.contains(f.id)) {
                cursor_id = f.id;
                continue;
            }
            if (live_decides(f.id)) continue;  // removed since the manager's last write: stays removed
            m_placed.insert(f.id);
            Block k = f;
            k.body = m_storage.emplace_back(all_pieces(m_fresh, f.id));
            if (f.id == "H") {
                (void)insert(0, std::move(k));
            } else if (f.id == "E") {
                m_out.push_back(std::move(k));
            } else {
                const std::size_t at = f.header ? header_place(f, cursor()) : key_place(f, cursor());
                (void)insert(at, std::move(k));
            }
            cursor_id = f.id;
        }
    }

    const Entries& m_fresh;
    const Entries& m_live;
    const std::optional<Entries>& m_base;
    const std::set<std::string, std::less<>>& m_managed;
    std::unordered_map<std::string, bool> m_decided;
    std::vector<Block> m_out;
    std::set<std::string, std::less<>> m_placed;
    std::deque<std::string> m_storage;  // joined pieces the output views
};

struct Rendered {
    std::string text;
    std::vector<std::size_t> starts;  // where each block begins
};

Rendered render(const std::vector<Block>& blocks) {
    Rendered r;
    r.starts.reserve(blocks.size());
    for (const auto& b : blocks) {
        r.starts.push_back(r.text.size());
        r.text += b.lead;
        r.text += b.body;
        if (!r.text.empty() && r.text.back() != '\n') r.text += '\n';  // a last line without its line ending
    }
    return r;
}

// The block of the output the parser's error points at.
std::optional<std::size_t> block_at(const Rendered& r, const tessalo::Error& error) {
    const auto where = error.position();
    if (!where || where->line == 0 || r.starts.empty()) return std::nullopt;
    std::size_t offset = 0;
    for (std::size_t line = 1; line < where->line; ++line) {
        offset = r.text.find('\n', offset);
        if (offset == std::string::npos) return std::nullopt;
        ++offset;
    }
    auto it = std::upper_bound(r.starts.begin(), r.starts.end(), offset);
    return static_cast<std::size_t>(it - r.starts.begin()) - 1;
}

}  // namespace

std::set<std::string, std::less<>> managed_context_entries(std::string_view shared) {
    std::set<std::string, std::less<>> out;
    const std::string text = sanitize_common_config_contents(shared);
    auto doc = config_text::parse_toml_document(text);
    if (!doc) return out;
    auto root = doc->root();
    for (std::string_view table : {"mcp_servers", "skills", "plugins"}) {
        if (!root.is_table_like(table)) continue;
        if (auto t = root.table(table))
            for (const auto& id : t->keys()) out.insert(std::string(table) + "." + id);
    }
    // Every other entry of the shared text is the manager's too: a profile that does not
    // use the shared text takes it out of the live file.
    for (const auto& [id, info] : entries_of(config_text::skip_byte_order_marks(text), {}).info)
        if (is_entry(id) && id != "H" && id != "E") out.insert(tessalo::cat("=", id));
    return out;
}

tessalo::Result<std::string> merge_live_entries(std::string_view new_text, std::string_view live_text,
                                                std::optional<std::string_view> base_text,
                                                const std::set<std::string, std::less<>>& managed_context,
                                                std::vector<std::string>* clashes) {
    const std::string_view new_body = config_text::skip_byte_order_marks(new_text);
    const std::string_view live_body = config_text::skip_byte_order_marks(live_text);
    if (live_body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::string(new_text);
    // A text that does not read is not merged: the live writer refuses it with the parser's
    // message.
    if (!config_text::validate_toml_text(live_body) || !config_text::validate_toml_text(new_body))
        return std::string(new_text);

    const Entries fresh = entries_of(new_body, managed_context);
    const Entries live = entries_of(live_body, managed_context);
    std::optional<Entries> base;
    if (base_text) {
        base = entries_of(config_text::skip_byte_order_marks(*base_text), managed_context);
        if (!shares_an_entry(live, *base)) base.reset();
    }

    Merge merge(fresh, live, base, managed_context);
    std::vector<std::string> settled;
    for (;;) {
        const auto out = merge.build();
        Rendered merged = render(out);
        auto valid = config_text::validate_toml_text(merged.text);
        if (valid) {
            if (clashes) *clashes = std::move(settled);
            if (merged.text == new_body) return std::string(new_text);
            return std::move(merged.text);
        }
        // A clash: a live entry and the new text's entry define one key two ways (a
        // dotted key against a table, say). The new text's side takes the clashing entry;
        // every other entry still merges.
        const std::size_t before = merge.forced.size();
        auto give = [&](const Block& b) {
            if (!b.live || b.id == "H" || b.id == "E") return;
            if (merge.forced.insert(b.id).second) settled.push_back(dotted(b.path));
            if (b.id[0] != 'S') return;
            const std::string_view section = std::string_view(b.id).substr(1);
            for (const auto& l : live.blocks)
                if (!l.header && paths_clash(l.section, section) && l.section.size() >= section.size())
                    if (merge.forced.insert(l.id).second) settled.push_back(dotted(l.path));
        };
        // The parser names the line of the second definition, or the start of the line after
        // it: the block there, else the one before, with a partner of the other side before
        // it. A live entry without one is never blamed.
        auto partners = [&](std::size_t at, bool live_side) {
            std::vector<std::size_t> found;
            for (std::size_t i = 0; i < at; ++i)
                if (out[i].live == live_side && out[i].id != "H" && out[i].id != "E" &&
                    paths_clash(out[i].path, out[at].path))
                    found.push_back(i);
            return found;
        };
        if (auto at = block_at(merged, valid.error())) {
            std::vector<std::size_t> candidates{*at};
            if (valid.error().position()->column == 1 && *at > 0) candidates.push_back(*at - 1);
            for (std::size_t c : candidates) {
                const Block& wrong = out[c];
                if (wrong.id == "H" || wrong.id == "E") continue;
                if (wrong.live) {
                    if (!partners(c, false).empty()) give(wrong);
                } else {
                    for (std::size_t i : partners(c, true)) give(out[i]);
                }
                if (merge.forced.size() > before) break;
            }
        }
        if (merge.forced.size() == before)
            return tessalo::fail(tessalo::Error(valid.error()).context(std::string(texts::live_merge_failed)));
    }
}

}  // namespace relay_config
