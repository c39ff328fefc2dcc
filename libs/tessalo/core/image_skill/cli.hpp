#pragma once
// The manager executable's image-skill command line: "--image-skill" followed by options
// runs exactly one operation (install the skill, check the local tools, check the
// account's image capability, generate, or resume a stopped generation), prints exactly
// one compact JSON object on one line of standard output, writes nothing to standard
// error, and ends with 1 when that object says "complete": false, else 0.
//
// No error text is ever printed: every failure ends in the fixed stop object or, once a
// recovery folder exists, in a report of what that folder holds. Generation needs both a
// prompt file and "--authorized", cannot be combined with the checks or a resume, and
// nothing is retried after a failure, so an automated caller cannot spend the user's paid
// quota by accident.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/image_skill/connection.hpp"
#include "tessalo/core/image_skill/install.hpp"

namespace image_skill::runtime {

/// The fixed message of the stop object.
inline constexpr std::string_view k_stop_message =
    "操作已停止，请核对账号连接与已保存结果；结果不明时先核对消费记录，不要自动重新生成。";

/// What one command printed and the exit code it ends with.
struct CliOutcome {
    std::string line;  ///< the JSON object, without the line feed
    int exit_code = 1;
};

/// What the command line works with; the defaults are the real ones.
struct CliDeps {
    /// The transport under `CheckedHttp`; null means the system curl.
    Http* transport = nullptr;
    ConnectionLoader loader = load_connection;
    std::function<tessalo::Result<ImageSkillState>(const std::filesystem::path& codex_home)> install = install_to_home;
};

/// Runs one command (the arguments after "--image-skill") without printing.
[[nodiscard]] CliOutcome run_cli(const std::vector<std::string>& args, const CliDeps& deps = {});

/// The process entry's hand-off: runs the command, prints its line on standard output and
/// returns the exit code.
int cli(const std::vector<std::string>& args);

}  // namespace image_skill::runtime
