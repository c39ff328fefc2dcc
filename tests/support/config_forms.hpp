#pragma once
// Generated config.toml texts for the tests and the fuzzer of the relay writes: a user's
// file and two profiles' texts whose tables are written in any of TOML's forms (under a
// header, by dotted keys, inline), with quoted and escaped keys, comments and blank lines,
// and the checks every written text must pass; on request (`MeaningShapes`) also comments
// after root values, the provider table in each of its forms, and multi-line strings that
// hold "key = value" lines; on request (`end_texts`) comment lines at the files' ends, no
// final newline, CRLF line endings. The user's keys and each profile's keys
// have names of their own, so that no profile names a key of the user's; they share tables.
// Header-only: the fuzzer's own build compiles it too.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace testsupport::forms {

/// Choices from the given bytes while they last, then from a generator seeded by them (or
/// by the seed): the fuzzer steers the shapes, a test names a seed.
class Choices {
public:
    explicit Choices(std::uint64_t seed, std::string_view bytes = {}) : m_bytes(bytes), m_state(seed * 2654435761u + 1) {
        for (unsigned char c : bytes) m_state = (m_state ^ c) * 1099511628211ull;
        if (m_state == 0) m_state = 1;
    }
    /// A number below `n` (n > 0).
    std::uint32_t below(std::uint32_t n) {
        if (m_at < m_bytes.size()) return static_cast<unsigned char>(m_bytes[m_at++]) % n;
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return static_cast<std::uint32_t>(m_state % n);
    }
    bool chance(std::uint32_t in) { return below(in) == 0; }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
    std::uint64_t m_state;
};

/// One value at a key path.
struct Key {
    std::vector<std::string> path;
    std::string value;  ///< TOML text of the value
};

/// What a file holds, as key paths.
struct Spec {
    std::vector<Key> keys;
};

enum class Form : std::uint8_t { header, dotted, inline_table };

inline std::string key_text(std::string_view name, Choices& c) {
    const bool bare = std::all_of(name.begin(), name.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    });
    if (bare) {
        switch (c.below(4)) {
            case 0: return "\"" + std::string(name) + "\"";
            case 1: return "'" + std::string(name) + "'";
            default: return std::string(name);
        }
    }
    // Names with "é" (the only one generated outside ASCII): as written, or escaped.
    std::string out = "\"";
    const bool escape = c.chance(2);
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (escape && name.substr(i, 2) == "\xC3\xA9") {
            out += "\\u00e9";
            ++i;
        } else {
            out += name[i];
        }
    }
    return out + "\"";
}

inline std::string dotted_key(const std::vector<std::string>& path, Choices& c) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += '.';
        out += key_text(path[i], c);
    }
    return out;
}

/// A tree of the keys below one root table, for writing it inline or under headers.
struct Node {
    std::string name;
    std::string value;  ///< empty for a table
    std::vector<Node> children;
    Node* child(const std::string& n) {
        for (auto& ch : children)
            if (ch.name == n) return &ch;
        return nullptr;
    }
};

inline void add_to(Node& root, const std::vector<std::string>& path, std::size_t from, const std::string& value) {
    Node* at = &root;
    for (std::size_t i = from; i < path.size(); ++i) {
        Node* next = at->child(path[i]);
        if (!next) {
            at->children.push_back(Node{path[i], {}, {}});
            next = &at->children.back();
        }
        at = next;
    }
    at->value = value;
}

inline std::string inline_text(const Node& n, Choices& c) {
    if (!n.value.empty()) return n.value;
    std::string out = "{";
    for (std::size_t i = 0; i < n.children.size(); ++i) {
        out += i ? ", " : " ";
        out += key_text(n.children[i].name, c) + " = " + inline_text(n.children[i], c);
    }
    return out + (n.children.empty() ? "}" : " }");
}

