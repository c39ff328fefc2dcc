#include "tessalo/data/sessions/markdown/line_text.hpp"

#include "tessalo/data/sessions/markdown/markdown.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace sessions::markdown {

bool is_blank_line(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
    if (i == line.size()) return true;
    if (static_cast<unsigned char>(line[i]) < 0x80) return false;
    return utf8::is_blank(line.substr(i));
}

void normalize_newlines_in_place(std::string& text) {
    std::size_t cr = text.find('\r');
    if (cr == std::string::npos) return;
    std::size_t out = cr;
    for (std::size_t i = cr; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

std::string normalize_newlines(std::string_view text) {
    std::string out(text);
    normalize_newlines_in_place(out);
    return out;
}

}  // namespace sessions::markdown
