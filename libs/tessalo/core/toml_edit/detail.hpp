#pragma once
// Internals of the TOML editor shared by its source files.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace toml_edit::detail {

/// A character a bare key may hold (A-Z, a-z, 0-9, '_', '-').
inline constexpr auto k_bare_chars = [] {
    std::array<bool, 256> t{};
    for (unsigned char c = 0; c < 128; ++c)
        t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    return t;
}();
inline bool is_bare(char c) { return k_bare_chars[static_cast<unsigned char>(c)]; }

/// Reads raw TOML text into entries and values. The text has already passed toml++, so
/// this reader is lenient about the fine rules, but it never reads out of bounds and
/// reports anything it cannot place as an error.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    /// Splits a whole text into entries with all their parts.
    Result<void> read_document(std::vector<Entry>& entries, std::string& trailer);
    /// Splits a whole text into entries kept as spans of it: only their bounds and kinds are
    /// found, nothing is copied.
    Result<void> scan_document(std::vector<Slot>& slots, std::string& trailer);
    /// Reads one entry's key (and an inline-table value), enough to index it.
    Result<void> read_entry_head(Entry& e);
    /// Reads one key/value entry's value alone, stepping over the lines above it and its key.
    Result<ValueNode> read_entry_value();
    /// Reads one entry's kind and key names as views of the text, copying nothing. False
    /// when that is not enough to index it: a name written with an escape (it must be
    /// decoded) or an inline-table value (its keys are indexed too); `read_entry_head`
    /// reads those.
    bool read_head_names(EntryKind& kind, std::vector<std::string_view>& names);
    Result<ValueNode> read_value();
    /// Moves past a value without building it (the document keeps untouched values as text).
    Result<void> skip_value();
    Result<std::vector<KeyPart>> read_key();
    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
    [[nodiscard]] std::string_view rest() const { return m_text.substr(m_pos); }

private:
    [[nodiscard]] char peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    [[nodiscard]] bool starts(std::string_view s) const { return m_text.substr(m_pos).starts_with(s); }
    std::string read_ws();
    std::string read_comment();
    std::string read_newline();
    void skip_ws();
    void skip_comment();
    bool skip_newline();
    /// Moves past a key. `names` (when given) gets each part's name as written between its
    /// quotes; `escaped` is set when a part holds an escape, whose name then needs decoding.
    Result<void> scan_key(std::vector<std::string_view>* names, bool& escaped);
    std::string read_trivia();  ///< whitespace, comments and newlines (inside arrays)
    Result<void> read_string_token(std::string& raw, std::string& decoded, bool allow_multiline);
    /// Decodes the escape whose backslash is at the current position into `decoded`.
    Result<void> read_escape(std::string& decoded);
    Result<ValueNode> read_array();
    Result<ValueNode> read_inline_table();
    Result<ValueNode> read_scalar();
    std::string_view scan_scalar();  ///< the scalar's token, moved past
    void skip_string();
    /// Moves past a backslash and the character it escapes, never past the end of the text.
    void step_over_escape();
    [[nodiscard]] Error error(std::string_view what) const;

    std::string_view m_text;
    std::size_t m_pos = 0;
};

/// Deepest nesting the readers take: key parts, arrays and inline tables together.
inline constexpr std::size_t k_max_depth = 256;
/// Refuses a text (a whole document, or one value alone) nested deeper than `k_max_depth`,
/// with the line and column where it goes too deep. Linear, without recursion: it runs
/// before any reader that recurses.
Result<void> check_depth(std::string_view text, bool value_only);

/// A date-time's text in the form it compares by: "T" and "Z" upper-case, trailing zeros
/// of the fraction of a second dropped.
[[nodiscard]] std::string normalise_datetime(std::string_view raw);

/// Formatting of new items.
std::string render_value(const ValueNode& v);
void render_value_to(std::string& out, const ValueNode& v);
void render_key_to(std::string& out, const std::vector<KeyPart>& key);
void render_entry_to(std::string& out, const Entry& e);
KeyPart make_key_part(std::string_view name);

/// Inline-table edits on a value node, for keys below `prefix` (a dotted prefix inside it).
bool inline_set(ValueNode& table, const std::vector<std::string>& prefix, std::string_view key, const ValueNode& v);
bool inline_remove(ValueNode& table, const std::vector<std::string>& prefix, std::string_view key);
bool inline_rename(ValueNode& table, const std::vector<std::string>& prefix, std::string_view from,
                   std::string_view to);
bool array_remove(ValueNode& array, std::size_t index);
/// Builds an inline table holding the entries of `table` below `prefix`, prefix stripped.
ValueNode inline_subtable(const ValueNode& table, const std::vector<std::string>& prefix);

/// The part of an entry's prefix up to and including its last blank line: what stays in
/// the text when the entry goes (the comment lines directly above it go with it).
std::string kept_part(std::string_view prefix);
/// The blank lines that open `prefix`, up to its first comment line.
std::string leading_blank_lines(std::string_view prefix);
/// What of a header's prefix stays in the text when its table goes, and is not the table's
/// when it is copied: the blank lines that open it, or the comment lines right below the
/// entry above with the blank lines that part them from the header (a commented-out key
/// closing the table above). The comment lines above a header are otherwise its table's, a
/// blank line between them or not.
std::string kept_above_header(std::string_view prefix);
/// A blank line parts the header below `prefix` from the entry above: first in the prefix,
/// or after the comment lines closing that entry.
bool blank_line_above(std::string_view prefix);
/// How much of a header's prefix the comment lines closing the entry above take, with the
/// blank lines after them (none when a blank line opens it).
std::size_t closing_lines(std::string_view prefix);
/// The length of `text` without the blank lines that end it.
std::size_t without_trailing_blank_lines(std::string_view text);
/// What of the text's first entry's prefix is the file's own and stays first: above
/// a key, up to and including its last blank line (as `kept_part`); above a header, its first
/// block of comment lines with the blank lines after it (the comment lines after those are
/// the table's, a blank line between them or not).
std::string file_banner(std::string_view prefix, EntryKind first);
bool starts_with_blank_line(std::string_view s);
/// Its last line (ended by a line feed) is blank.
bool ends_with_blank_line(std::string_view s);

/// `key` names a table below `prefix`'s: it starts with the same names and goes on.
bool key_extends(const std::vector<KeyPart>& key, const std::vector<KeyPart>& prefix);
bool values_equal(const ValueNode& a, const ValueNode& b);
bool key_starts_with(const std::vector<KeyPart>& key, const std::vector<std::string>& prefix);

}  // namespace toml_edit::detail