/// Writes the table `n` at `path`: its values as lines under its header (or as dotted keys
/// into `root_lines`), its sub-tables each in a form of their own.
inline void write_table(const Node& n, std::vector<std::string> path, Form form, Choices& c,
                        std::vector<std::string>& root_lines, std::vector<std::string>& blocks) {
    if (form == Form::inline_table) {
        root_lines.push_back(dotted_key(path, c) + " = " + inline_text(n, c));
        return;
    }
    std::string block;
    if (form == Form::header) {
        if (c.chance(3)) block += "# " + path.back() + " settings\n";
        block += "[" + dotted_key(path, c) + "]\n";
    }
    std::vector<const Node*> tables;
    for (const auto& ch : n.children) {
        if (!ch.value.empty()) {
            auto p = path;
            p.push_back(ch.name);
            if (form == Form::header) block += key_text(ch.name, c) + " = " + ch.value + "\n";
            else root_lines.push_back(dotted_key(p, c) + " = " + ch.value);
        } else {
            tables.push_back(&ch);
        }
    }
    std::vector<const Node*> own_headers;
    for (const Node* t : tables) {
        // Below a header a sub-table goes inline among its keys or gets its own header;
        // below dotted keys any form will do.
        Form sub = static_cast<Form>(c.below(3));
        if (form == Form::header && sub == Form::inline_table) {
            block += key_text(t->name, c) + " = " + inline_text(*t, c) + "\n";
            continue;
        }
        if (form == Form::header) sub = Form::header;
        auto p = path;
        p.push_back(t->name);
        if (sub == Form::header) {
            own_headers.push_back(t);
            continue;
        }
        write_table(*t, p, sub, c, root_lines, blocks);
    }
    if (!block.empty()) blocks.push_back(block);
    for (const Node* t : own_headers) {
        auto p = path;
        p.push_back(t->name);
        write_table(*t, p, Form::header, c, root_lines, blocks);
    }
}

/// The text of `spec`: every root table (and every MCP server) in a form of its own, root
/// lines first in a shuffled order, then the header blocks shuffled, with blank lines and
/// comments here and there.
inline std::string render(const Spec& spec, Choices& c) {
    std::vector<Node> groups;  // root tables; mcp_servers and model_providers by entry
    std::vector<std::string> root_lines;
    std::vector<std::string> blocks;
    auto group_of = [&](const std::vector<std::string>& path) -> std::pair<std::vector<std::string>, std::size_t> {
        if ((path[0] == "mcp_servers" || path[0] == "model_providers") && path.size() > 2) return {{path[0], path[1]}, 2};
        return {{path[0]}, 1};
    };
    std::vector<std::vector<std::string>> group_paths;
    for (const auto& k : spec.keys) {
        if (k.path.size() == 1) {
            root_lines.push_back(key_text(k.path[0], c) + " = " + k.value);
            continue;
        }
        auto [gp, depth] = group_of(k.path);
        auto it = std::find(group_paths.begin(), group_paths.end(), gp);
        if (it == group_paths.end()) {
            group_paths.push_back(gp);
            groups.push_back(Node{gp.back(), {}, {}});
            it = group_paths.end() - 1;
        }
        add_to(groups[static_cast<std::size_t>(it - group_paths.begin())], k.path, depth, k.value);
    }
    for (std::size_t i = 0; i < groups.size(); ++i)
        write_table(groups[i], group_paths[i], static_cast<Form>(c.below(3)), c, root_lines, blocks);
    for (std::size_t i = root_lines.size(); i > 1; --i) std::swap(root_lines[i - 1], root_lines[c.below(static_cast<std::uint32_t>(i))]);
    for (std::size_t i = blocks.size(); i > 1; --i) std::swap(blocks[i - 1], blocks[c.below(static_cast<std::uint32_t>(i))]);
    std::string out;
    if (c.chance(3)) out += "# my Codex settings\n\n";
    for (const auto& line : root_lines) out += line + "\n";
    for (const auto& block : blocks) out += (out.empty() || c.chance(4) ? "" : "\n") + block;
    return out;
}

