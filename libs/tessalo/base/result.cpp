#include "tessalo/base/result.hpp"

namespace tessalo {

TextPosition TextPosition::of(std::string_view text, std::size_t offset) {
    TextPosition at;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++at.line;
            at.column = 1;
        } else {
            ++at.column;
        }
    }
    return at;
}

std::string Error::full() const {
    std::string out;
    for (const auto& line : m_lines) {
        if (!out.empty()) out += ": ";
        out += line;
    }
    return out;
}

}  // namespace tessalo
