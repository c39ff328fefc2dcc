#include "tessalo/core/relay_config/live_merge.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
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
            for (const auto& a : arrays) {
                const std::string joined = join(path, path.size());
                if (joined == a || joined.starts_with(a + k_sep)) owner = "A" + a;
            }
            if (owner.empty() && path.size() >= 2 && is_whole_table_group(path[0])) owner = "T" + join(path, 2);
            b.id = owner.empty() ? "S" + join(path, path.size()) : owner;
        }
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

std::string render(const std::vector<Block>& blocks) {
    std::string out;
    for (const auto& b : blocks) {
        out += b.lead;
        out += b.body;
        if (!out.empty() && out.back() != '\n') out += '\n';  // a last line without its line ending
    }
    return out;
}

// Where a live entry the output lacks goes: after the output's piece of the nearest entry
// before it in the live file, in the same header section for keys; else at the start of
// that section (keys) or after the root keys (tables). Answers the index to insert at, or
// none when the key's section is missing from the output.
std::optional<std::size_t> insert_at(const std::vector<Block>& out, const Entries& live, std::size_t live_index) {
    const Block& b = live.blocks[live_index];
    auto find = [&](std::string_view id) -> std::optional<std::size_t> {
        for (std::size_t i = out.size(); i-- > 0;)
            if (out[i].id == id) return i;
        return std::nullopt;
    };
    // After the anchor's own table: its keys and its sub-tables' pieces.
    auto section_end = [&](std::size_t from) {
        std::size_t i = from + 1;
        while (i < out.size() && out[i].id != "E" && (!out[i].header || out[i].id == out[from].id)) ++i;
        return i;
    };
    if (!b.header) {
        for (std::size_t j = live_index; j-- > 0;) {
            const Block& prev = live.blocks[j];
            if (prev.header) break;
            if (prev.section != b.section || prev.id == "H") continue;
            if (auto at = find(prev.id); at && !out[*at].header && out[*at].section == b.section) return *at + 1;
        }
        if (b.section.empty()) {
            std::size_t i = 0;
            if (!out.empty() && out[0].id == "H") i = 1;
            return i;
        }
        if (auto at = find("S" + b.section)) return *at + 1;
        return std::nullopt;
    }
    for (std::size_t j = live_index; j-- > 0;) {
        const Block& prev = live.blocks[j];
        if (prev.id == "H") continue;
        if (auto at = find(prev.id)) return section_end(*at);
    }
    std::size_t i = 0;
    while (i < out.size() && !out[i].header && out[i].id != "E") ++i;
    return i;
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

}  // namespace

std::set<std::string, std::less<>> managed_context_entries(std::string_view shared) {
    std::set<std::string, std::less<>> out;
    auto doc = config_text::parse_toml_document(sanitize_common_config_contents(shared));
    if (!doc) return out;
    auto root = doc->root();
    for (std::string_view table : {"mcp_servers", "skills", "plugins"}) {
        if (!root.is_table_like(table)) continue;
        if (auto t = root.table(table))
            for (const auto& id : t->keys()) out.insert(std::string(table) + "." + id);
    }
    return out;
}