/// The user's file, and profiles "a" and "b": each owner's keys carry its letter.
struct Case {
    Spec user;
    Spec a;  ///< what profile a was made with; its text may hold other values since
    Spec b;
    std::string user_text;
    /// The profiles' texts as they hold them now: a switch away from a profile back-fills
    /// its text from the live file, and the checks follow that.
    std::string a_text;
    std::string b_text;
    /// Entries each profile decides whole (see `add_whole_entry_forms`): a root array
    /// `hooks`, a plain array in one profile and an array of tables in the other, and an
    /// MCP server "shared" whose sub-table `env` is empty in the profile's text while the
    /// user's file fills it by dotted keys. The TOML text of each profile's entry, by path.
    struct Whole {
        std::vector<std::string> path;
        std::string in_a;  ///< a text holding only this entry as profile a writes it (empty: a lacks it)
        std::string in_b;
    };
    std::vector<Whole> whole;
    /// Entries the user changed in the live file since (see `user_edit`, `user_set_back`):
    /// in `in_a`, a text holding only the entry as the user's latest change left it (empty:
    /// the user removed it), by path. Every later write keeps that change.
    std::vector<Whole> edited;
};

inline std::string value_text(Choices& c, std::string_view owner, int n) {
    switch (c.below(4)) {
        case 0: return c.chance(2) ? "true" : "false";
        case 1: return std::to_string(n * 7 + static_cast<int>(owner[0]));
        case 2: return "[\"" + std::string(owner) + "\", \"x\"]";
        default: return "\"" + std::string(owner) + "-" + std::to_string(n) + "\"";
    }
}

inline Spec owner_keys(Choices& c, const std::string& owner) {
    static const std::vector<std::string> k_tables = {"features", "tui", "shell_environment_policy", "history",
                                                      "sandbox_workspace_write"};
    Spec s;
    int n = 0;
    auto name = [&](std::string_view stem) {
        ++n;
        std::string out = owner + "_" + std::string(stem) + std::to_string(n);
        if (c.chance(6)) out += "\xC3\xA9";  // "é": a key written quoted, maybe escaped
        return out;
    };
    const std::uint32_t roots = c.below(3);
    for (std::uint32_t i = 0; i < roots; ++i) s.keys.push_back({{name("root")}, value_text(c, owner, n)});
    for (const auto& t : k_tables) {
        if (!c.chance(2)) continue;
        const std::uint32_t keys = 1 + c.below(3);
        for (std::uint32_t i = 0; i < keys; ++i) s.keys.push_back({{t, name("k")}, value_text(c, owner, n)});
        if (c.chance(4)) s.keys.push_back({{t, "nested", name("k")}, value_text(c, owner, n)});
    }
    const std::uint32_t servers = c.below(3);
    for (std::uint32_t i = 0; i < servers; ++i) {
        const std::string id = name("docs");
        s.keys.push_back({{"mcp_servers", id, "command"}, "\"npx\""});
        if (c.chance(2)) s.keys.push_back({{"mcp_servers", id, "env", "TOKEN"}, "\"t-" + owner + "\""});
    }
    return s;
}

inline Spec profile_spec(Choices& c, const std::string& id) {
    Spec s;
    s.keys.push_back({{"model_provider"}, "\"" + id + "\""});
    s.keys.push_back({{"model"}, "\"m-" + id + "\""});
    for (auto& k : owner_keys(c, id).keys) s.keys.push_back(std::move(k));
    s.keys.push_back({{"model_providers", id, "name"}, "\"" + id + "\""});
    s.keys.push_back({{"model_providers", id, "base_url"}, "\"https://" + id + ".example/v1\""});
    s.keys.push_back({{"model_providers", id, "experimental_bearer_token"}, "\"key-" + id + "\""});
    s.keys.push_back({{"model_providers", id, "wire_api"}, "\"responses\""});
    s.keys.push_back({{"model_providers", id, "requires_openai_auth"}, "true"});
    return s;
}

