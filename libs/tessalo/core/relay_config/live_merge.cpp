#include "tessalo/core/relay_config/live_merge.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/core/relay_config/common_config.hpp"
#include "tessalo/core/relay_config/live_form.hpp"
#include "tessalo/core/relay_config/relay_texts.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace relay_config {
namespace {

using toml_edit::Data;
using toml_edit::TableRef;
using Path = std::vector<std::string>;

constexpr char k_sep = '\x1F';  // joins key parts in the shared entries' names; never part of a key merged

std::string joined(const Path& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += k_sep;
        out += path[i];
    }
    return out;
}

std::string dotted(const Path& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += '.';
        out += path[i];
    }
    return out;
}

// Tables whose entries are decided whole: an MCP server, a legacy profile, a project.
bool is_whole_group(std::string_view root) {
    return root == "mcp_servers" || root == "profiles" || root == "projects";
}

bool is_context_group(std::string_view root) { return root == "mcp_servers" || root == "skills" || root == "plugins"; }

bool is_root_provider_key(std::string_view key) {
    static constexpr std::array<std::string_view, 6> k_root{
        "model", "model_provider", "model_catalog_json", "model_context_window", "model_auto_compact_token_limit",
        "tessalo_chat_base_url"};
    return std::find(k_root.begin(), k_root.end(), key) != k_root.end();
}

enum class Side : std::uint8_t { live, fresh };

// The decisions of one merge, made on the data of the three texts.
class Decide {
public:
    Decide(const Data* base, const std::set<std::string, std::less<>>& managed) : m_base(base), m_managed(managed) {}

    std::vector<std::string> clashes;

    // What the merged file holds at `path`, and what the next base holds there (none: the
    // key is absent). An entry of the base that is the merged entry's data is copied once,
    // into the merged data: the base holds an empty table in its place until `finish`.
    struct Decided {
        std::optional<Data> merged;
        std::optional<Data> base;
    };

    Decided at(Path& path, const Data* l, const Data* f, const Data* b) {
        // Gone from both: the profile and the live file agree that it is absent.
        if (!l && !f) return {};
        if (is_leaf(path, l, f)) {
            const Side side = leaf(path, l, f, b);
            if (side == Side::fresh && ((l == nullptr) != (f == nullptr) || (l && !toml_edit::same_data(*l, *f))))
                m_changes.push_back({path, f ? std::optional<Data>(Data{}) : std::nullopt});
            const Data* merged = side == Side::live ? l : f;
            const Data* base = next_base(l, f, b, side);
            if (!merged || base != merged) return {take(merged), take(base)};
            m_base_of_merged.push_back(path);
            return {*merged, Data{}};
        }
        if (l && f && l->is_table() != f->is_table()) {
            // A table against a value at one key: the two cannot merge, the profile's side
            // stands.
            clashes.push_back(dotted(path));
            m_changes.push_back({path, Data{}});
            m_base_of_merged.push_back(path);
            return {*f, Data{}};
        }
        // A table on both sides, or on one side only: key by key.
        Data out;
        Data out_base;
        // Room for the larger side's keys, so that a table of thousands is not moved as it grows.
        const std::size_t room = std::max(l ? l->keys.size() : 0, f ? f->keys.size() : 0);
        for (Data* d : {&out, &out_base}) {
            d->keys.reserve(room);
            d->children.reserve(room);
        }
        const Data* bt = b && b->is_table() ? b : nullptr;
        auto child = [&](const std::string& key, const Data* lc, const Data* fc, const Data* bc) {
            path.push_back(key);
            auto decided = at(path, lc, fc, bc);
            path.pop_back();
            if (decided.merged) out.add(key, std::move(*decided.merged));
            if (decided.base) out_base.add(key, std::move(*decided.base));
        };
        if (l)
            for (std::size_t i = 0; i < l->keys.size(); ++i)
                child(l->keys[i], &l->children[i], f ? f->find(l->keys[i]) : nullptr, bt ? bt->find(l->keys[i]) : nullptr);
        if (f)
            for (std::size_t i = 0; i < f->keys.size(); ++i)
                if (!l || !l->find(f->keys[i])) child(f->keys[i], nullptr, &f->children[i], bt ? bt->find(f->keys[i]) : nullptr);
        Decided decided;
        if (out.keys.empty() && !path.empty()) {
            // A table whose keys all left with this write goes with them, unless the new text
            // has it too; one the new text brought whose keys all stayed out (the user removed
            // them) is not made. A table the user left empty stays.
            if ((l && !l->keys.empty() && !f) || (!l && f && !f->keys.empty())) {
                if (!out_base.keys.empty()) decided.base = std::move(out_base);
                return decided;
            }
        }
        decided.merged = std::move(out);
        decided.base = std::move(out_base);
        return decided;
    }

