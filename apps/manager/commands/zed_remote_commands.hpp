#pragma once
// The Zed remote-project commands: open a remote folder in Zed, list the projects found in
// Codex's state and our registry, forget one from the registry. The work lives in
// libs/tessalo/data/zed_remote; these bodies shape the answers. Bodies of this family's rows in
// commands/command_list.cpp.

#include <string>

#include "manager/bridge/command_table.hpp"
#include "manager/protocol/command_result.hpp"
#include "tessalo/core/json/json.hpp"

namespace commands {

/// Opens the payload's project in Zed: {status, message, url, strategy}; a failure's message
/// is the English error text itself.
[[nodiscard]] CommandResult open_zed_remote(const json::Value& payload);
/// The merged project list: "已读取 N 个 Zed 远程项目。" and the projects.
[[nodiscard]] CommandResult list_zed_remote_projects();
/// Removes `id` from the registry, then answers as the list does.
[[nodiscard]] CommandResult forget_zed_remote_project(const std::string& id);

}  // namespace commands

namespace handlers {

[[nodiscard]] bridge::Answer list_zed_remote_projects(bridge::Call& call);
[[nodiscard]] bridge::Answer open_zed_remote(bridge::Call& call);
[[nodiscard]] bridge::Answer forget_zed_remote_project(bridge::Call& call);

}  // namespace handlers