/// A root array `hooks` of `owner`'s, as a plain array (empty or not) or an array of
/// tables: the text to put at the end of a file, and the text holding only it.
inline std::string hooks_text(Choices& c, const std::string& owner) {
    switch (c.below(3)) {
        case 0: return "hooks = []\n";
        case 1: return "hooks = [\"" + owner + "\"]\n";
        default: {
            std::string out = "[[hooks]]\ncommand = \"" + owner + "\"\n";
            if (c.chance(2)) out += "\n[[hooks]]\ncommand = \"" + owner + "-2\"\n";
            return out;
        }
    }
}

/// The MCP server "shared" with an empty `env` as a profile writes it: its own header, an
/// empty inline table, or under the server's header.
inline std::string empty_env_server_text(Choices& c, const std::string& owner) {
    const std::string command = "command = \"" + owner + "\"\n";
    switch (c.below(3)) {
        case 0: return "[mcp_servers.shared]\n" + command + "\n[mcp_servers.shared.env]\n";
        case 1: return "[mcp_servers.shared]\n" + command + "env = {}\n";
        default: return "[mcp_servers.shared.env]\n";
    }
}

/// Adds entries the profiles decide whole, each in a form the other text writes otherwise:
/// arrays of tables against plain arrays (`hooks`), and an empty sub-table against the same
/// server's dotted keys in the user's file. Written at the end of the texts, after the
/// tables (an array of tables and a header need that place; a root `hooks = …` line
/// goes first).
inline void add_whole_entry_forms(Choices& c, Case& out) {
    auto place = [](std::string& text, const std::string& entry) {
        if (entry.starts_with("hooks =")) text = entry + text;
        else text += "\n" + entry;
    };
    if (c.chance(2)) {
        Case::Whole hooks{{"hooks"}, hooks_text(c, "a"), hooks_text(c, "b")};
        place(out.a_text, hooks.in_a);
        place(out.b_text, hooks.in_b);
        out.whole.push_back(std::move(hooks));
    }
    if (c.chance(2)) {
        // The user's file holds the server by dotted keys; profile a holds it with an empty env.
        if (c.chance(2)) out.user_text = "mcp_servers.shared.env.A = \"1\"\n" + out.user_text;
        else out.user_text += "\n[mcp_servers.shared]\nenv.A = \"1\"\n";
        Case::Whole server{{"mcp_servers", "shared"}, empty_env_server_text(c, "a"), {}};
        out.a_text += "\n" + server.in_a;
        out.whole.push_back(std::move(server));
    }
}

inline Case make_case(Choices& c) {
    Case out;
    out.user = owner_keys(c, "u");
    if (c.chance(2)) out.user.keys.push_back({{"approval_policy"}, "\"never\""});
    out.a = profile_spec(c, "a");
    out.b = profile_spec(c, "b");
    out.user_text = render(out.user, c);
    out.a_text = render(out.a, c);
    out.b_text = render(out.b, c);
    add_whole_entry_forms(c, out);
    return out;
}

// ---- Shapes that only the parsed reader gets right (opt-in: `make_case(c)` keeps every
// seed's texts as they were) ----

/// Which of these shapes `make_case(c, shapes)` writes besides the usual forms.
struct MeaningShapes {
    bool value_comments = false;    ///< "# …" after root values (`model = "m-a" # mine`)
    bool provider_forms = false;    ///< the provider table: header (maybe with a comment after
                                    ///< it), dotted keys, inline, or `[model_providers]` + `a = {…}`
    bool string_key_lines = false;  ///< a root multi-line string holding "key = value" and header lines
    [[nodiscard]] static MeaningShapes all() { return {true, true, true}; }
    [[nodiscard]] bool any() const { return value_comments || provider_forms || string_key_lines; }
};

/// A root multi-line string of `owner` whose lines look like the keys the manager owns.
inline Key string_key_lines(Choices& c, const std::string& owner) {
    std::string lines = "base_url = \"https://in-a-string.example/v1\"\n";
    if (c.chance(2)) lines += "model_provider = \"in-a-string\"\n";
    if (c.chance(2)) lines += "[model_providers.in_a_string]\nrequires_openai_auth = true\n";
    if (c.chance(2)) lines += "model = \"not-" + owner + "\" # nor this\n";
    const std::string quotes = c.chance(2) ? "\"\"\"" : "'''";
    return {{owner + "_instructions"}, quotes + "\n" + lines + quotes};
}