    // The next base and the changes, from the decisions `at` made once nothing reads the
    // merged data any more: the entries they share with it are moved, not copied (an apply
    // adding thousands of MCP servers would copy each of them three times).
    void finish(Data& merged, Data& base, MergeNotes& notes) {
        for (const Path& p : m_base_of_merged)
            if (Data* to = find_path(base, p))
                if (Data* from = find_path(merged, p)) *to = std::move(*from);
        notes.base = render_base(base);
        // A change holds what the merged file holds, which is the next base there too.
        for (BaseChange& change : m_changes)
            if (change.value)
                if (Data* from = find_path(base, change.path)) *change.value = std::move(*from);
        notes.changes = std::move(m_changes);
    }

private:
    static Data* find_path(Data& root, const Path& path) {
        Data* d = &root;
        for (const auto& key : path)
            if (d = d->find(key); !d) return nullptr;
        return d;
    }

    static std::optional<Data> take(const Data* d) {
        if (!d) return std::nullopt;
        return *d;
    }

    // The manager's own: the provider configuration and the context entries the shared text
    // manages. The new text decides them, whatever the live file holds.
    bool owned(const Path& p) const {
        if (p.empty()) return false;
        if (p.size() == 1 && is_root_provider_key(p[0])) return true;
        if (p[0] == "model_providers") return true;
        return p.size() == 2 && is_context_group(p[0]) && m_managed.contains(tessalo::cat(p[0], ".", p[1]));
    }

    // Decided as a whole rather than key by key.
    static bool is_leaf(const Path& p, const Data* l, const Data* f) {
        if ((l && !l->is_table()) || (f && !f->is_table())) {
            // A table against a value at a key merged key by key is no leaf: see `at`. A
            // plain array against an array of tables is: both are arrays, decided whole.
            if (l && f && l->is_table() != f->is_table() && !is_grouped(p)) return false;
            return true;
        }
        return is_grouped(p) || (p.size() == 1 && is_machine_state_table(p[0]) && l);
    }

    // Keys that are entries of their own whatever they hold.
    static bool is_grouped(const Path& p) {
        if (p.size() == 1) return is_root_provider_key(p[0]);
        return p.size() == 2 && (is_whole_group(p[0]) || is_context_group(p[0]) || p[0] == "model_providers");
    }

    // What the next base holds for a leaf entry (the rule at `MergeNotes::base`): the
    // written file's entry where it holds the new text's, the live entry where the new text
    // does not name it, and the old base where the user's entry is kept against the new text.
    const Data* next_base(const Data* l, const Data* f, const Data* b, Side side) const {
        if (side == Side::fresh || !f) return side == Side::fresh ? f : l;
        if (l && toml_edit::same_data(*l, *f)) return f;
        return m_base ? b : f;
    }

    Side leaf(const Path& p, const Data* l, const Data* f, const Data* b) const {
        // Codex's machine state (trust decisions, the desktop app's tables) is the live file's.
        if (p.size() == 1 && is_machine_state_table(p[0]) && l) return Side::live;
        if (owned(p)) return Side::fresh;
        if (l && f && toml_edit::same_data(*l, *f)) return Side::live;
        // Only the manager's entries leave with a switch; whatever else the new text does
        // not name stays as the live file has it.
        if (l && !f && !m_managed.contains(tessalo::cat("=", joined(p)))) return Side::live;
        if (!m_base) return l && !f ? Side::live : Side::fresh;
        // Three-way: whoever changed the entry since the manager's last write decides.
        if ((l == nullptr) != (b == nullptr)) return Side::live;
        if (l && !toml_edit::same_data(*l, *b)) return Side::live;
        return Side::fresh;
    }

