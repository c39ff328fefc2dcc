#pragma once
// The end of the main road: prepare Codex's configuration for the signed-in cloud account
// and open the Codex app; and the user's choice of the Codex app.
//
// Both run under the cloud-account lock (`account_lock::lock_macos_account`) for their whole run.

#include <string>

#include "tessalo/base/result.hpp"

namespace launch {

/// `launch_macos_codex`: catalog selection, the cloud write into the Codex home and the
/// opening (or activation) of Codex. The sentence for the user, or the failure's text.
[[nodiscard]] tessalo::Result<std::string> launch_macos_codex(const std::string& model);

/// `select_macos_codex`: validates `path` and stores its canonical form as `codexAppPath`.
/// The sentence for the user, or the failure's text.
[[nodiscard]] tessalo::Result<std::string> select_macos_codex(const std::string& path);

}  // namespace launch
