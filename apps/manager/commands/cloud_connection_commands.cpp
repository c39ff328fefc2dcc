#include "manager/commands/cloud_connection_commands.hpp"

#include <atomic>

#include "tessalo/core/account_lock/account_lock.hpp"
#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/credentials/assistant_account.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/http_client/http_client.hpp"
#include "tessalo/core/cloud_connection/cloud_connection.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/endpoints.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace commands {
namespace pellory_detail {
namespace {

using tessalo::cat;
using tessalo::fail;

std::atomic<std::int64_t> g_timeout_ms{20000};

std::string json_type_name(const json::Value& v) {
    // The service's texts are quoted as they are, without JSON escapes.
    if (v.is_string()) return cat("string \"", v.get_ref<const std::string&>(), "\"");
    return json::found_text(v);
}

tessalo::Error invalid_type(const json::Value& v, std::string_view expected) {
    return tessalo::Error(cat("invalid type: ", json_type_name(v), ", expected ", expected));
}

tessalo::Error missing(std::string_view key) { return tessalo::Error(cat("missing field `", key, "`")); }

tessalo::Result<std::string> string_field(const json::Value& object, std::string_view key, bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) return fail(missing(key));
        return std::string();
    }
    if (!it->is_string()) return fail(invalid_type(*it, "a string"));
    return it->get<std::string>();
}

}  // namespace

std::chrono::milliseconds exchange_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }
void set_exchange_timeout(std::chrono::milliseconds limit) { g_timeout_ms.store(limit.count()); }

tessalo::Result<Envelope> parse_envelope(std::string_view body) {
    json::Value value = TESSALO_TRY(json::parse_strict(body));
    if (!value.is_object()) return fail(invalid_type(value, "a struct"));
    Envelope out;
    auto code = value.find("code");
    if (code == value.end()) return fail(missing("code"));
    if (code->is_number_integer() && !code->is_number_unsigned()) {
        out.code = code->get<std::int64_t>();
    } else if (code->is_number_unsigned() && code->get<std::uint64_t>() <= INT64_MAX) {
        out.code = static_cast<std::int64_t>(code->get<std::uint64_t>());
    } else {
        return fail(invalid_type(*code, "i64"));
    }
    out.message = TESSALO_TRY(string_field(value, "message", true));
    if (auto data = value.find("data"); data != value.end() && !data->is_null()) out.data = *data;
    return out;
}

tessalo::Result<ProvisionedPelloryConnection> parse_connection(const json::Value& data) {
    if (!data.is_object()) return fail(invalid_type(data, "struct ProvisionedPelloryConnection"));
    ProvisionedPelloryConnection out;
    out.base_url = TESSALO_TRY(string_field(data, "base_url", true));
    out.api_key = TESSALO_TRY(string_field(data, "api_key", true));
    auto models = data.find("models");
    if (models == data.end()) return fail(missing("models"));
    if (!models->is_array()) return fail(invalid_type(*models, "a sequence"));
    for (const auto& m : *models) {
        if (!m.is_string()) return fail(invalid_type(m, "a string"));
        out.models.push_back(m.get<std::string>());
    }
    out.channel = TESSALO_TRY(string_field(data, "channel", false));
    out.installation_id = TESSALO_TRY(string_field(data, "installation_id", false));
    return out;
}

tessalo::Result<std::string> parse_switched_channel(const json::Value& data) {
    if (!data.is_object()) return fail(invalid_type(data, "struct SwitchedPelloryChannel"));
    return string_field(data, "channel", true);
}

}  // namespace pellory_detail

