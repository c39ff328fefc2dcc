#pragma once
// The one model of a configuration text as lines. Every line-level read and edit of
// Codex's config.toml and of the shared configuration texts goes through it: the edits
// that must work on a text that does not parse as TOML (a hand-edited or broken file), the
// reads that must answer for such a text, and the carry-over of a file's line endings.
//
// A text is split at "\n"; a "\r" right before it belongs to the line's ending, not to its
// content; a final "\n" does not make an empty last line. Leading byte-order marks belong
// to no line: a reader skips them (`skip_byte_order_marks`), an edit keeps them in front.
//
// The line tests trim with `utf8::trim`. A header line is one whose trimmed text begins
// with "[" and ends with "]" (array-of-tables headers included); a key line is one whose
// trimmed text holds "=" and is neither a comment nor a header.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace config_text {

inline constexpr std::string_view k_byte_order_mark = "\xEF\xBB\xBF";

/// `text` after any number of leading byte-order marks.
[[nodiscard]] std::string_view skip_byte_order_marks(std::string_view text);

/// One line: its content and its ending, both views into the text.
struct ConfigLine {
    std::string_view content;  ///< without the ending
    std::string_view ending;   ///< "\n", "\r\n", or empty for a last line without one
    std::size_t offset = 0;    ///< where the line starts in the text

    /// The content with its ending.
    [[nodiscard]] std::string_view whole() const noexcept { return {content.data(), content.size() + ending.size()}; }
    /// Where the next line starts in the text.
    [[nodiscard]] std::size_t end() const noexcept { return offset + content.size() + ending.size(); }
};

/// The lines of a text, cut one at a time as the loop reaches them (a large config.toml
/// has thousands, and most reads stop at the first header).
class ConfigLines {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ConfigLine;
        using difference_type = std::ptrdiff_t;
        using pointer = const ConfigLine*;
        using reference = const ConfigLine&;

        iterator() = default;
        iterator(std::string_view text, std::size_t at) : m_text(text) { cut(at); }
        reference operator*() const noexcept { return m_line; }
        pointer operator->() const noexcept { return &m_line; }
        iterator& operator++() {
            cut(m_line.end());
            return *this;
        }
        iterator operator++(int) {
            auto before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) noexcept {
            return a.m_done == b.m_done && (a.m_done || a.m_line.offset == b.m_line.offset);
        }

    private:
        void cut(std::size_t at);
        std::string_view m_text;
        ConfigLine m_line;
        bool m_done = true;
    };

    explicit ConfigLines(std::string_view text) : m_text(text) {}
    [[nodiscard]] iterator begin() const { return {m_text, 0}; }
    [[nodiscard]] iterator end() const { return {}; }

private:
    std::string_view m_text;
};

/// The lines of `text` (its byte-order marks, when it has any, are part of the first).
[[nodiscard]] inline ConfigLines config_lines(std::string_view text) { return ConfigLines(text); }

/// True for a table header line (array-of-tables headers included).
[[nodiscard]] bool is_config_header_line(std::string_view line);
/// The key of a key line: the trimmed text before the first "="; empty for any other line.
[[nodiscard]] std::string_view config_key_of_line(std::string_view line);
/// The line contents joined with "\n" (no final "\n").
[[nodiscard]] std::string join_config_lines(const std::vector<std::string_view>& lines);
/// The ending of the text's first line ("\n" or "\r\n"); empty when no line has one.
[[nodiscard]] std::string_view first_line_ending(std::string_view text);

/// The lines (cut after the text's byte-order marks, which stay in front) for which
/// `keep(content)` is true, each with its own ending.
template <class Keep>
[[nodiscard]] std::string keep_config_lines(std::string_view text, Keep keep) {
    const std::string_view body = skip_byte_order_marks(text);
    std::string out(text.substr(0, text.size() - body.size()));
    out.reserve(text.size());
    for (const auto& line : config_lines(body))
        if (keep(line.content)) out.append(line.whole());
    return out;
}

}  // namespace config_text
