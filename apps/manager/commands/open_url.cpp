#include "manager/commands/open_url.hpp"

#include <cerrno>

#include "tessalo/base/os_error.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace commands {
namespace {

constexpr std::string_view kStartFailedPrefix = "启动系统浏览器失败：";

}  // namespace

tessalo::Result<void> open_url(std::string_view link) {
    auto opener = platform::Tools::current().find(platform::Tool::xdg_open);
    if (!opener) return tessalo::fail(std::string(kStartFailedPrefix) + tessalo::os_error_text(ENOENT));
    auto started = platform::process::spawn_detached(*opener, {std::string(link)});
    if (!started) {
        // The system's own text is the innermost line of the error.
        const auto& lines = started.error().lines();
        return tessalo::fail(std::string(kStartFailedPrefix) + (lines.empty() ? std::string() : lines.back()));
    }
    return {};
}

OpenUrlOutcome open_external_url(std::string_view url) {
    const std::string link(utf8::trim(url));
    if (!link.starts_with("https://") && !link.starts_with("http://")) {
        return {false, "只允许打开 http 或 https 链接。", nullptr};
    }
    json::Value payload = json::Value::object();
    payload["url"] = link;
    if (auto opened = open_url(link); !opened) {
        return {false, "打开链接失败：" + opened.error().message(), std::move(payload)};
    }
    return {true, "已在系统浏览器打开链接。", std::move(payload)};
}

OpenUrlOutcome open_skill_page(std::string_view skill_id) {
    const bool valid = !skill_id.empty() && skill_id.size() <= 10 && skill_id.front() != '0' &&
                       skill_id.find_first_not_of("0123456789") == std::string_view::npos;
    if (!valid) return {false, "Skill ID 无效，无法打开详情。", nullptr};
    const std::string link = platform::Endpoints::current().skills_hub + "/skills/" + std::string(skill_id);
    json::Value payload = json::Value::object();
    payload["url"] = link;
    if (!open_url(link)) return {false, "打开 Skill 详情失败，请重试。", std::move(payload)};
    return {true, "已打开 Skill 详情页。", std::move(payload)};
}

}  // namespace commands