namespace {

using pellory_detail::Envelope;
using tessalo::cat;

constexpr std::string_view k_preferred_default_model = "gpt-6-astra";

struct CallTexts {
    std::string_view path;
    std::string_view request_prefix;
    std::string_view send_prefix;
    std::string_view parse_prefix;
    std::string_view fallback;
};

constexpr CallTexts k_connection_call{"/connection", "准备Pellory连接请求失败：", "连接Pellory失败：",
                                      "解析Pellory连接结果失败：", "Pellory连接配置失败"};
constexpr CallTexts k_channel_call{"/channel", "通道切换请求失败：", "通道切换失败：", "解析通道切换结果失败：",
                                   "通道切换失败"};

CommandResult failure(std::string message) { return failed(std::move(message), answers::to_json(PelloryConnectionPayload{})); }

/// The token as sent: trimmed, 1 to 8192 bytes, no control characters.
std::optional<std::string> token_form(std::string_view token) {
    std::string_view t = utf8::trim(token);
    if (t.empty() || t.size() > 8192) return std::nullopt;
    for (std::size_t i = 0; i < t.size();) {
        auto d = utf8::decode_one(t.substr(i));
        if (!d) return std::nullopt;
        if (d->cp <= 0x1F || (d->cp >= 0x7F && d->cp <= 0x9F)) return std::nullopt;
        i += d->len;
    }
    return std::string(t);
}

/// One exchange with the service: the envelope of a 2xx answer with code 0, or the
/// failed answer's text.
std::expected<Envelope, std::string> exchange(const CallTexts& call, const std::string& token, const json::Value& body,
                                              const std::function<tessalo::Result<void>(const Envelope&)>& check_data) {
    std::string base = platform::Endpoints::current().assistant_api_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // A client of its own for this one exchange, with the service's time limit and no
    // User-Agent; the shared client's redirect rule keeps the bearer on the service's host.
    http_client::ClientOptions options;
    options.user_agent.clear();
    options.default_timeout = pellory_detail::exchange_timeout();
    auto client = http_client::Client::create(options);
    if (!client) return std::unexpected(cat(call.request_prefix, client.error().message()));
    auto request = http_client::Request::post_json(base + std::string(call.path), body);
    request.bearer(token);
    request.with_timeout(pellory_detail::exchange_timeout());
    auto response = client->send(request);
    if (!response) {
        const auto& error = response.error();
        std::string_view prefix =
            error.is(http_client::ErrorKind::invalid_request) ? call.request_prefix : call.send_prefix;
        return std::unexpected(cat(prefix, error.message()));
    }
    auto envelope = pellory_detail::parse_envelope(response->body);
    if (envelope) {
        if (auto checked = check_data(*envelope); !checked) envelope = std::unexpected(checked.error());
    }
    if (!envelope) return std::unexpected(cat(call.parse_prefix, envelope.error().message()));
    if (!response->is_success() || envelope->code != 0) {
        std::string message(utf8::trim(envelope->message));
        return std::unexpected(message.empty() ? std::string(call.fallback) : message);
    }
    return std::move(*envelope);
}

}  // namespace

CommandResult provision_pellory_connection(const ProvisionPelloryConnectionRequest& request) {
    auto guard = account_lock::lock_macos_account();
    if (auto valid = credentials::account::validate_token(request.accessToken); !valid)
        return failure(valid.error().message());
    auto token = token_form(request.accessToken);
    if (!token) return failure("登录状态无效，请重新登录Pellory。");

    auto local_id =
        credentials::load_or_create_installation_id(paths::default_app_state_dir() / "assistant-installation-id");
    if (!local_id) return failure(cat("准备设备标识失败：", local_id.error().message()));

    json::Value body = json::Value::object();
    body["installation_id"] = *local_id;
    std::optional<pellory_detail::ProvisionedPelloryConnection> data;
    auto envelope = exchange(k_connection_call, *token, body, [&](const Envelope& e) -> tessalo::Result<void> {
        if (e.data) data = TESSALO_TRY(pellory_detail::parse_connection(*e.data));
        return {};
    });
    if (!envelope) return failure(envelope.error());
    if (!data) return failure("Pellory没有返回连接配置。");

    std::vector<std::string> models;
    for (const auto& m : data->models) {
        std::string trimmed(utf8::trim(m));
        if (!trimmed.empty()) models.push_back(std::move(trimmed));
    }
    if (models.empty()) return failure("当前账号没有可用的 Codex 模型，请稍后重试。");
    if (!cloud_connection::is_approved_base_url(data->base_url)) return failure("当前连接地址不在批准目录中。");

    auto account = connection_record::current_account_id();
    if (!account) return failure(account.error().message());
    auto previous = credentials::optional_api_key();
    if (!previous) return failure(previous.error().message());

    if (*previous && **previous != data->api_key) {
        // The service replaced the key: the old one must leave the user's own .codex
        // (where the launch writes it, whatever CODEX_HOME says) before the new one is kept.
        auto home = cloud_connection::user_home();
        if (!home) return failure(home.error().message());
        if (auto cleared = cloud_connection::clear(*home / ".codex", *home, **previous); !cleared)
            return failure(cleared.error().message());
    }
    if (auto stored = credentials::store_api_key(data->api_key); !stored)
        return failure(cat("保存Pellory安全凭据失败：", stored.error().message()));

    if (models != data->models) {
        json::Value detail = json::Value::object();
        detail["returned_count"] = static_cast<std::int64_t>(data->models.size());
        detail["configured_count"] = static_cast<std::int64_t>(models.size());
        (void)diagnostic_log::append_diagnostic_log("manager.pellory_legacy_model_list_ignored", detail);
    }

    std::string installation_id = utf8::trim(data->installation_id).empty() ? *local_id : data->installation_id;
    std::string default_model =
        std::find(models.begin(), models.end(), k_preferred_default_model) != models.end()
            ? std::string(k_preferred_default_model)
            : models.front();

    connection_record::PelloryConnectionMetadata record{*account, data->base_url, default_model, models, data->channel, installation_id};
    if (auto saved = connection_record::save_pellory_connection_metadata(record); !saved) {
        // Never leave the new key without its record: put the previous state back.
        if (*previous) {
            (void)credentials::store_api_key(**previous);
        } else {
            (void)credentials::clear_api_key();
        }
        return failure(cat("保存Pellory连接信息失败：", saved.error().message()));
    }

    PelloryConnectionPayload payload{true, data->base_url, default_model, models, data->channel, installation_id};
    return ok("Pellory连接已准备，启动 Codex 时写入本机配置。", answers::to_json(payload));
}

