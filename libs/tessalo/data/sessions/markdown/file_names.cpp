#include "tessalo/data/sessions/markdown/markdown.hpp"

#include "tessalo/base/cat.hpp"
#include "tessalo/data/sessions/markdown/line_text.hpp"
#include "tessalo/data/sessions/store/store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace sessions::markdown {

namespace {

constexpr std::string_view kUntitled = "Untitled session";

/// The pieces of `text` between runs of Unicode white space, joined with one space.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    while (!text.empty()) {
        const auto d = utf8::decode_one(text);
        const std::size_t len = d ? d->len : 1;
        if (d && utf8::is_white_space(d->cp)) {
            pending_space = !out.empty();
        } else {
            if (pending_space) out += ' ';
            pending_space = false;
            out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    return out;
}

std::string_view trim_spaces_and_dots(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '.')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string normalize_session_id(std::string_view session_id) {
    return std::string(sessions::store::strip_local_prefix(session_id));
}

std::string replace_windows_filename_chars(std::string_view text, char replacement) {
    constexpr std::string_view unsafe_ascii = "\"*/:<>?\\|";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto d = utf8::decode_one(text);
        const std::size_t len = d ? d->len : 1;
        const bool unsafe = d && (d->cp < 0x20 || (d->cp >= 0x7F && d->cp <= 0x9F) ||
                                  (d->cp < 0x80 && unsafe_ascii.find(static_cast<char>(d->cp)) != std::string_view::npos));
        if (unsafe) {
            out += replacement;
        } else {
            out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    return out;
}

std::string build_filename(std::string_view title, std::string_view session_id) {
    const std::string collapsed = collapse_white_space(replace_windows_filename_chars(title, ' '));
    std::string_view part = trim_spaces_and_dots(collapsed);
    part = trim_spaces_and_dots(utf8::cut(part, 80));
    const std::string title_part = part.empty() ? std::string(kUntitled) : std::string(part);
    const std::string id_safe = replace_windows_filename_chars(session_id, '-');
    return tessalo::cat(title_part, '-', utf8::trim(id_safe), ".md");
}

std::string normalize_title(std::string_view title) {
    std::string out = collapse_white_space(normalize_newlines(title));
    return out.empty() ? std::string(kUntitled) : out;
}

}  // namespace sessions::markdown
