#include "tessalo/core/provider_doctor/provider_doctor.hpp"

#include <algorithm>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/model_catalog/model_fetch.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/relay_config/profile_urls.hpp"
#include "tessalo/core/relay_config/relay_test.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace provider_doctor {
namespace {

using tessalo::cat;

constexpr std::string_view k_unnamed = "未命名供应商";

std::size_t count_status(const std::vector<Check>& checks, CheckStatus status) {
    return static_cast<std::size_t>(
        std::count_if(checks.begin(), checks.end(), [&](const auto& c) { return c.status == status; }));
}

Check models_check(const settings::RelayProfile& profile, const std::string& model) {
    auto models = model_catalog::fetch_relay_profile_model_ids(profile);
    if (!models) return {"models", "模型列表", CheckStatus::failed, models.error().message()};
    std::string wanted(utf8::trim(model));
    bool listed = wanted.empty() || std::ranges::find(models->ids, wanted) != models->ids.end();
    if (listed) return {"models", "模型列表", CheckStatus::ok, cat(models->endpoint, " 返回 ", models->ids.size(), " 个模型。")};
    return {"models", "模型列表", CheckStatus::warning,
            cat(models->endpoint, " 返回 ", models->ids.size(), " 个模型，但未看到测试模型「", model, "」。")};
}

Check request_check(const settings::RelayProfile& profile, const std::string& model) {
    auto tested = relay_config::test_relay_profile(profile, model);
    if (!tested) return {"request", "真实请求", CheckStatus::failed, tested.error().message()};
    std::string_view preview = utf8::trim(tested->response_preview);
    std::string detail = preview.empty()
                             ? cat(tested->endpoint, " 返回 HTTP ", tested->http_status, "，响应内容为空。")
                             : cat(tested->endpoint, " 返回 HTTP ", tested->http_status, "：", preview);
    return {"request", "真实请求", counts_as_ok(tested->http_status) ? CheckStatus::ok : CheckStatus::failed, std::move(detail)};
}

}  // namespace

std::string_view to_string(CheckStatus status) {
    switch (status) {
        case CheckStatus::ok: return "ok";
        case CheckStatus::warning: return "warning";
        case CheckStatus::failed: break;
    }
    return "failed";
}

std::string profile_label(const settings::RelayProfile& profile) {
    std::string name(utf8::trim(profile.name));
    return name.empty() ? std::string(k_unnamed) : name;
}

std::string test_model_for(const settings::RelayProfile& profile, const settings::BackendSettings& settings) {
    std::string model(utf8::trim(profile.test_model));
    if (!model.empty()) return model;
    std::string configured = relay_config::relay_profile_model(profile);
    if (!utf8::is_blank(configured)) return configured;
    return std::string(utf8::trim(settings.relay_test_model));
}

std::string recommendation(const std::vector<Check>& checks) {
    auto any = [&](auto pred) { return std::ranges::any_of(checks, pred); };
    if (any([](const auto& c) { return c.id == "models" && c.status == CheckStatus::failed; }))
        return "优先检查 Base URL 是否包含正确的 /v1 前缀，以及供应商是否支持 /v1/models。";
    if (any([](const auto& c) { return c.id == "request" && c.status == CheckStatus::failed; }))
        return "优先检查测试模型名称、上游协议选择和 Key 权限；如果 Chat Completions 可用，请切到对应协议。";
    if (any([](const auto& c) { return c.status == CheckStatus::warning; }))
        return "连接可用，但测试模型没有出现在模型列表里；建议改用上游返回的模型名。";
    return "可以作为 Codex 供应商使用；如果真实对话仍失败，请查看协议代理日志里的上游响应。";
}

Diagnosis diagnose(const settings::RelayProfile& profile, const settings::BackendSettings& settings) {
    Diagnosis out;
    out.profile_name = profile_label(profile);
    out.model = test_model_for(profile, settings);

    if (profile.relay_mode == settings::RelayMode::official && !profile.official_mix_api_key) {
        out.passed = true;
        out.summary = "官方登录供应商无需 API 诊断。";
        out.headline = out.summary;
        out.recommendation = "如果 Codex 官方账号可用，直接使用官方登录模式即可。";
        out.checks = {{"config", "配置完整性", CheckStatus::ok, "官方登录供应商不需要 Base URL / API Key。"}};
        return out;
    }
    std::string base_url = relay_config::relay_profile_base_url(profile);
    std::string api_key = relay_config::relay_profile_api_key(profile);
    if (utf8::is_blank(base_url) || utf8::is_blank(api_key)) {
        out.summary = "配置不完整，无法发起上游诊断。";
        out.headline = "配置不完整。";
        out.recommendation = "先填写 Base URL 和 API Key；如果是官方账号，请切换到官方登录模式。";
        out.checks = {{"config", "配置完整性", CheckStatus::failed, "Base URL 或 API Key 为空。"}};
        return out;
    }
    if (auto urls = relay_config::check_relay_profile_urls(profile); !urls) {
        out.summary = urls.error().message();
        out.headline = out.summary;
        out.recommendation = "先把 Base URL 改成以 http:// 或 https:// 开头的完整地址，再发起上游诊断。";
        out.checks = {{"config", "配置完整性", CheckStatus::failed, urls.error().message()}};
        return out;
    }
    std::string_view protocol =
        profile.protocol == settings::RelayProtocol::chat_completions ? "Chat Completions" : "Responses API";
    out.checks.push_back({"config", "配置完整性", CheckStatus::ok, cat(base_url, " / ", protocol)});
    out.checks.push_back(models_check(profile, out.model));
    out.checks.push_back(request_check(profile, out.model));

    std::size_t failures = count_status(out.checks, CheckStatus::failed);
    std::size_t warnings = count_status(out.checks, CheckStatus::warning);
    if (failures > 0) {
        out.summary = cat("发现 ", failures, " 项失败，Codex 可能无法使用该供应商。");
    } else if (warnings > 0) {
        out.summary = cat("基础连接可用，但有 ", warnings, " 项需要确认。");
    } else {
        out.summary = "供应商基础诊断通过。";
    }
    out.passed = failures == 0;
    out.headline = out.summary;
    out.recommendation = recommendation(out.checks);
    return out;
}

}  // namespace provider_doctor
