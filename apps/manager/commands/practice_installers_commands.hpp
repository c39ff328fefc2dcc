#pragma once
// The practice-project installer packages: the catalogue, a package's install request, and
// saving a package through the native save dialog. Bodies of this family's rows in
// commands/command_list.cpp. All three answer bare values and reject with a Chinese text.
//
// `accountId` is optional: the console sends only `installerId`, and nothing here depends
// on the account. When it is given it must be a string.

#include "manager/bridge/command_table.hpp"

namespace handlers {

[[nodiscard]] bridge::Answer practice_installer_catalog(bridge::Call& call);
[[nodiscard]] bridge::Answer practice_installer_prompt(bridge::Call& call);
[[nodiscard]] bridge::Answer save_practice_installer(bridge::Call& call);

}  // namespace handlers
