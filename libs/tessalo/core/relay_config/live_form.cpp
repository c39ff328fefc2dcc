#include "tessalo/core/relay_config/live_form.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "tessalo/core/config_text/lines.hpp"
#include "tessalo/base/cat.hpp"

namespace relay_config {
namespace {

constexpr std::array<std::string_view, 4> k_machine_state{"projects", "desktop", "notice", "windows"};

}  // namespace

bool is_machine_state_table(std::string_view root_key) {
    return std::find(k_machine_state.begin(), k_machine_state.end(), root_key) != k_machine_state.end();
}

std::string keep_line_endings(std::string_view text, std::string_view reference) {
    std::string_view newline = config_text::first_line_ending(reference);
    // A file of one line without an ending: the text's own first ending serves every line,
    // so that lines brought in from texts in other endings do not mix them.
    if (newline.empty()) newline = config_text::first_line_ending(text);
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

}  // namespace relay_config
