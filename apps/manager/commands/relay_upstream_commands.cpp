#include "manager/commands/relay_upstream_commands.hpp"

#include <algorithm>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/model_catalog/model_fetch.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/relay_config/relay_test.hpp"
#include "tessalo/core/settings/relay_profile.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace commands {
namespace {

using answers::ProviderDoctorCheck;
using tessalo::cat;

constexpr std::string_view k_unnamed = "未命名供应商";

std::string profile_label(const settings::RelayProfile& profile) {
    std::string name(utf8::trim(profile.name));
    return name.empty() ? std::string(k_unnamed) : name;
}

settings::BackendSettings settings_or_defaults() {
    auto loaded = settings_store::SettingsStore::default_store().load();
    return loaded ? std::move(*loaded) : settings::BackendSettings::defaults();
}

bool counts_as_ok(std::uint16_t status) { return status < 400; }

std::size_t count_status(const std::vector<ProviderDoctorCheck>& checks, std::string_view status) {
    return static_cast<std::size_t>(
        std::count_if(checks.begin(), checks.end(), [&](const auto& c) { return c.status == status; }));
}

CommandResult doctor_answer(bool ok_status, std::string message, answers::ProviderDoctorPayload payload) {
    auto value = answers::to_json(payload);
    return ok_status ? ok(std::move(message), std::move(value)) : failed(std::move(message), std::move(value));
}

ProviderDoctorCheck models_check(const settings::RelayProfile& profile, const std::string& model) {
    auto models = model_catalog::fetch_relay_profile_model_ids(profile);
    if (!models) return {"models", "模型列表", "failed", models.error().message()};
    std::string wanted(utf8::trim(model));
    bool listed = wanted.empty() || std::ranges::find(models->ids, wanted) != models->ids.end();
    if (listed) return {"models", "模型列表", "ok", cat(models->endpoint, " 返回 ", models->ids.size(), " 个模型。")};
    return {"models", "模型列表", "warning",
            cat(models->endpoint, " 返回 ", models->ids.size(), " 个模型，但未看到测试模型「", model, "」。")};
}

ProviderDoctorCheck request_check(const settings::RelayProfile& profile, const std::string& model) {
    auto tested = relay_config::test_relay_profile(profile, model);
    if (!tested) return {"request", "真实请求", "failed", tested.error().message()};
    std::string_view preview = utf8::trim(tested->response_preview);
    std::string detail = preview.empty()
                             ? cat(tested->endpoint, " 返回 HTTP ", tested->http_status, "，响应内容为空。")
                             : cat(tested->endpoint, " 返回 HTTP ", tested->http_status, "：", preview);
    return {"request", "真实请求", counts_as_ok(tested->http_status) ? "ok" : "failed", std::move(detail)};
}

}  // namespace

std::string relay_test_model_for(const settings::RelayProfile& profile, const settings::BackendSettings& settings) {
    std::string model(utf8::trim(profile.test_model));
    if (!model.empty()) return model;
    std::string configured = relay_config::relay_profile_model(profile);
    if (!utf8::is_blank(configured)) return configured;
    return std::string(utf8::trim(settings.relay_test_model));
}

CommandResult fetch_relay_profile_models(const settings::RelayProfile& profile) {
    std::string name = profile_label(profile);
    auto models = model_catalog::fetch_relay_profile_model_ids(profile);
    if (!models) {
        return failed(cat("从「", name, "」获取模型失败：", models.error().message()),
                      answers::to_json(answers::RelayProfileModelsPayload{}));
    }
    std::string message = cat("已从「", name, "」获取 ", models->ids.size(), " 个模型。");
    return ok(std::move(message),
              answers::to_json(answers::RelayProfileModelsPayload{std::move(models->ids), std::move(models->endpoint)}));
}

CommandResult test_relay_profile(const settings::RelayProfile& profile) {
    std::string name = profile_label(profile);
    std::string model = relay_test_model_for(profile, settings_or_defaults());
    auto tested = relay_config::test_relay_profile(profile, model);
    if (!tested) {
        return failed(cat("测试「", name, "」失败：", tested.error().message()),
                      answers::to_json(answers::RelayProfileTestPayload{}));
    }
    std::string_view preview = utf8::trim(tested->response_preview);
    std::string detail = preview.empty() ? std::string("响应内容为空") : cat("响应：", preview);
    std::string message = cat("已向「", name, "」用模型「", model, "」发送 hi，HTTP ", tested->http_status, "。", detail);
    auto payload = answers::to_json(answers::RelayProfileTestPayload{tested->http_status, std::move(tested->endpoint),
                                                                     std::move(tested->response_preview)});
    return counts_as_ok(tested->http_status) ? ok(std::move(message), std::move(payload))
                                             : failed(std::move(message), std::move(payload));
}