/// `text` with a comment after some of its root values (never inside a multi-line string).
inline std::string comment_root_values(std::string_view text, Choices& c) {
    std::string out;
    bool in_string = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!in_string && line.starts_with('[')) {
            out += text.substr(at - line.size() - (nl == std::string_view::npos ? 0 : 1));
            return out;
        }
        out += line;
        auto count = [&](std::string_view q) {
            std::size_t n = 0;
            for (std::size_t i = line.find(q); i != std::string_view::npos; i = line.find(q, i + q.size())) ++n;
            return n;
        };
        const bool toggles = (count("\"\"\"") + count("'''")) % 2 == 1;
        const bool value_line = !in_string && !toggles && !line.starts_with('#') && line.find(" = ") != std::string_view::npos;
        if (toggles) in_string = !in_string;
        if (value_line && c.chance(2)) out += c.chance(2) ? " # mine" : "    #note = \"x\"";
        if (nl != std::string_view::npos) out += '\n';
    }
    return out;
}

/// The provider table of `keys` (all below model_providers.<id>) in one of its forms: the
/// root lines it needs, and a block to append.
inline std::pair<std::string, std::string> provider_text(const std::vector<Key>& keys, Choices& c) {
    const std::string id = keys.front().path[1];
    std::string members;
    for (std::size_t i = 0; i < keys.size(); ++i)
        members += (i ? ", " : "") + key_text(keys[i].path[2], c) + " = " + keys[i].value;
    switch (c.below(5)) {
        case 0: {
            std::string lines;
            for (const auto& k : keys) lines += dotted_key(k.path, c) + " = " + k.value + "\n";
            return {lines, {}};
        }
        case 1: return {"model_providers = { " + key_text(id, c) + " = { " + members + " } }\n", {}};
        case 2: return {{}, "\n[model_providers]\n" + key_text(id, c) + " = { " + members + " }\n"};
        default: {
            std::string block =
                "\n[" + dotted_key({"model_providers", id}, c) + "]" + (c.chance(2) ? " # my relay" : "") + "\n";
            for (const auto& k : keys) block += key_text(k.path[2], c) + " = " + k.value + "\n";
            return {{}, block};
        }
    }
}

/// `spec` rendered with the chosen shapes.
inline std::string render_shaped(const Spec& spec, Choices& c, const MeaningShapes& shapes) {
    Spec rest;
    std::vector<Key> provider;
    for (const auto& k : spec.keys) {
        if (shapes.provider_forms && k.path.size() == 3 && k.path[0] == "model_providers") provider.push_back(k);
        else rest.keys.push_back(k);
    }
    std::string text = render(rest, c);
    if (!provider.empty()) {
        auto [lines, block] = provider_text(provider, c);
        text = lines + text + block;
    }
    return shapes.value_comments ? comment_root_values(text, c) : text;
}

/// As `make_case(c)`, with the shapes chosen written too.
inline Case make_case(Choices& c, const MeaningShapes& shapes) {
    if (!shapes.any()) return make_case(c);
    Case out;
    out.user = owner_keys(c, "u");
    if (c.chance(2)) out.user.keys.push_back({{"approval_policy"}, "\"never\""});
    out.a = profile_spec(c, "a");
    out.b = profile_spec(c, "b");
    if (shapes.string_key_lines) {
        if (c.chance(2)) out.user.keys.insert(out.user.keys.begin(), string_key_lines(c, "u"));
        if (c.chance(2)) out.a.keys.insert(out.a.keys.begin(), string_key_lines(c, "a"));
        if (c.chance(2)) out.b.keys.insert(out.b.keys.begin(), string_key_lines(c, "b"));
    }
    out.user_text = render_shaped(out.user, c, shapes);
    out.a_text = render_shaped(out.a, c, shapes);
    out.b_text = render_shaped(out.b, c, shapes);
    return out;
}

