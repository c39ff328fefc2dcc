#include "tessalo/core/app_paths/info_plist.hpp"

#include <plist/plist.h>

#include <cerrno>
#include <limits>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/platform/fs.hpp"

namespace app_paths {

struct InfoPlist::impl {
    plist_t root = nullptr;
    ~impl() {
        if (root) plist_free(root);
    }
};

InfoPlist::InfoPlist(std::unique_ptr<impl> p) : m_impl(std::move(p)) {}
InfoPlist::InfoPlist(InfoPlist&&) noexcept = default;
InfoPlist& InfoPlist::operator=(InfoPlist&&) noexcept = default;
InfoPlist::~InfoPlist() = default;

tessalo::Result<InfoPlist> InfoPlist::read(const std::filesystem::path& path) {
    auto bytes = TESSALO_TRY(platform::fs::read_file(path, tessalo::k_plist_file_limit));
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return tessalo::fail(tessalo::cat("property list too large: ", path));
    auto p = std::make_unique<impl>();
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &p->root);
    if (!p->root) return tessalo::fail(tessalo::cat("not a property list: ", path));
    return InfoPlist(std::move(p));
}

bool InfoPlist::is_dict() const { return plist_get_node_type(m_impl->root) == PLIST_DICT; }

bool InfoPlist::has(const char* key) const { return is_dict() && plist_dict_get_item(m_impl->root, key) != nullptr; }

std::optional<std::string> InfoPlist::string(const char* key) const {
    if (!is_dict()) return std::nullopt;
    plist_t item = plist_dict_get_item(m_impl->root, key);
    if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    if (!text) return std::string();
    return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace app_paths
