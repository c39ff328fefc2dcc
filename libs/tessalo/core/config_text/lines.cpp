#include "tessalo/core/config_text/lines.hpp"

#include "tessalo/base/cat.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace config_text {

std::string_view skip_byte_order_marks(std::string_view text) {
    while (text.starts_with(k_byte_order_mark)) text.remove_prefix(k_byte_order_mark.size());
    return text;
}

void ConfigLines::iterator::cut(std::size_t at) {
    m_done = at >= m_text.size();
    if (m_done) return;
    const auto nl = m_text.find('\n', at);
    std::size_t content_end = nl == std::string_view::npos ? m_text.size() : nl;
    if (nl != std::string_view::npos && content_end > at && m_text[content_end - 1] == '\r') --content_end;
    const std::size_t end = nl == std::string_view::npos ? m_text.size() : nl + 1;
    m_line.offset = at;
    m_line.content = m_text.substr(at, content_end - at);
    m_line.ending = m_text.substr(content_end, end - content_end);
}

bool is_config_header_line(std::string_view line) {
    auto t = utf8::trim(line);
    return !t.empty() && t.front() == '[' && t.back() == ']';
}

std::string_view config_key_of_line(std::string_view line) {
    auto t = utf8::trim(line);
    if (t.empty() || t.front() == '#' || is_config_header_line(t)) return {};
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return {};
    return utf8::trim(t.substr(0, eq));
}

std::string join_config_lines(const std::vector<std::string_view>& lines) {
    std::size_t size = lines.size();
    for (auto line : lines) size += line.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out.append(lines[i]);
    }
    return out;
}

std::string_view first_line_ending(std::string_view text) {
    for (const auto& line : config_lines(text))
        if (!line.ending.empty()) return line.ending;
    return {};
}

}  // namespace config_text
