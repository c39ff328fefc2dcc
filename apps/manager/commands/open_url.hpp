#pragma once
// Opening a web link in the user's default browser. Shared by the shell's
// `open_external_url` and the skills hub command.
//
// This platform's opener is `xdg-open` (found through platform::Tools); it is started
// detached, left running on its own and reaped in the background.

#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace commands {

/// Starts the opener with `link` as its only argument. Fails only when the opener cannot
/// be started: "启动系统浏览器失败：" followed by the system's error text.
[[nodiscard]] tessalo::Result<void> open_url(std::string_view link);

/// The `open_external_url` command's outcome for `url`: trims Unicode white space, allows
/// only links that begin with "https://" or "http://" (byte for byte), then opens it.
/// Answers the envelope's status, message and payload ({url} or null).
struct OpenUrlOutcome {
    bool ok = false;
    std::string message;
    json::Value payload;
};
[[nodiscard]] OpenUrlOutcome open_external_url(std::string_view url);

/// The `open_vantrel_skill` command's outcome: `skill_id` must be 1 to 10 ASCII digits
/// without a leading zero (else failed, no payload); the page <skills hub>/skills/<id> is
/// opened and the payload is {url} whether or not the opener started (its own error text is
/// not passed on).
[[nodiscard]] OpenUrlOutcome open_skill_page(std::string_view skill_id);

}  // namespace commands