std::string merge_live_entries(std::string_view new_text, std::string_view live_text,
                               std::optional<std::string_view> base_text,
                               const std::set<std::string, std::less<>>& managed_context) {
    const std::string_view new_body = config_text::skip_byte_order_marks(new_text);
    const std::string_view live_body = config_text::skip_byte_order_marks(live_text);
    if (live_body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::string(new_text);

    const Entries fresh = entries_of(new_body, managed_context);
    const Entries live = entries_of(live_body, managed_context);
    std::optional<Entries> base;
    if (base_text) {
        base = entries_of(config_text::skip_byte_order_marks(*base_text), managed_context);
        if (!shares_an_entry(live, *base)) base.reset();
    }

    // true: the live file decides this entry (its form, or its absence). An entry the new
    // text holds with the same data keeps the live bytes, comments and spacing included.
    auto live_decides = [&](const std::string& id) {
        const auto* in_live = live.find(id);
        const auto* in_fresh = fresh.find(id);
        if (in_live && in_fresh && !in_fresh->data.empty() && in_fresh->data == in_live->data) return true;
        // The comment lines that open or close the file are no setting: a profile without
        // its own never takes the user's away.
        if ((id == "H" || id == "E") && in_live && !in_fresh) return true;
        if (!base) return in_live && !in_fresh;
        const auto* in_base = base->find(id);
        if ((in_live == nullptr) != (in_base == nullptr)) return true;
        return in_live && in_base->form != in_live->form;
    };


    std::deque<std::string> storage;  // the joined pieces of kept entries, which `out` views
    std::vector<Block> out;
    out.reserve(fresh.blocks.size() + live.blocks.size());
    std::set<std::string, std::less<>> placed;
    std::set<std::string, std::less<>> dropped;
    for (const auto& b : fresh.blocks) {
        if (!is_entry(b.id) || !live_decides(b.id)) {
            out.push_back(b);
            placed.insert(b.id);
            continue;
        }
        if (placed.contains(b.id) || dropped.contains(b.id)) continue;  // handled at its first piece
        const Block* live_first = first_piece(live, b.id);
        if (live_first == nullptr) {  // removed since the base: stays removed
            placed.insert(b.id);
            continue;
        }
        if (live_first->section != b.section || live_first->header != b.header) {
            // Written under another table in the live file (a dotted key against a header):
            // it goes in where the live file has it, below.
            dropped.insert(b.id);
            continue;
        }
        placed.insert(b.id);
        Block kept = b;
        kept.body = storage.emplace_back(all_pieces(live, b.id));
        out.push_back(std::move(kept));
    }
    for (std::size_t i = 0; i < live.blocks.size(); ++i) {
        const Block& b = live.blocks[i];
        if (!is_entry(b.id) || placed.contains(b.id) || !live_decides(b.id)) continue;
        placed.insert(b.id);
        Block kept = b;
        kept.body = storage.emplace_back(all_pieces(live, b.id));
        if (b.id == "H") {
            out.insert(out.begin(), std::move(kept));
            continue;
        }
        if (b.id == "E") {
            out.push_back(std::move(kept));
            continue;
        }
        auto at = insert_at(out, live, i);
        if (!at) {
            // The key's table is missing from the output: its header comes along, at the end.
            for (std::size_t j = i; j-- > 0;) {
                if (live.blocks[j].header && live.blocks[j].id == "S" + b.section) {
                    Block header = live.blocks[j];
                    if (header.lead.empty() && !out.empty()) header.lead = "\n";
                    std::size_t end = out.size();
                    if (!out.empty() && out.back().id == "E") --end;
                    out.insert(out.begin() + static_cast<std::ptrdiff_t>(end), std::move(header));
                    at = end + 1;
                    break;
                }
            }
            if (!at) continue;  // a key of an implicit table: nothing to hang it under
        }
        if (kept.header && kept.lead.empty() && *at > 0) kept.lead = "\n";
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(*at), std::move(kept));
    }

    // A table whose every key the live file removed goes with them, rather than stay as an
    // empty header the user never wrote.
    std::set<std::string, std::less<>> fresh_sections;
    for (const auto& b : fresh.blocks)
        if (!b.header && !b.section.empty()) fresh_sections.insert(b.section);
    for (std::size_t i = out.size(); i-- > 0;) {
        const Block& b = out[i];
        if (!b.header || b.id[0] != 'S' || !fresh_sections.contains(std::string_view(b.id).substr(1))) continue;
        const bool empty = i + 1 == out.size() || out[i + 1].header || out[i + 1].id == "E";
        if (empty) out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
    }

    std::string merged = render(out);
    if (merged == new_body) return std::string(new_text);
    // A merge that cannot be read (a kept table clashing with the new text's dotted keys,
    // say) is not written: the new text stands, the old one is in the write's backup.
    if (!config_text::validate_toml_text(merged)) return std::string(new_text);
    return merged;
}

}  // namespace relay_config
