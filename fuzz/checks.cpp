#include "fuzz/checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/toml_edit/detail.hpp"
#include "tessalo/core/toml_edit/edit.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"
#include "tessalo/core/toml_edit/tomlpp.hpp"

namespace fuzz_checks {

namespace {

using tessalo::cat;
using toml_edit::Document;
using toml_edit::ItemKind;
using toml_edit::PathStep;
using toml_edit::TableRef;
using toml_edit::Value;

std::string_view without_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

// ---- TOML: the editor's values against toml++'s ----

std::string compare_value(const toml::node& n, const Value& v, const std::string& where);

std::string compare_inline(const toml::table& t, const Value& v, const std::string& where) {
    if (!v.is_inline_table()) return cat(where, ": toml++ reads a table, the editor ", v.to_toml());
    auto keys = v.keys();
    if (keys.size() != t.size()) return cat(where, ": key counts differ");
    for (const auto& [k, node] : t) {
        auto sub = v.get(k.str());
        if (!sub) return cat(where, ".", k.str(), ": missing in the editor");
        if (auto f = compare_value(node, *sub, cat(where, ".", k.str())); !f.empty()) return f;
    }
    return {};
}

std::string compare_value(const toml::node& n, const Value& v, const std::string& where) {
    switch (n.type()) {
        case toml::node_type::table: return compare_inline(*n.as_table(), v, where);
        case toml::node_type::array: {
            const auto& a = *n.as_array();
            if (!v.is_array() || v.size() != a.size()) return cat(where, ": arrays differ");
            for (std::size_t i = 0; i < a.size(); ++i)
                if (auto f = compare_value(*a.get(i), *v.at(i), cat(where, "[", static_cast<long long>(i), "]"));
                    !f.empty())
                    return f;
            return {};
        }
        case toml::node_type::string:
            return v.as_string() == n.value<std::string>() ? std::string() : cat(where, ": strings differ");
        case toml::node_type::integer:
            return v.as_integer() == n.value<std::int64_t>() ? std::string() : cat(where, ": integers differ");
        case toml::node_type::floating_point: {
            auto ours = v.as_float();
            auto theirs = n.value<double>();
            if (!ours || !theirs) return cat(where, ": not a float in the editor");
            bool same = std::isnan(*ours) ? std::isnan(*theirs)
                                          : *ours == *theirs && std::signbit(*ours) == std::signbit(*theirs);
            return same ? std::string() : cat(where, ": floats differ: ", v.to_toml());
        }
        case toml::node_type::boolean:
            return v.as_bool() == n.value<bool>() ? std::string() : cat(where, ": booleans differ");
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return v.is_datetime() ? std::string() : cat(where, ": not a date or time in the editor");
        default: return cat(where, ": unknown toml++ node");
    }
}

std::string compare_table(const toml::table& t, const TableRef& ref, const std::string& where) {
    if (ref.keys().size() != t.size()) return cat(where, ": key counts differ");
    for (const auto& [k, node] : t) {
        std::string key(k.str());
        std::string here = cat(where, ".", key);
        auto kind = ref.kind(key);
        if (kind == ItemKind::None) return cat(here, ": missing in the editor");
        if (kind == ItemKind::Table) {
            if (!node.is_table()) return cat(here, ": a table only in the editor");
            if (auto f = compare_table(*node.as_table(), *ref.table(key), here); !f.empty()) return f;
        } else if (kind == ItemKind::ArrayOfTables) {
            const auto* a = node.as_array();
            if (!a || a->size() != ref.array_of_tables_size(key)) return cat(here, ": arrays of tables differ");
            for (std::size_t i = 0; i < a->size(); ++i) {
                const auto* el = a->get(i)->as_table();
                if (!el) return cat(here, ": an element is no table in toml++");
                if (auto f = compare_table(*el, *ref.element(key, i), cat(here, "[", static_cast<long long>(i), "]"));
                    !f.empty())
                    return f;
            }
        } else {
            auto v = ref.value(key);
            if (!v) return cat(here, ": no value in the editor");
            if (auto f = compare_value(node, *v, here); !f.empty()) return f;
        }
    }
    return {};
}

/// toml++'s reading of a text that has passed the depth check (toml++ skips one leading
/// U+FEFF itself).
std::optional<toml::table> tomlpp(std::string_view text, std::string& error) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        error = std::string(e.description());
    } catch (const std::exception& e) {
        error = e.what();
    }
    return std::nullopt;
}

