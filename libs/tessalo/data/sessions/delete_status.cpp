#include "tessalo/data/sessions/delete_status.hpp"

#include <array>

namespace sessions {
namespace {
constexpr std::array<std::string_view, 5> k_json{"server_deleted", "local_deleted", "partial", "failed", "undone"};
constexpr std::array<std::string_view, 5> k_log{"ServerDeleted", "LocalDeleted", "Partial", "Failed", "Undone"};
}  // namespace

std::string_view to_string(DeleteStatus status) { return k_json[static_cast<std::size_t>(status)]; }

std::string_view to_log_name(DeleteStatus status) { return k_log[static_cast<std::size_t>(status)]; }

}  // namespace sessions
