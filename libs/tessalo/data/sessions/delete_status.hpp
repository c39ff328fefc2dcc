#pragma once
// The outcome of a local-session delete.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sessions {

enum class DeleteStatus : std::uint8_t { server_deleted, local_deleted, partial, failed, undone };

/// The JSON form: "server_deleted", "local_deleted", "partial", "failed", "undone".
[[nodiscard]] std::string_view to_json_name(DeleteStatus status);
/// The status whose JSON form is `name`, if any.
[[nodiscard]] std::optional<DeleteStatus> from_json_name(std::string_view name);
/// The name in the delete command's `final_status` log detail: "ServerDeleted", ...
[[nodiscard]] std::string_view to_log_name(DeleteStatus status);

}  // namespace sessions