// ---- How files end (`end_texts` draws after all that `make_case` drew: each seed's texts
// stay as they were, with their ends added) ----

/// Comment lines as people leave them after their keys: a key commented out, a note.
inline std::string comment_lines(Choices& c) {
    switch (c.below(4)) {
        case 0: return "# approval_policy = \"never\"\n";
        case 1: return "\n# the end\n";
        case 2: return "# model = \"gpt-5\"\n#   approval_policy = \"never\"\n";
        default: return "#\n\n";
    }
}

/// Where the root keys of `text` end: after the last line before its first table header
/// that is neither blank nor a comment (a multi-line string's lines are its value's); the
/// end of the text when it has no header.
inline std::size_t root_keys_end(std::string_view text) {
    bool in_string = false;
    std::size_t after_value = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        const std::string_view line = text.substr(at, next - at);
        if (!in_string && line.starts_with('[')) return after_value;
        std::size_t quotes = 0;
        for (std::string_view q : {"\"\"\"", "'''"})
            for (std::size_t i = line.find(q); i != std::string_view::npos; i = line.find(q, i + q.size())) ++quotes;
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        const bool blank_or_comment =
            !in_string && quotes % 2 == 0 && (first == std::string_view::npos || line[first] == '#');
        if (quotes % 2 == 1) in_string = !in_string;
        if (!blank_or_comment) after_value = next;
        at = next;
    }
    return text.size();
}

/// `text` ended as people leave their files: comment lines after the root keys (a key
/// commented out there), at the end, or both; sometimes no final newline; sometimes CRLF
/// line endings.
inline std::string end_text(std::string text, Choices& c) {
    const std::uint32_t where = c.below(3);  // 0: after the root keys, 1: at the end, 2: both
    if (where != 1) {
        const std::size_t at = root_keys_end(text);
        std::string lines = comment_lines(c);
        if (at > 0 && text[at - 1] != '\n') lines.insert(0, "\n");
        text.insert(at, lines);
    }
    if (where != 0) {
        if (!text.empty() && !text.ends_with('\n')) text += '\n';
        text += comment_lines(c);
    }
    if (c.chance(3) && text.ends_with('\n')) text.pop_back();
    if (c.chance(3)) {
        std::string crlf;
        for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        text = std::move(crlf);
    }
    return text;
}

/// Ends the texts of `c` (see `end_text`): the user's file, and sometimes a profile's text.
inline void end_texts(Case& c, Choices& choices) {
    c.user_text = end_text(std::move(c.user_text), choices);
    if (choices.chance(2)) c.a_text = end_text(std::move(c.a_text), choices);
    if (choices.chance(2)) c.b_text = end_text(std::move(c.b_text), choices);
}

/// The data at `path`, or none.
inline const toml_edit::Data* find(const toml_edit::Data& root, const std::vector<std::string>& path) {
    const toml_edit::Data* at = &root;
    for (const auto& k : path) {
        at = at->find(k);
        if (!at) return nullptr;
    }
    return at;
}

inline std::string dotted(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& p : path) out += (out.empty() ? "" : ".") + p;
    return out;
}

/// The data at `path` of a text holding an entry; none when the text is empty or lacks it.
inline std::optional<toml_edit::Data> entry_data(const std::string& text, const std::vector<std::string>& path) {
    auto doc = toml_edit::Document::parse(text);
    if (!doc) return std::nullopt;
    const toml_edit::Data data = toml_edit::data_of(*doc);
    const toml_edit::Data* at = find(data, path);
    if (!at) return std::nullopt;
    return *at;
}

inline bool is_edited(const Case& c, const std::vector<std::string>& path) {
    return std::any_of(c.edited.begin(), c.edited.end(), [&](const Case::Whole& e) { return e.path == path; });
}

/// The text holding only the value `value` (TOML text) at `path`.
inline std::string entry_text(const std::vector<std::string>& path, std::string_view value) {
    std::string out;
    for (const auto& p : path) out += (out.empty() ? "" : ".") + toml_edit::quote_key(p);
    return out + " = " + std::string(value) + "\n";
}

