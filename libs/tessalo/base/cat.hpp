#pragma once
// String building without <format> (GCC 12 has none): tessalo::cat("a", 1, 'b', path).

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessalo {

namespace detail {
inline void cat_one(std::string& out, std::string_view s) { out.append(s); }
inline void cat_one(std::string& out, const std::string& s) { out.append(s); }
inline void cat_one(std::string& out, const char* s) { out.append(s ? s : ""); }
inline void cat_one(std::string& out, char c) { out.push_back(c); }
inline void cat_one(std::string& out, const std::filesystem::path& p) { out.append(p.string()); }
template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void cat_one(std::string& out, T n) { out.append(std::to_string(n)); }
inline void cat_one(std::string& out, bool b) { out.append(b ? "true" : "false"); }
}  // namespace detail

template <class... Args>
[[nodiscard]] std::string cat(const Args&... args) {
    std::string out;
    (detail::cat_one(out, args), ...);
    return out;
}

}  // namespace tessalo