// ---- TOML edits ----

/// Reads the edit script a byte at a time; zeros once it runs out.
struct Script {
    std::string_view bytes;
    std::size_t pos = 0;
    bool more() const { return pos < bytes.size(); }
    std::uint8_t next() { return pos < bytes.size() ? static_cast<std::uint8_t>(bytes[pos++]) : 0; }
    template <class T>
    const T& pick(const std::vector<T>& from) {
        return from[next() % from.size()];
    }
};

void collect_tables(Document& doc, TableRef t, std::vector<std::vector<PathStep>>& out) {
    if (out.size() >= 64) return;
    out.push_back(t.path());
    for (const auto& k : t.keys()) {
        if (auto sub = t.table(k)) collect_tables(doc, *sub, out);
        for (std::size_t i = 0; i < t.array_of_tables_size(k); ++i) collect_tables(doc, *t.element(k, i), out);
    }
}

std::optional<TableRef> at_path(Document& doc, const std::vector<PathStep>& path) {
    TableRef t = doc.root();
    for (const auto& step : path) {
        auto next = step.index ? t.element(step.key, *step.index) : t.table(step.key);
        if (!next) return std::nullopt;
        t = *next;
    }
    return t;
}

/// The text's non-blank lines, each ended by "\n", from its first line that is not a
/// comment: an edit elsewhere may add blank lines between tables, a line ending to what was
/// the last line, and leave the comment lines above a removed key (those a blank line parts
/// from it) in front of the table that now follows them. With `leading_comments`, the comment
/// lines before the first other line are kept too.
std::string without_blank_lines(std::string_view text, bool leading_comments = false) {
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        auto end = nl == std::string_view::npos ? text.size() : nl + 1;
        auto line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        auto first = line.find_first_not_of(" \t");
        bool leading_comment =
            !leading_comments && out.empty() && first != std::string_view::npos && line[first] == '#';
        if (first != std::string_view::npos && !leading_comment) {
            out += line;
            out += '\n';
        }
        start = end;
    }
    return out;
}

/// The text without the comment lines above its first entry up to their last blank line: the
/// file's banner, which stays first whatever comes or goes below it, and the lines that closed
/// an entry removed from above the first one (only a comment block right above the first
/// entry is surely its own).
std::string_view without_banner(std::string_view text) {
    text = without_bom(text);
    std::size_t start = 0, up_to_last_blank = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) break;
        auto line = text.substr(start, nl - start);
        auto first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#') break;
        start = nl + 1;
        if (first == std::string_view::npos) up_to_last_blank = start;
    }
    return text.substr(up_to_last_blank);
}

/// The item the root's own keys make together: the comment lines closing the last of them
/// are theirs whichever key is last. It lists the top-level items these keys are of (a dotted
/// key's first name), each on a line after `k_root_name`: an edit of one of them is an edit
/// of the root's keys.
constexpr std::string_view k_root_keys = "\x1E(root keys)";
constexpr char k_root_name = '\x1F';
/// Between an item's rendering and the comment lines closing its entries, on a line of its own.
constexpr char k_closing_mark = '\x1E';

/// `table` rendered without the comment lines closing the entry above any of its headers:
/// those are the entry's (see `top_level`).
std::string without_closing_lines(const Document& table) {
    toml_edit::EntryReader r{table};
    std::string out;
    for (std::size_t i = 0; i < r.count(); ++i) {
        auto e = r.copy_entry(i);
        if (e.kind != toml_edit::detail::EntryKind::KeyValue)
            e.prefix.erase(0, toml_edit::detail::closing_lines(e.prefix));
        toml_edit::detail::render_entry_to(out, e);
    }
    return out;
}

