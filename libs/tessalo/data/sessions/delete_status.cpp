#include "tessalo/data/sessions/delete_status.hpp"

#include <array>

namespace sessions {
namespace {
constexpr std::array<std::string_view, 5> k_json{"server_deleted", "local_deleted", "partial", "failed", "undone"};
constexpr std::array<std::string_view, 5> k_log{"ServerDeleted", "LocalDeleted", "Partial", "Failed", "Undone"};
}  // namespace

std::string_view to_json_name(DeleteStatus status) { return k_json[static_cast<std::size_t>(status)]; }
std::optional<DeleteStatus> from_json_name(std::string_view name) {
    for (std::size_t i = 0; i < k_json.size(); ++i) {
        if (k_json[i] == name) return static_cast<DeleteStatus>(i);
    }
    return std::nullopt;
}

std::string_view to_log_name(DeleteStatus status) { return k_log[static_cast<std::size_t>(status)]; }

}  // namespace sessions