/// The table of `root` that holds the key at `path` (standard or inline), or none.
inline std::optional<toml_edit::TableRef> parent_table(toml_edit::TableRef root, const std::vector<std::string>& path) {
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        auto sub = root.table(path[i]);
        if (!sub) return std::nullopt;
        root = *sub;
    }
    return root;
}

/// `entries` (arrays of tables, with "\n" line endings) added at the end of `text`, in the
/// line ending of `doc`, after a blank line.
inline std::string append_entries(std::string text, const toml_edit::Document& doc, std::string_view entries) {
    if (entries.empty()) return text;
    const std::string_view nl = doc.newline();
    if (!text.empty() && !text.ends_with('\n')) text += nl;
    text += nl;
    for (char ch : entries) {
        if (ch == '\n') text += nl;
        else text += ch;
    }
    return text;
}

/// A user's edit of the live `text` between two writes, by hand as users do: one of the
/// live profile's own root values, a `hooks` array turned into the other kind of array, and
/// sometimes one of its keys in a table or an MCP server. Recorded in `c.edited`; the text
/// is unchanged when there is nothing to edit.
inline std::string user_edit(std::string_view text, Case& c, const std::string& live, Choices& choices) {
    auto doc = toml_edit::Document::parse(text, true);
    if (!doc) return std::string(text);
    const Spec& profile = live == "a" ? c.a : c.b;
    for (const auto& k : profile.keys) {
        if (k.path.size() != 1 || k.path[0].starts_with("model") || is_edited(c, k.path) || !choices.chance(2)) continue;
        doc->root().set(k.path[0], toml_edit::Value::string("user-edit"));
        c.edited.push_back({k.path, entry_text(k.path, "\"user-edit\""), {}});
        break;
    }
    std::string hooks;
    if (doc->root().contains("hooks") && !is_edited(c, {"hooks"})) {
        if (doc->root().kind("hooks") == toml_edit::ItemKind::ArrayOfTables) {
            doc->root().set("hooks", toml_edit::Value::array());
            hooks = "hooks = []\n";
        } else {
            (void)doc->root().remove("hooks");
            hooks = "[[hooks]]\ncommand = \"user-edit\"\n";
        }
        c.edited.push_back({{"hooks"}, hooks, {}});
    }
    // A key below the root (drawn after the edits above, which every seed makes as before).
    if (choices.chance(2)) {
        std::vector<const Key*> keys;
        for (const auto& k : profile.keys)
            if (k.path.size() > 1 && k.path[0] != "model_providers" && !is_edited(c, k.path)) keys.push_back(&k);
        if (!keys.empty()) {
            const Key& k = *keys[choices.below(static_cast<std::uint32_t>(keys.size()))];
            if (auto t = parent_table(doc->root(), k.path); t && t->contains(k.path.back())) {
                t->set(k.path.back(), toml_edit::Value::string("user-edit"));
                c.edited.push_back({k.path, entry_text(k.path, "\"user-edit\""), {}});
            }
        }
    }
    std::string out = doc->render();
    return hooks.starts_with("[[") ? append_entries(std::move(out), *doc, hooks) : out;
}

