#include "manager/commands/relay_upstream_commands.hpp"

#include "tessalo/base/cat.hpp"
#include "manager/protocol/answers.hpp"
#include "tessalo/core/model_catalog/model_fetch.hpp"
#include "tessalo/core/provider_doctor/provider_doctor.hpp"
#include "tessalo/core/relay_config/relay_test.hpp"
#include "tessalo/core/settings/relay_profile.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace commands {
namespace {

using tessalo::cat;

settings::BackendSettings settings_or_defaults() {
    auto loaded = settings_store::SettingsStore::default_store().load();
    return loaded ? std::move(*loaded) : settings::BackendSettings::defaults();
}

}  // namespace

CommandResult fetch_relay_profile_models(const settings::RelayProfile& profile) {
    std::string name = provider_doctor::profile_label(profile);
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
    std::string name = provider_doctor::profile_label(profile);
    std::string model = provider_doctor::test_model_for(profile, settings_or_defaults());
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
    return provider_doctor::counts_as_ok(tested->http_status) ? ok(std::move(message), std::move(payload))
                                             : failed(std::move(message), std::move(payload));
}

CommandResult diagnose_relay_profile(const settings::RelayProfile& profile) {
    auto diagnosis = provider_doctor::diagnose(profile, settings_or_defaults());
    std::string message = cat("Provider Doctor：", diagnosis.headline);
    auto payload = answers::to_json(diagnosis);
    return diagnosis.passed ? ok(std::move(message), std::move(payload)) : failed(std::move(message), std::move(payload));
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