CommandResult switch_pellory_channel(const SwitchPelloryChannelRequest& request) {
    auto guard = account_lock::lock_macos_account();
    if (auto valid = credentials::account::validate_token(request.accessToken); !valid)
        return failure(valid.error().message());
    auto channel = connection_record::parse_pellory_channel(request.channel);
    if (!channel) return failure("通道选择无效，请重试");
    auto token = token_form(request.accessToken);
    if (!token) return failure("登录状态无效，请重新登录Pellory。");
    auto local_id = connection_record::load_assistant_installation_id();
    if (!local_id) return failure(cat("准备设备标识失败：", local_id.error().message()));

    json::Value body = json::Value::object();
    body["installation_id"] = *local_id;
    body["channel"] = *channel;
    std::optional<std::string> returned;
    auto envelope = exchange(k_channel_call, *token, body, [&](const Envelope& e) -> tessalo::Result<void> {
        if (e.data) returned = TESSALO_TRY(pellory_detail::parse_switched_channel(*e.data));
        return {};
    });
    if (!envelope) return failure(envelope.error());

    std::string new_channel = *channel;
    if (returned) {
        auto parsed = connection_record::parse_pellory_channel(*returned);
        if (!parsed) return failure("通道切换结果无效，请重试");
        new_channel = *parsed;
    }

    bool record_found = false;
    if (auto record = connection_record::load_pellory_connection_metadata()) {
        record_found = true;
        record->channel = new_channel;
        if (auto saved = connection_record::save_pellory_connection_metadata(*record); !saved) {
            json::Value detail = json::Value::object();
            detail["message"] = saved.error().message();
            (void)diagnostic_log::append_diagnostic_log("manager.pellory_channel_metadata_save_failed", detail);
        }
    }
    PelloryConnectionPayload payload;
    // Without a stored connection the switch happened on the service only: the answer
    // must not claim this installation is connected.
    payload.connected = record_found;
    payload.channel = new_channel;
    payload.installationId = *local_id;
    return ok("Pellory当前通道已切换。", answers::to_json(payload));
}

CommandResult check_pellory_connection() {
    auto guard = account_lock::lock_macos_account();
    auto local_id = connection_record::load_assistant_installation_id();
    if (!local_id) return failure("本机设备信息暂不可用，请重试");
    PelloryConnectionPayload payload;
    payload.installationId = *local_id;
    auto session = credentials::account::load_session();
    if (!session) return failure("本机登录信息暂不可用，请重试");
    if (!*session) return ok("请先登录Pellory", answers::to_json(payload));
    auto key = credentials::optional_api_key();
    if (!key) return failure("本机连接信息暂不可用，请重试");
    if (!*key || !connection_record::load_pellory_connection_metadata()) return ok("Pellory尚未配置。", answers::to_json(payload));
    payload.connected = true;
    return ok("Pellory已连接。", answers::to_json(payload));
}

}  // namespace commands