/// The user's next change of every entry edited so far, made under `live` after the edits
/// went into both profiles by their back-fills: set back to the value the profile owning it
/// wrote (`hooks`: the live profile's own), or removed. Recorded in `c.edited` as the latest
/// change.
inline std::string user_set_back(std::string_view text, Case& c, const std::string& live, Choices& choices) {
    auto doc = toml_edit::Document::parse(text, true);
    if (!doc) return std::string(text);
    std::string tables;  // arrays of tables set back: appended after the edits
    for (auto& e : c.edited) {
        const bool remove = choices.chance(2);
        auto t = parent_table(doc->root(), e.path);
        // The entry's own text as its profile wrote it; empty where it has none.
        std::string own;
        if (e.path == std::vector<std::string>{"hooks"}) {
            for (const auto& w : c.whole)
                if (w.path == e.path) own = live == "a" ? w.in_a : w.in_b;
        } else {
            for (const Spec* spec : {&c.a, &c.b})
                for (const auto& k : spec->keys)
                    if (k.path == e.path) own = entry_text(k.path, k.value);
        }
        if (!t || remove || own.empty()) {
            if (t) (void)t->remove_keeping_comments(e.path.back());
            e.in_a.clear();
            continue;
        }
        e.in_a = own;
        if (own.starts_with("[[")) {
            (void)t->remove(e.path.back());
            tables += own;
            continue;
        }
        // Typed in the file's own line endings (a multi-line string's lines too).
        std::string typed;
        for (char ch : own) typed += ch == '\n' ? std::string(doc->newline()) : std::string(1, ch);
        auto parsed = toml_edit::Document::parse(typed);
        auto at = parsed ? parent_table(parsed->root(), e.path) : std::nullopt;
        auto value = at ? at->value(e.path.back()) : std::nullopt;
        if (value) t->set(e.path.back(), *value);
    }
    return append_entries(doc->render(), *doc, tables);
}

/// What is wrong with `text` written while `live` ("a", "b", or none after a clear) is the
/// live profile; empty when nothing is. The user's keys are kept with their values; the
/// live profile's keys and the entries it decides whole are there as its text holds them now
/// (a back-fill may have changed it since), the root provider keys are its own; and the
/// user's latest change of an entry stays as the user left it (removed or not).
inline std::string check_written(std::string_view text, const Case& c, std::optional<std::string> live) {
    auto doc = toml_edit::Document::parse(text, true);
    if (!doc) return "does not parse: " + doc.error().message();
    const toml_edit::Data data = toml_edit::data_of(*doc);
    for (const auto& e : c.edited) {
        const toml_edit::Data* got = find(data, e.path);
        if (e.in_a.empty()) {
            if (got) return "the user's removal of " + dotted(e.path) + " is undone";
            continue;
        }
        const auto want = entry_data(e.in_a, e.path);
        if (!want || !got || !toml_edit::same_data(*got, *want))
            return "the user's latest change of " + dotted(e.path) + " is gone";
    }
    auto has = [&](const Key& k) {
        const toml_edit::Data* d = find(data, k.path);
        auto v = toml_edit::Value::parse(k.value);
        return d && v && d->kind == toml_edit::Data::Kind::Value && semantically_equal(d->value, *v);
    };
    for (const auto& k : c.user.keys)
        if (!has(k)) return "the user's key " + dotted(k.path) + " is gone or changed";
    if (!live) {
        if (data.find("model_provider")) return "a clear left the root model_provider";
        return {};
    }
    auto held_doc = toml_edit::Document::parse(*live == "a" ? c.a_text : c.b_text, true);
    if (!held_doc) return "the live profile's text does not parse: " + held_doc.error().message();
    const toml_edit::Data held = toml_edit::data_of(*held_doc);
    for (const auto& w : c.whole) {
        if (is_edited(c, w.path)) continue;
        const toml_edit::Data* want = find(held, w.path);
        const toml_edit::Data* got = find(data, w.path);
        if (want && (!got || !toml_edit::same_data(*got, *want)))
            return "the live profile's entry " + dotted(w.path) + " is not as its text holds it";
    }
    for (const auto& k : (*live == "a" ? c.a : c.b).keys) {
        if (is_edited(c, k.path)) continue;
        const toml_edit::Data* want = find(held, k.path);
        if (!want) return "the live profile's text no longer holds its key " + dotted(k.path);
        const toml_edit::Data* got = find(data, k.path);
        if (!got || !toml_edit::same_data(*got, *want))
            return "the live profile's key " + dotted(k.path) + " is missing or not as its text holds it";
    }
    const toml_edit::Data* provider = find(data, {"model_providers", *live, "base_url"});
    if (!provider) return "the live profile's provider table is missing";
    return {};
}

}  // namespace testsupport::forms