/// How each top-level item renders, to see that an edit left the others alone: its rendering,
/// then the comment lines closing its entries (right below one, a blank line parting them
/// from the next header). Those are the item's whose entry they close wherever the editor
/// keeps them (in the prefix of the header below, which may be another item's, an
/// interleaved table's sub-table among them, or after the last entry): each header's closing
/// lines are left out of the renderings and listed for the item above them; the root's keys
/// close as one item.
std::vector<std::pair<std::string, std::string>> top_level(const Document& whole) {
    std::vector<std::pair<std::string, std::string>> out;
    auto parsed = Document::parse(without_banner(whole.render()));
    if (!parsed) return out;  // the caller reports the text itself
    Document& doc = *parsed;
    std::vector<std::pair<std::string, std::string>> closing;  // item, its closing lines
    std::string root_names;
    auto closing_of = [&](const std::string& k) -> std::string& {
        for (auto& [key, lines] : closing)
            if (key == k) return lines;
        return closing.emplace_back(k, std::string()).second;
    };
    {
        toml_edit::EntryReader r{doc};
        std::string section(k_root_keys);  // the item of the entries below the last header
        std::string above;
        std::set<std::string> names;  // of the root's keys
        std::size_t entries_end = 0;  // where the lines after the last entry start
        for (std::size_t i = 0; i < r.count(); ++i) {
            const auto e = r.copy_entry(i);
            std::string rendered;
            toml_edit::detail::render_entry_to(rendered, e);
            entries_end += rendered.size();
            if (e.kind != toml_edit::detail::EntryKind::KeyValue && !e.key.empty()) {
                if (i > 0)
                    if (const std::size_t n = toml_edit::detail::closing_lines(e.prefix))
                        closing_of(above) += without_blank_lines(std::string_view(e.prefix).substr(0, n), true);
                section = e.key.front().name;
            } else if (section == k_root_keys && !e.key.empty() && names.insert(e.key.front().name).second) {
                root_names += k_root_name;
                root_names += e.key.front().name;
                root_names += '\n';
            }
            above = section;
        }
        // After the last entry: the comment lines right below it, up to a blank line.
        const std::string text = doc.render();
        const std::string_view trailer = std::string_view(text).substr(std::min(entries_end, text.size()));
        if (r.count() > 0 && !trailer.empty() && !toml_edit::detail::starts_with_blank_line(trailer)) {
            std::size_t n = toml_edit::detail::closing_lines(trailer);
            closing_of(above) += without_blank_lines(trailer.substr(0, n == 0 ? trailer.size() : n), true);
        }
    }
    auto root = doc.root();
    for (const auto& k : root.keys()) {
        auto item = root.copy(k);
        if (!item) continue;
        std::string text;
        if (item->kind() == ItemKind::Value || item->kind() == ItemKind::InlineTable) text = item->value().to_toml();
        else
            for (const auto& t : item->tables()) text += without_blank_lines(without_closing_lines(t)) + "\x1F";
        text += k_closing_mark;
        text += '\n';
        text += closing_of(k);
        out.emplace_back(k, std::move(text));
    }
    out.emplace_back(std::string(k_root_keys), root_names + k_closing_mark + "\n" + closing_of(std::string(k_root_keys)));
    return out;
}

/// The closing comment lines `top_level` lists for the items named.
std::set<std::string> closing_lines_of(const std::vector<std::pair<std::string, std::string>>& items,
                                       const std::set<std::string>& named) {
    std::set<std::string> out;
    for (const auto& [k, text] : items) {
        if (!named.contains(k)) continue;
        std::string_view lines = std::string_view(text).substr(text.rfind(k_closing_mark) + 2);
        while (!lines.empty()) {
            const auto nl = lines.find('\n');
            out.emplace(lines.substr(0, nl));
            lines.remove_prefix(nl + 1);
        }
    }
    return out;
}

