#include "tessalo/core/relay_config/live_form.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {
namespace {

constexpr std::array<std::string_view, 4> k_machine_state{"projects", "desktop", "notice", "windows"};

enum class LineKind : std::uint8_t { other, blank_or_comment, header };

// Kept small: a large config.toml has thousands of lines, and only headers need names.
struct ScannedLine {
    std::size_t begin = 0;
    std::size_t content_end = 0;  // without the line ending
    std::size_t end = 0;          // with it
    std::size_t text_at = 0;      // headers: where the "[" is
    LineKind kind = LineKind::other;
};

// "[ projects . '/a' ]  # x" -> "[projects.'/a']": the same table however it is spaced.
std::string header_name(std::string_view line) {
    std::string out;
    char quote = 0;
    std::size_t i = line.find('[');
    if (i == std::string_view::npos) return out;
    int depth = 0;
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            out += c;
            if (c == '\\' && quote == '"' && i + 1 < line.size()) out += line[++i];
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        if (c == ' ' || c == '\t') continue;
        if (c == '[') ++depth;
        out += c;
        if (c == ']' && --depth <= 0 && (i + 1 >= line.size() || line[i + 1] != ']')) break;
    }
    return out;
}

bool is_bare_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The first key of a header line, decoded; empty when it cannot be read.
std::string header_group(std::string_view line) {
    std::size_t i = line.find('[');
    if (i == std::string_view::npos) return {};
    ++i;
    if (i < line.size() && line[i] == '[') ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return {};
    if (line[i] == '"') {
        std::size_t j = i + 1;
        bool escaped = false;
        while (j < line.size() && line[j] != '"') {
            if (line[j] == '\\') {
                escaped = true;
                ++j;
            }
            ++j;
        }
        if (j >= line.size()) return {};
        if (!escaped) return std::string(line.substr(i + 1, j - i - 1));
        auto value = toml_edit::Value::parse(line.substr(i, j - i + 1));
        if (!value) return {};
        return value->as_string().value_or(std::string());
    }
    if (line[i] == '\'') {
        auto j = line.find('\'', i + 1);
        if (j == std::string_view::npos) return {};
        return std::string(line.substr(i + 1, j - i - 1));
    }
    std::size_t j = i;
    while (j < line.size() && is_bare_key_char(line[j])) ++j;
    return std::string(line.substr(i, j - i));
}