    const Data* m_base;
    const std::set<std::string, std::less<>>& m_managed;
    std::vector<BaseChange> m_changes;  ///< their values are filled in by `finish`
    std::vector<Path> m_base_of_merged;  ///< entries whose next base is the merged entry itself
};

// Whether the base shares an entry with the live file: none means the base is not this
// file's (the user rewrote it, or it comes from another history).
bool shares_an_entry(const Data& live, const Data& base, Path& path) {
    for (std::size_t i = 0; i < live.keys.size(); ++i) {
        const Data* b = base.find(live.keys[i]);
        if (!b) continue;
        const Data& l = live.children[i];
        path.push_back(live.keys[i]);
        bool grouped = path.size() == 2 && (is_whole_group(path[0]) || is_context_group(path[0]));
        bool shared = (l.is_table() && b->is_table() && !grouped) ? shares_an_entry(l, *b, path)
                                                                  : toml_edit::same_data(l, *b);
        path.pop_back();
        if (shared) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------
// Writing the decisions into the live text with the editor, in place.

toml_edit::Value inline_value(const Data& d) {
    if (d.kind == Data::Kind::Value) return d.value;
    if (d.kind == Data::Kind::ArrayOfTables) {
        auto array = toml_edit::Value::array();
        for (const auto& e : d.elements) array.push(inline_value(e));
        return array;
    }
    auto table = toml_edit::Value::inline_table();
    for (std::size_t i = 0; i < d.keys.size(); ++i) table.set(d.keys[i], inline_value(d.children[i]));
    return table;
}

// The value leaves below a table, for writing it as dotted keys; false when it holds what
// dotted keys cannot write (an empty table, an array of tables).
bool value_leaves(const Data& d, Path& rel, std::vector<std::pair<Path, const Data*>>& out) {
    if (d.kind == Data::Kind::Value) {
        out.emplace_back(rel, &d);
        return true;
    }
    if (d.kind != Data::Kind::Table || d.keys.empty()) return false;
    for (std::size_t i = 0; i < d.keys.size(); ++i) {
        rel.push_back(d.keys[i]);
        bool ok = value_leaves(d.children[i], rel, out);
        rel.pop_back();
        if (!ok) return false;
    }
    return true;
}

class Write {
public:
    /// `comments`: the comment lines the live text holds, which no entry brought in from the
    /// new text writes a second time.
    Write(toml_edit::Document& doc, std::set<std::string, std::less<>> comments)
        : m_doc(&doc), m_comments(std::move(comments)) {}

    // Makes the live table `t` (holding `l`) hold `r`; `f` is the new text's table here, or
    // none. Keys both hold are edited in place, new ones go in the table's own form.
    void table(TableRef t, const Data& l, const Data& r, std::optional<TableRef> f, const Data* fd) {
        for (std::size_t i = 0; i < r.keys.size(); ++i) {
            const std::string& key = r.keys[i];
            // An edit before this one may have emptied the table away (a table made by
            // dotted keys goes with its last key): it is made again for what it still holds.
            revive(t);
            const Data& rc = r.children[i];
            const Data* lc = l.find(key);
            if (lc && toml_edit::same_data(*lc, rc)) continue;
            const Data* fc = fd ? fd->find(key) : nullptr;
            std::optional<TableRef> fsub = f && fc && fc->is_table() ? f->table(key) : std::nullopt;
            if (lc && lc->is_table() && rc.is_table()) {
                if (auto sub = t.table(key)) table(*sub, *lc, rc, fsub, fc);
            } else if (rc.kind == Data::Kind::Value) {
                // In place when the key holds a value; whatever else it holds is replaced.
                t.set_placed(key, rc.value, placement(t, key, fd, r));
            } else {
                add(t, key, rc, f, fc, fd, r);
            }
            // A table the edits above emptied away (an implicit or dotted table loses its last
            // key) is made again when it stays.
            if (rc.is_table()) {
                revive(t);
                if (!t.table(key)) (void)t.table_mut_or_insert(key);
            }
        }
        for (const auto& key : l.keys)
            if (!r.find(key)) (void)t.remove(key);
    }

private:
    // Makes the tables on `t`'s path again where an edit emptied them away (not within an
    // array of tables: its elements are written whole).
    void revive(const TableRef& t) {
        if (t.valid()) return;
        TableRef at(m_doc, {});
        for (const auto& step : t.path()) {
            if (step.index) return;
            auto next = at.table(step.key);
            if (!next) {
                auto made = at.table_mut_or_insert(step.key);
                if (!made) return;
                next = *made;
            }
            at = *next;
        }
    }

    toml_edit::Document* m_doc;
    std::set<std::string, std::less<>> m_comments;

    // Where a new value of a standard table goes: after the value before it in the new
    // text that the live table holds; at the root with none, first among the root keys.
    // Only a key the table lacks (or holds as a table) needs one: the look goes back from the key's place in the
    // new text to the nearest value there, most often the key right before it, so that a
    // write adding many keys stays linear.
    static std::string_view placement(const TableRef& t, const std::string& key, const Data* fd, const Data& r) {
        if (!fd) return t.path().empty() ? std::string_view("") : std::string_view();
        if (t.kind(key) == toml_edit::ItemKind::Value) return {};  // set in place
        std::size_t at = fd->keys.size();
        if (const Data* own = fd->find(key)) at = static_cast<std::size_t>(own - fd->children.data());
        while (at-- > 0) {
            const std::string& k = fd->keys[at];
            const Data* rk = r.find(k);
            if (rk && rk->kind == Data::Kind::Value && t.contains(k)) return k;
        }
        return t.path().empty() ? std::string_view("") : std::string_view(k_no_place);
    }

    // Where a new table goes among its siblings: after the new text's table before it that
    // the live file holds, else in front of the first of them.
    static std::string_view table_placement(const TableRef& t, const std::string& key, const Data* parent) {
        if (!parent) return {};
        // The look goes back from the key's place in the new text: most often the table right
        // before it is the one, so that a write adding many tables stays linear.
        std::size_t at = parent->keys.size();
        if (const Data* own = parent->find(key)) at = static_cast<std::size_t>(own - parent->children.data());
        while (at-- > 0) {
            const std::string& k = parent->keys[at];
            const Data::Kind kind = parent->children[at].kind;
            if (kind == Data::Kind::Table && t.is_table(k)) return k;
            if (kind == Data::Kind::ArrayOfTables &&
                (t.is_table(k) || t.kind(k) == toml_edit::ItemKind::ArrayOfTables))
                return k;
        }
        return {};
    }

    // A key the live table lacks (or holds as another kind, which this replaces), in the
    // table's own form: inline in an inline table,
    // dotted keys in a dotted-key table, else the new text's own entries (a table under its
    // header, with its comments).
    void add(TableRef t, const std::string& key, const Data& r, const std::optional<TableRef>& f, const Data* fd,
             const Data* parent, const Data& r_parent) {
        if (t.is_inline()) {
            t.set(key, inline_value(r));
            return;
        }
        if (t.is_dotted() && r.is_table() && !t.contains(key)) {
            Path rel{key};
            std::vector<std::pair<Path, const Data*>> leaves;
            if (value_leaves(r, rel, leaves)) {
                for (const auto& [where, value] : leaves) write_dotted(t, where, value->value);
                return;
            }
        }
        if (r.is_table() && fd && f) {
            // A table of tables only (`[a.b]` with nothing in `[a]`): made here, so that its
            // sub-tables fold into their own headers, each with its comments.
            bool only_tables = !fd->keys.empty() && std::all_of(fd->children.begin(), fd->children.end(),
                                                                [](const Data& c) { return c.is_table(); });
            if (only_tables) {
                if (t.path().empty()) (void)t.insert_placed(key, toml_edit::Item::from_table({}), table_placement(t, key, parent));
                else (void)t.table_mut_or_insert(key);
                if (auto made = t.table(key)) {
                    table(*made, Data{}, r, f->table(key), fd);
                    return;
                }
            }
        }
        if (f && fd) {
            auto item = f->copy(key);
            // Comments and blank lines are the live file's: a comment it holds already (one a
            // back-fill copied into the profile) is not written again.
            if (item) item->drop_comment_lines(m_comments);
            if (item && item->kind() == toml_edit::ItemKind::InlineTable && !t.contains(key)) {
                // An inline table of the new text is a value of this table: placed as one.
                t.set_placed(key, item->value(), placement(t, key, parent, r_parent));
                if (!toml_edit::same_data(*fd, r))
                    if (auto sub = t.table(key)) table(*sub, *fd, r, f->table(key), fd);
                return;
            }
            if (item && t.insert_placed(key, std::move(*item), table_placement(t, key, parent))) {
                // The new text's entry is in; what the merge left out of it leaves again.
                if (r.is_table() && !toml_edit::same_data(*fd, r))
                    if (auto sub = t.table(key)) table(*sub, *fd, r, f->table(key), fd);
                return;
            }
        }
        t.set(key, inline_value(r));
    }

    static void write_dotted(TableRef t, Path rel, const toml_edit::Value& v) {
        while (rel.size() > 1) {
            auto sub = t.table(rel.front());
            if (!sub) break;
            t = *sub;
            rel.erase(rel.begin());
        }
        if (rel.size() == 1) t.set(rel.front(), v);
        else (void)t.set_dotted(rel, v);
    }

    static constexpr std::string_view k_no_place = "\x1F";  // a key no table holds: `set`'s own place
};

// The empty tables below `d` (a table holding only tables, down to empty ones) as headers
// relative to it, the empty ones only: the text that makes them again. False when it holds
// anything else.
bool empty_tables_text(const Data& d, Path& rel, std::string& out) {
    if (d.keys.empty()) {
        if (rel.empty()) return true;
        out += '[';
        for (std::size_t i = 0; i < rel.size(); ++i) out += (i ? "." : "") + toml_edit::quote_key(rel[i]);
        out += "]\n";
        return true;
    }
    for (std::size_t i = 0; i < d.keys.size(); ++i) {
        if (!d.children[i].is_table()) return false;
        rel.push_back(d.keys[i]);
        const bool ok = empty_tables_text(d.children[i], rel, out);
        rel.pop_back();
        if (!ok) return false;
    }
    return true;
}

// Makes again the tables `r` holds below `t` that the edits emptied away: a table made by
// dotted keys, or implicit above one, goes when its last key does, with the tables above
// it; an (empty) table the decision keeps is made again, under its own header.
void restore_emptied_tables(TableRef t, const Data& r) {
    for (std::size_t i = 0; i < r.keys.size(); ++i) {
        const Data& rc = r.children[i];
        if (!rc.is_table()) continue;
        const std::string& key = r.keys[i];
        if (auto sub = t.table(key)) {
            if (!sub->is_inline()) restore_emptied_tables(*sub, rc);
            continue;
        }
        Path rel;
        std::string text;
        if (!rc.keys.empty() && empty_tables_text(rc, rel, text))
            if (auto doc = toml_edit::Document::parse(text))
                if (t.insert(key, toml_edit::Item::from_table(std::move(*doc))) && t.table(key)) continue;
        if (auto made = t.table_mut_or_insert(key)) restore_emptied_tables(*made, rc);
    }
}

constexpr std::string_view k_base_mark = "# The manager's merge base: read by its data alone.\n";

void render_table(const Data& t, const std::string& at, std::string& out) {
    for (std::size_t i = 0; i < t.keys.size(); ++i)
        if (t.children[i].kind == Data::Kind::Value)
            out.append(toml_edit::quote_key(t.keys[i])).append(" = ").append(t.children[i].value.to_toml()).append("\n");
    for (std::size_t i = 0; i < t.keys.size(); ++i) {
        const Data& c = t.children[i];
        if (c.kind == Data::Kind::Value) continue;
        const std::string header = at.empty() ? toml_edit::quote_key(t.keys[i]) : tessalo::cat(at, ".", toml_edit::quote_key(t.keys[i]));
        if (c.kind == Data::Kind::Table) {
            out.append("[").append(header).append("]\n");
            render_table(c, header, out);
            continue;
        }
        for (const Data& e : c.elements) {
            out.append("[[").append(header).append("]]\n");
            render_table(e, header, out);
        }
    }
}

// The table at `path` below `root`, made where missing (whatever else stands there gives
// way: the change says a table is there now).
Data& table_at(Data& root, const Path& path, std::size_t depth) {
    Data* t = &root;
    for (std::size_t i = 0; i < depth; ++i) {
        Data* c = t->find(path[i]);
        if (!c) c = &t->add(path[i], Data{});
        else if (!c->is_table()) *c = Data{};
        t = c;
    }
    return *t;
}

}  // namespace

std::string render_base(const Data& data) {
    std::string out(k_base_mark);
    render_table(data, "", out);
    return out;
}

std::string backfilled_base(std::string_view live_text) {
    auto doc = config_text::parse_toml_document(config_text::skip_byte_order_marks(live_text));
    if (!doc) return std::string(live_text);
    return render_base(toml_edit::data_of(*doc));
}

std::optional<std::string> base_with_changes(std::string_view base_text, const std::vector<BaseChange>& changes) {
    auto doc = config_text::parse_toml_document(config_text::skip_byte_order_marks(base_text));
    if (!doc) return std::nullopt;
    Data base = toml_edit::data_of(*doc);
    // Values first; the removals after, a table at a time (deepest first), so that each
    // table is rebuilt once however many of its keys go.
    std::map<Path, std::set<std::string, std::less<>>> removals;
    for (const auto& change : changes) {
        if (change.path.empty()) continue;
        const std::size_t last = change.path.size() - 1;
        if (!change.value) {
            removals[Path(change.path.begin(), change.path.begin() + static_cast<std::ptrdiff_t>(last))].insert(change.path[last]);
            continue;
        }
        Data& t = table_at(base, change.path, last);
        if (Data* c = t.find(change.path[last])) *c = *change.value;
        else t.add(change.path[last], *change.value);
    }
    std::vector<const Path*> order;
    for (const auto& [parent, keys] : removals) order.push_back(&parent);
    std::stable_sort(order.begin(), order.end(), [](const Path* a, const Path* b) { return a->size() > b->size(); });
    for (const Path* parent : order) {
        Data* t = &base;
        for (const auto& key : *parent) {
            t = t->find(key);
            if (!t || !t->is_table()) break;
        }
        if (!t || !t->is_table()) continue;
        const auto& gone = removals[*parent];
        Data kept;
        for (std::size_t i = 0; i < t->keys.size(); ++i)
            if (!gone.contains(t->keys[i])) kept.add(std::move(t->keys[i]), std::move(t->children[i]));
        *t = std::move(kept);
    }
    return render_base(base);
}


std::set<std::string, std::less<>> managed_context_entries(std::string_view shared) {
    std::set<std::string, std::less<>> out;
    const std::string text = sanitize_common_config_contents(shared);
    auto doc = config_text::parse_toml_document(text);
    if (!doc) return out;
    const Data data = toml_edit::data_of(*doc);
    for (std::string_view table : {"mcp_servers", "skills", "plugins"})
        if (const Data* t = data.find(table); t && t->is_table())
            for (const auto& id : t->keys) out.insert(tessalo::cat(table, ".", id));
    // Every other entry of the shared text is the manager's too: a profile that does not
    // use the shared text takes it out of the live file.
    Path path;
    auto walk = [&](auto&& self, const Data& d) -> void {
        for (std::size_t i = 0; i < d.keys.size(); ++i) {
            path.push_back(d.keys[i]);
            const Data& c = d.children[i];
            const bool grouped = path.size() == 2 && (is_whole_group(path[0]) || is_context_group(path[0]));
            if (c.is_table() && !c.keys.empty() && !grouped) self(self, c);
            else out.insert(tessalo::cat("=", joined(path)));
            path.pop_back();
        }
    };
    walk(walk, data);
    return out;
}

tessalo::Result<std::string> merge_live_entries(std::string_view new_text, std::string_view live_text,
                                                std::optional<std::string_view> base_text,
                                                const std::set<std::string, std::less<>>& managed_context,
                                                MergeNotes* notes) {
    const std::string_view new_body = config_text::skip_byte_order_marks(new_text);
    const std::string_view live_body = config_text::skip_byte_order_marks(live_text);
    if (live_body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::string(new_text);
    // A text that does not read is not merged: the live writer refuses it with the parser's
    // message.
    auto live_doc = config_text::parse_toml_document(live_body);
    auto fresh_doc = config_text::parse_toml_document(new_body);
    if (!live_doc || !fresh_doc) return std::string(new_text);

    const Data live = toml_edit::data_of(*live_doc);
    Data fresh = toml_edit::data_of(*fresh_doc);
    // The base is most often the live file itself (nobody wrote since the manager did). A
    // base of an earlier version that shares no entry with the live file is another
    // history's (the user rewrote the file since); the merge's own bases always count.
    std::optional<Data> base_data;
    const Data* base = nullptr;
    if (base_text) {
        const std::string_view base_body = config_text::skip_byte_order_marks(*base_text);
        if (base_body == live_body) {
            base = &live;
        } else if (auto parsed = config_text::parse_toml_document(base_body)) {
            base_data = toml_edit::data_of(*parsed);
            Path path;
            if (base_body.starts_with(k_base_mark) || shares_an_entry(live, *base_data, path)) base = &*base_data;
        }
    }

    Decide decide(base, managed_context);
    Path path;
    auto decided = decide.at(path, &live, &fresh, base);
    Data merged = std::move(decided.merged).value_or(Data{});
    Data next_base = std::move(decided.base).value_or(Data{});
    if (notes) notes->clashes = decide.clashes;

    Write write(*live_doc, live_doc->comment_lines());
    write.table(live_doc->root(), live, merged, fresh_doc->root(), &fresh);
    restore_emptied_tables(live_doc->root(), merged);
    std::string text = live_doc->render();
    // Read no more: the read below takes the memory they held instead of new pages (a text
    // adding thousands of MCP servers holds tens of megabytes in each).
    fresh = Data{};
    *fresh_doc = toml_edit::Document();
    *live_doc = toml_edit::Document();
    base_data.reset();

    // What is written must read back as what was decided: otherwise nothing is written. A
    // text the edits left as it was reads as the live file did. The read is the write's
    // too, within the apply's read scope: the writer reads the same text again.
    std::optional<toml_edit::Document> check;
    std::optional<std::vector<std::string>> differs;
    if (text == live_body) {
        check.emplace();
        differs = toml_edit::first_difference(live, merged);
    } else if (auto reread = config_text::parse_toml_document(text)) {
        check = std::move(*reread);
        differs = toml_edit::first_difference(toml_edit::data_of(*check), merged);
    }
    if (notes) decide.finish(merged, next_base, *notes);  // the merged data is read no more
    if (!check || differs) {
        if (notes) notes->mismatch = check ? dotted(*differs) : std::string("(text does not parse)");
        return tessalo::fail(std::string(texts::live_merge_failed));
    }
    if (text == new_body) return std::string(new_text);
    return text;
}

tessalo::Result<std::string> merge_live_entries_for_profile(std::string_view new_text, std::string_view live_text,
                                                            LiveBases& bases, const std::optional<std::string>& profile,
                                                            const std::optional<std::string>& backfilled,
                                                            const std::set<std::string, std::less<>>& managed_context,
                                                            MergeNotes* notes) {
    if (backfilled) bases.profiles[*backfilled] = backfilled_base(live_text);
    std::optional<std::string_view> base;
    if (auto own = profile ? bases.profiles.find(*profile) : bases.profiles.end(); own != bases.profiles.end())
        base = own->second;
    else if (bases.home)
        base = *bases.home;
    MergeNotes local;
    MergeNotes& n = notes ? *notes : local;
    auto merged = merge_live_entries(new_text, live_text, base, managed_context, &n);
    if (!merged) return merged;
    if (!n.base) {
        // Not merged: the text written is its own base.
        bases.home = *merged;
        if (profile) bases.profiles[*profile] = *merged;
        return merged;
    }
    // The other profiles' bases, and the home's for a profile write, move by what this write
    // changed; the profile written takes the base the merge decided.
    if (!n.changes.empty())
        for (auto& [id, other] : bases.profiles)
            if (!profile || id != *profile)
                if (auto moved = base_with_changes(other, n.changes)) other = std::move(*moved);
    if (!profile || !bases.home) {
        bases.home = *n.base;
    } else if (!n.changes.empty()) {
        if (auto moved = base_with_changes(*bases.home, n.changes)) bases.home = std::move(*moved);
    }
    if (profile) bases.profiles[*profile] = *n.base;
    return merged;
}

}  // namespace relay_config