/// `text` without the lines in `lines`.
std::string without_lines(std::string_view text, const std::set<std::string>& lines) {
    if (lines.empty()) return std::string(text);
    std::string out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const auto line = text.substr(0, nl);
        if (!lines.contains(std::string(line))) out.append(text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
    return out;
}

/// Everything a reader sees of a table, depth first: keys in order, kinds, values, elements.
void describe(const TableRef& t, std::string& out) {
    for (const auto& key : t.keys()) {
        const auto kind = t.kind(key);
        out += cat(key, " ", static_cast<int>(kind));
        if (auto v = t.value(key)) out += cat(" = ", v->to_toml());
        out += "\n";
        if (kind == ItemKind::Table || kind == ItemKind::InlineTable) {
            out += "{\n";
            describe(*t.table(key), out);
            out += "}\n";
        }
        for (std::size_t i = 0; i < t.array_of_tables_size(key); ++i) {
            out += "[\n";
            describe(*t.element(key, i), out);
            out += "]\n";
        }
    }
}

std::string describe(Document& doc) {
    std::string out;
    describe(doc.root(), out);
    return out;
}

Value make_value(Script& s) {
    switch (s.next() % 7) {
        case 0: return Value::integer(static_cast<std::int64_t>(s.next()) - 100);
        case 1: return Value::string(s.next() % 2 ? "text" : "引号\"\\\n");
        case 2: return Value::boolean(s.next() % 2);
        case 3: return Value::floating(s.next() % 2 ? 0.5 : -0.0);
        case 4: return Value::array().push(Value::integer(1)).push(Value::string("two"));
        case 5: return Value::inline_table().set("k", Value::integer(s.next()));
        default: return Value::inline_table();
    }
}

}  // namespace

std::string toml_parse_render(std::string_view input) {
    auto ours = Document::parse(input);
    if (!toml_edit::detail::check_depth(without_bom(input), false)) {
        // Refused for its depth before toml++ may run (toml++ itself would exhaust the stack).
        return ours ? std::string("accepted a text beyond the depth limit") : std::string();
    }
    std::string their_error;
    auto theirs = tomlpp(input, their_error);
    if (bool(theirs) != bool(ours))
        return cat("toml++ ", theirs ? "accepts" : cat("refuses (", their_error, ")"), ", the editor ",
                   ours ? "accepts" : cat("refuses (", ours.error().full(), ")"));
    if (!ours) return {};
    if (ours->render() != input) return "an accepted text does not render back byte for byte";
    return compare_table(*theirs, ours->root(), "");
}

