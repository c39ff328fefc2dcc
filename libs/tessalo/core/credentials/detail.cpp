#include "tessalo/core/credentials/detail.hpp"

#include <cerrno>
#include <vector>

#include "tessalo/base/cat.hpp"

namespace credentials::detail {

bool is_not_found_line(std::string_view line) {
    static const std::string suffix = tessalo::cat(" (os error ", ENOENT, ")");
    return line.size() >= suffix.size() && line.substr(line.size() - suffix.size()) == suffix;
}

bool has_dotdot(const std::filesystem::path& path) {
    for (const auto& part : path)
        if (part == "..") return true;
    return false;
}

namespace {
std::vector<std::string> components(const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& c : p) {
        auto s = c.string();
        if (s.empty() || s == ".") continue;
        parts.push_back(s);
    }
    return parts;
}
}  // namespace

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

}  // namespace credentials::detail
