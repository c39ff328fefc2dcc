#include "core/result.hpp"

namespace tessalo {

std::string Error::full() const {
    std::string out;
    for (const auto& line : m_lines) {
        if (!out.empty()) out += ": ";
        out += line;
    }
    return out;
}

}  // namespace tessalo