std::string toml_edits(std::string_view input) {
    auto nul = input.find('\0');
    std::string_view text = input.substr(0, nul);
    Script s{nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1)};
    auto parsed = Document::parse(text);
    if (!parsed) return {};
    Document doc = std::move(*parsed);
    // The same edits on a document never read again: its index follows each edit in place
    // (or is rebuilt), and it must come out as the one read again after every edit.
    Document kept = *Document::parse(text);
    static const std::vector<std::string> vocabulary = {"a", "b", "model", "x y", "mcp_servers", "docs", "enabled", "ü", ""};
    // The top-level items as the last edit left them: the next edit's "before".
    std::optional<std::vector<std::pair<std::string, std::string>>> after_last;
    for (int round = 0; round < 16 && s.more(); ++round) {
        std::vector<std::vector<PathStep>> tables;
        collect_tables(doc, doc.root(), tables);
        auto path = s.pick(tables);
        auto t = at_path(doc, path);
        if (!t) return "a collected table does not resolve";
        auto kt = at_path(kept, path);
        if (!kt) return cat("a table does not resolve in the document edited in place\n", kept.render());
        auto keys = t->keys();
        auto choose_key = [&] {
            if (!keys.empty() && s.next() % 2) return s.pick(keys);
            return s.pick(vocabulary);
        };
        auto before = after_last ? std::move(*after_last) : top_level(doc);
        std::set<std::string> named;  // top-level keys this edit may change
        if (!path.empty()) named.insert(path.front().key);
        else named.insert(std::string(k_root_keys));
        // A table the edit removes and puts nothing in the place of leaves the comment lines
        // closing it to what is now above or below them.
        bool may_leave_closing_lines = false;
        std::string what;
        std::optional<Value> expect_value;
        std::string expect_key;
        int op = s.next() % 6;
        std::string key = choose_key();
        if (path.empty()) named.insert(key);
        switch (op) {
            case 0: {
                Value v = make_value(s);
                t->set(key, v);
                kt->set(key, v);
                what = cat("set ", key, " = ", v.to_toml());
                may_leave_closing_lines = true;
                expect_value = v;
                expect_key = key;
                break;
            }
            case 1:
                t->remove(key);
                (void)kt->remove(key);
                what = cat("remove ", key);
                may_leave_closing_lines = true;
                if (t->valid() && t->contains(key)) return cat(what, ": still there");
                break;
            case 2: {
                auto made = t->table_mut_or_insert(key);
                (void)kt->table_mut_or_insert(key);
                what = cat("table_mut_or_insert ", key);
                if (made && !(t->valid() && t->is_table(key))) return cat(what, ": no table there");
                break;
            }
            case 3: {
                std::string to = s.pick(vocabulary);
                if (path.empty()) named.insert(to);
                bool ok = t->rename(key, to);
                (void)kt->rename(key, to);
                what = cat("rename ", key, " to ", to);
                if (ok && (t->contains(key) || !t->contains(to))) return cat(what, ": not renamed");
                break;
            }
            case 4: {
                auto from = at_path(doc, s.pick(tables));
                if (!from) break;
                auto from_keys = from->keys();
                if (from_keys.empty()) break;
                auto item = from->copy(s.pick(from_keys));
                if (!item) break;
                // A table replaced keeps the comment lines closing it right below what
                // replaces it; those closing its sub-tables' headers elsewhere in the text
                // stay where they are, as with a removal.
                may_leave_closing_lines = t->contains(key);
                auto ok = t->insert(key, *item);
                (void)kt->insert(key, *item);
                what = cat("insert ", key);
                if (ok && !t->contains(key)) return cat(what, ": not there");
                if (ok && (item->kind() == ItemKind::Value || item->kind() == ItemKind::InlineTable)) {
                    may_leave_closing_lines = true;
                    expect_value = item->value();
                    expect_key = key;
                }
                break;
            }
            default: {
                const std::size_t index = s.next() % 4;
                t->remove_array_element(key, index);
                (void)kt->remove_array_element(key, index);
                what = cat("remove element of ", key);
                may_leave_closing_lines = true;
                break;
            }
        }
        auto out = doc.render();
        if (auto strict = toml_edit::validate(out); !strict)
            return cat(what, ": toml++ refuses the result: ", strict.error().full(), "\n", out);
        auto again = Document::parse(out);
        if (!again) return cat(what, ": the editor refuses the result: ", again.error().full(), "\n", out);
        if (auto in_place = kept.render(); in_place != out)
            return cat(what, ": edited in place, the text is\n", in_place, "\nread again before the edit\n", out);
        if (describe(kept) != describe(*again))
            return cat(what, ": edited in place, the document reads\n", describe(kept), "\nread again\n",
                       describe(*again), "\nin\n", out);
        if (expect_value) {
            for (Document* d : {&doc, &*again}) {
                auto where = at_path(*d, path);
                auto got = where ? where->value(expect_key) : std::nullopt;
                if (!got || !semantically_equal(*got, *expect_value))
                    return cat(what, ": the value does not read back\n", out);
            }
        }
        auto after = top_level(doc);
        bool root_keys_named = false;
        for (const auto& [k, text] : before)
            if (k == k_root_keys)
                for (const auto& name : named)
                    root_keys_named = root_keys_named || text.find(k_root_name + name + '\n') != std::string::npos;
        if (root_keys_named) named.insert(std::string(k_root_keys));
        const auto left = may_leave_closing_lines ? closing_lines_of(before, named) : std::set<std::string>();
        for (const auto& [k, rendered] : before) {
            if (named.contains(k)) continue;
            bool found = false;
            for (const auto& [k2, r2] : after) {
                if (k2 != k) continue;
                found = true;
                if (without_lines(r2, left) != without_lines(rendered, left))
                    return cat(what, ": ", k, " changed from\n", rendered, "\nto\n", r2, "\nin\n", out);
            }
            if (!found) return cat(what, ": ", k, " is gone\n", out);
        }
        // The line ending of new lines is the one the text was read with: once the text has
        // lost the lines that showed it, a text read again may take another.
        if (again->newline() != kept.newline()) kept = *Document::parse(out);
        doc = std::move(*again);
        after_last = std::move(after);
    }
    return {};
}