// Splits a TOML text into lines and tells header lines from the rest. Strings (multi-line
// ones across lines), comments and the brackets of multi-line arrays are followed, so a
// line inside a string or an array that starts with "[" is never taken for a header.
std::vector<ScannedLine> scan_lines(std::string_view text) {
    enum class State : std::uint8_t { normal, ml_basic, ml_literal };
    State state = State::normal;
    int depth = 0;
    std::vector<ScannedLine> lines;
    for (const auto& cut : config_text::config_lines(text)) {
        ScannedLine line;
        line.begin = cut.offset;
        line.end = cut.end();
        line.content_end = cut.offset + cut.content.size();

        std::size_t i = line.begin;
        const std::size_t ce = line.content_end;
        if (state == State::normal && depth == 0) {
            std::size_t k = i;
            while (k < ce && (text[k] == ' ' || text[k] == '\t')) ++k;
            if (k == ce || text[k] == '#') {
                line.kind = LineKind::blank_or_comment;
                lines.push_back(std::move(line));
                continue;
            }
            if (text[k] == '[') {
                line.kind = LineKind::header;
                line.text_at = k;
                lines.push_back(line);
                continue;
            }
        }
        auto closes = [&](std::size_t at, char q) { return at + 3 <= ce && text[at + 1] == q && text[at + 2] == q; };
        while (i < ce) {
            char c = text[i];
            if (state == State::ml_basic || state == State::ml_literal) {
                char q = state == State::ml_basic ? '"' : '\'';
                if (state == State::ml_basic && c == '\\') {
                    i += 2;
                    continue;
                }
                if (c == q && closes(i, q)) {
                    i += 3;
                    // Up to two quotes right before the delimiter belong to the string.
                    for (int extra = 0; extra < 2 && i < ce && text[i] == q; ++extra) ++i;
                    state = State::normal;
                    continue;
                }
                ++i;
                continue;
            }
            if (c == '#') break;
            if (c == '"' || c == '\'') {
                if (closes(i, c)) {
                    state = c == '"' ? State::ml_basic : State::ml_literal;
                    i += 3;
                    continue;
                }
                ++i;
                while (i < ce && text[i] != c) i += (c == '"' && text[i] == '\\') ? 2 : 1;
                ++i;
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            if ((c == ']' || c == '}') && depth > 0) --depth;
            ++i;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

struct Block {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string group;  // the header's first key
    std::string name;   // the header's brackets and keys, white space outside quotes removed
};

struct Layout {
    std::size_t root_end = 0;  // the root section is [0, root_end)
    std::vector<Block> blocks;
};

// Each header owns the blank and comment lines directly above it, like the editor's
// entries do; a block runs until the next block's first line.
Layout layout_of(std::string_view text) {
    const auto lines = scan_lines(text);
    Layout out;
    out.root_end = text.size();
    std::size_t previous_header = 0;
    bool any = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (line.kind != LineKind::header) continue;
        std::size_t first = i;
        while (first > (any ? previous_header + 1 : 0) && lines[first - 1].kind == LineKind::blank_or_comment) --first;
        const std::size_t start = lines[first].begin;
        if (!out.blocks.empty()) out.blocks.back().end = start;
        const auto header = text.substr(line.text_at, line.content_end - line.text_at);
        out.blocks.push_back({start, text.size(), header_group(header), header_name(header)});
        previous_header = i;
        any = true;
    }
    if (!out.blocks.empty()) out.root_end = out.blocks.front().begin;
    return out;
}

void append_piece(std::string& out, std::string_view piece, std::string_view newline) {
    if (piece.empty()) return;
    if (!out.empty() && !out.ends_with('\n')) out.append(newline);
    out.append(piece);
}

// Each table of a kept group comes from the live file: where the new text has the same
// header, at that place; the live tables it lacks after the new text's last table of the
// group (or at the end, in the live order, when it has none); its own tables of the group
// that the live file lacks are dropped.
std::string splice(std::string_view new_text, std::string_view live_text, const Layout& live,
                   const std::set<std::string>& groups) {
    const Layout fresh = layout_of(new_text);
    std::string_view newline = config_text::first_line_ending(live_text);
    if (newline.empty()) newline = "\n";
    std::vector<bool> used(live.blocks.size(), false);
    std::map<std::string, std::size_t> last_new_block;  // group -> index of its last block in the new text
    for (std::size_t i = 0; i < fresh.blocks.size(); ++i)
        if (groups.contains(fresh.blocks[i].group)) last_new_block[fresh.blocks[i].group] = i;
    auto emit = [&](std::string& out, std::size_t l) {
        append_piece(out, live_text.substr(live.blocks[l].begin, live.blocks[l].end - live.blocks[l].begin), newline);
        used[l] = true;
    };
    auto emit_rest = [&](std::string& out, const std::string& group) {
        for (std::size_t l = 0; l < live.blocks.size(); ++l)
            if (!used[l] && live.blocks[l].group == group) emit(out, l);
    };
    std::string out(new_text.substr(0, fresh.root_end));
    for (std::size_t i = 0; i < fresh.blocks.size(); ++i) {
        const auto& b = fresh.blocks[i];
        if (!groups.contains(b.group)) {
            append_piece(out, new_text.substr(b.begin, b.end - b.begin), newline);
            continue;
        }
        for (std::size_t l = 0; l < live.blocks.size(); ++l)
            if (!used[l] && live.blocks[l].name == b.name) {
                emit(out, l);
                break;
            }
        if (last_new_block[b.group] == i) emit_rest(out, b.group);
    }
    // Groups the new text lacks follow it, in the live file's order.
    for (std::size_t l = 0; l < live.blocks.size(); ++l)
        if (!used[l] && groups.contains(live.blocks[l].group)) emit(out, l);
    return out;
}

bool parses(std::string_view text) {
    auto body = config_text::skip_byte_order_marks(text);
    return utf8::is_blank(body) || config_text::validate_toml_text(body).has_value();
}

}  // namespace

bool is_machine_state_table(std::string_view root_key) {
    return std::find(k_machine_state.begin(), k_machine_state.end(), root_key) != k_machine_state.end();
}

std::string keep_live_machine_state(std::string_view new_text, std::string_view live_text) {
    std::string_view live = config_text::skip_byte_order_marks(live_text);
    const Layout live_layout = layout_of(live);
    std::set<std::string> groups;
    for (const auto& b : live_layout.blocks)
        if (is_machine_state_table(b.group)) groups.insert(b.group);
    if (groups.empty()) return std::string(new_text);

    std::string_view body = config_text::skip_byte_order_marks(new_text);
    std::string_view bom = new_text.substr(0, new_text.size() - body.size());
    std::string spliced = std::string(bom) + splice(body, live, live_layout, groups);
    if (parses(spliced)) return spliced;

    // The new text holds a group in another form (dotted keys, an inline table): take the
    // group out with the editor, then add the live blocks.
    auto doc = config_text::parse_toml_document(new_text);
    if (!doc) return std::string(new_text);
    for (const auto& g : groups) (void)doc->root().remove(g);
    std::string removed = doc->render();
    std::string_view removed_body = config_text::skip_byte_order_marks(removed);
    spliced = std::string(removed.substr(0, removed.size() - removed_body.size())) + splice(removed_body, live, live_layout, groups);
    if (parses(spliced)) return spliced;
    return std::string(new_text);
}

std::string keep_line_endings(std::string_view text, std::string_view reference) {
    std::string_view newline = config_text::first_line_ending(reference);
    if (newline.empty()) return std::string(text);
    // The usual case, LF everywhere, has nothing to change.
    if (reference.find('\r') == std::string_view::npos && text.find('\r') == std::string_view::npos)
        return std::string(text);
    // Every line of the reference by its content, with its ending, in order.
    std::map<std::string_view, std::vector<std::pair<std::size_t, std::string_view>>> index;
    std::size_t n = 0;
    for (const auto& line : config_text::config_lines(reference)) index[line.content].emplace_back(n++, line.ending);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t cursor = 0;
    for (const auto& line : config_text::config_lines(text)) {
        out.append(line.content);
        if (!line.ending.empty()) {
            std::string_view ending = newline;
            if (auto it = index.find(line.content); it != index.end()) {
                auto& at = it->second;
                auto found = std::lower_bound(at.begin(), at.end(), cursor,
                                              [](const auto& e, std::size_t c) { return e.first < c; });
                if (found != at.end()) {
                    if (!found->second.empty()) ending = found->second;
                    cursor = found->first + 1;
                }
            }
            out.append(ending);
        }
    }
    return out;
}

std::string keep_byte_order_mark(std::string_view text, std::string_view reference) {
    if (reference.starts_with(config_text::k_byte_order_mark) && !text.starts_with(config_text::k_byte_order_mark))
        return tessalo::cat(config_text::k_byte_order_mark, text);
    return std::string(text);
}

std::string keep_live_file_form(std::string_view new_text, std::string_view live_text) {
    if (utf8::is_blank(config_text::skip_byte_order_marks(live_text))) return std::string(new_text);
    std::string text = keep_live_machine_state(new_text, live_text);
    text = keep_line_endings(text, live_text);
    return keep_byte_order_mark(text, live_text);
}

}  // namespace relay_config
