#pragma once
// The outcome of a local-session delete.

#include <cstdint>
#include <string_view>

namespace sessions {

enum class DeleteStatus : std::uint8_t { server_deleted, local_deleted, partial, failed, undone };

/// The wire form the answer writes: "server_deleted", "local_deleted", "partial", "failed", "undone".
[[nodiscard]] std::string_view to_string(DeleteStatus status);
/// The name in the delete command's `final_status` log detail: "ServerDeleted", ...
[[nodiscard]] std::string_view to_log_name(DeleteStatus status);

}  // namespace sessions