namespace {

std::string compare_json(const json::Value& ours, const nlohmann::json& theirs, const std::string& where) {
    if (ours.is_number() && theirs.is_number()) {
        if (ours.is_number_integer() && theirs.is_number_integer())
            return ours.get<std::int64_t>() == theirs.get<std::int64_t>() ? std::string() : cat(where, ": integers differ");
        double a = ours.get<double>(), b = theirs.get<double>();
        return a == b ? std::string() : cat(where, ": numbers differ");
    }
    if (ours.type() != theirs.type()) return cat(where, ": types differ");
    if (ours.is_object()) {
        if (ours.size() != theirs.size()) return cat(where, ": member counts differ");
        for (auto it = ours.begin(); it != ours.end(); ++it) {
            auto other = theirs.find(it.key());
            if (other == theirs.end()) return cat(where, ".", it.key(), ": missing in nlohmann");
            if (auto f = compare_json(it.value(), *other, cat(where, ".", it.key())); !f.empty()) return f;
        }
        return {};
    }
    if (ours.is_array()) {
        if (ours.size() != theirs.size()) return cat(where, ": lengths differ");
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (auto f = compare_json(ours[i], theirs[i], cat(where, "[", static_cast<long long>(i), "]")); !f.empty())
                return f;
        return {};
    }
    if (ours.is_string()) return ours.get<std::string>() == theirs.get<std::string>() ? std::string() : cat(where, ": strings differ");
    if (ours.is_boolean()) return ours.get<bool>() == theirs.get<bool>() ? std::string() : cat(where, ": booleans differ");
    return {};
}

}  // namespace

std::string json_read(std::string_view input) {
    auto ours = json::parse_strict(input);
    std::optional<nlohmann::json> theirs;
    std::string their_error;
    try {
        theirs = nlohmann::json::parse(input);
    } catch (const std::exception& e) {
        their_error = e.what();
    }
    if (input.find('\0') != std::string_view::npos) {
        // nlohmann stops reading at a NUL byte; JSON has no place for one outside strings,
        // where it must be escaped.
        return ours ? std::string("accepted a text with a NUL byte") : std::string();
    }
    auto marked = json::parse_strict(input, {.mark_repeated_keys = true});
    if (ours && !marked) return "refused with repeated keys marked, accepted without";
    if (ours && theirs) return compare_json(*ours, *theirs, "");
    if (ours) return cat("accepted what nlohmann refuses: ", their_error);
    if (!theirs) return {};
    // Refused on purpose: say which purpose, and check it holds.
    const auto& why = ours.error().full();
    if (why.find("byte-order mark") != std::string::npos) {
        auto with_bom = json::parse_strict(input, {.allow_bom = true});
        if (with_bom) return compare_json(*with_bom, *theirs, "");
        if (with_bom.error().full().find("duplicate field") != std::string::npos ||
            with_bom.error().full().find("recursion limit") != std::string::npos)
            return {};
        return cat("refused after a byte-order mark: ", with_bom.error().full());
    }
    if (why.find("duplicate field") != std::string::npos) {
        if (!marked && marked.error().full().find("recursion limit") == std::string::npos)
            return cat("a repeated key, but refused with repeats marked too: ", marked.error().full());
        return {};
    }
    if (why.find("recursion limit") != std::string::npos) return {};
    return cat("refused what nlohmann accepts: ", why);
}

}  // namespace fuzz_checks