std::string provider_doctor_recommendation(const std::vector<ProviderDoctorCheck>& checks) {
    auto any = [&](auto pred) { return std::ranges::any_of(checks, pred); };
    if (any([](const auto& c) { return c.id == "models" && c.status == "failed"; }))
        return "优先检查 Base URL 是否包含正确的 /v1 前缀，以及供应商是否支持 /v1/models。";
    if (any([](const auto& c) { return c.id == "request" && c.status == "failed"; }))
        return "优先检查测试模型名称、上游协议选择和 Key 权限；如果 Chat Completions 可用，请切到对应协议。";
    if (any([](const auto& c) { return c.status == "warning"; }))
        return "连接可用，但测试模型没有出现在模型列表里；建议改用上游返回的模型名。";
    return "可以作为 Codex 供应商使用；如果真实对话仍失败，请查看协议代理日志里的上游响应。";
}

CommandResult diagnose_relay_profile(const settings::RelayProfile& profile) {
    answers::ProviderDoctorPayload payload;
    payload.profileName = profile_label(profile);
    payload.model = relay_test_model_for(profile, settings_or_defaults());

    if (profile.relay_mode == settings::RelayMode::official && !profile.official_mix_api_key) {
        payload.summary = "官方登录供应商无需 API 诊断。";
        payload.recommendation = "如果 Codex 官方账号可用，直接使用官方登录模式即可。";
        payload.checks = {{"config", "配置完整性", "ok", "官方登录供应商不需要 Base URL / API Key。"}};
        return doctor_answer(true, "Provider Doctor：官方登录供应商无需 API 诊断。", std::move(payload));
    }
    std::string base_url = relay_config::relay_profile_base_url(profile);
    std::string api_key = relay_config::relay_profile_api_key(profile);
    if (utf8::is_blank(base_url) || utf8::is_blank(api_key)) {
        payload.summary = "配置不完整，无法发起上游诊断。";
        payload.recommendation = "先填写 Base URL 和 API Key；如果是官方账号，请切换到官方登录模式。";
        payload.checks = {{"config", "配置完整性", "failed", "Base URL 或 API Key 为空。"}};
        return doctor_answer(false, "Provider Doctor：配置不完整。", std::move(payload));
    }
    std::string_view protocol =
        profile.protocol == settings::RelayProtocol::chat_completions ? "Chat Completions" : "Responses API";
    payload.checks.push_back({"config", "配置完整性", "ok", cat(base_url, " / ", protocol)});
    payload.checks.push_back(models_check(profile, payload.model));
    payload.checks.push_back(request_check(profile, payload.model));

    std::size_t failures = count_status(payload.checks, "failed");
    std::size_t warnings = count_status(payload.checks, "warning");
    if (failures > 0) {
        payload.summary = cat("发现 ", failures, " 项失败，Codex 可能无法使用该供应商。");
    } else if (warnings > 0) {
        payload.summary = cat("基础连接可用，但有 ", warnings, " 项需要确认。");
    } else {
        payload.summary = "供应商基础诊断通过。";
    }
    payload.recommendation = provider_doctor_recommendation(payload.checks);
    std::string message = cat("Provider Doctor：", payload.summary);
    return doctor_answer(failures == 0, std::move(message), std::move(payload));
}

}  // namespace commands

namespace handlers {

bridge::Answer fetch_relay_profile_models(bridge::Call& call) {
    auto profile = call.arg<settings::RelayProfile>("profile", settings::RelayProfile::from_command);
    if (!profile) return bridge::reject(profile.error());
    return bridge::answer(commands::fetch_relay_profile_models(*profile));
}

bridge::Answer diagnose_relay_profile(bridge::Call& call) {
    auto profile = call.arg<settings::RelayProfile>("profile", settings::RelayProfile::from_command);
    if (!profile) return bridge::reject(profile.error());
    return bridge::answer(commands::diagnose_relay_profile(*profile));
}

bridge::Answer test_relay_profile(bridge::Call& call) {
    auto profile = call.arg<settings::RelayProfile>("profile", settings::RelayProfile::from_command);
    if (!profile) return bridge::reject(profile.error());
    return bridge::answer(commands::test_relay_profile(*profile));
}

}  // namespace handlers
