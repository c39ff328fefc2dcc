#include "manager/protocol/settings_request.hpp"

#include <string_view>

#include "tessalo/base/cat.hpp"

namespace commands {
namespace {

std::string_view type_name(const json::Value& v) {
    if (v.is_object()) return "对象";
    if (v.is_array()) return "数组";
    if (v.is_string()) return "字符串";
    if (v.is_boolean()) return "布尔值";
    if (v.is_number()) return "数字";
    return "null";
}

// The JSON type each key of the record holds, as the record writes it.
const json::Value& default_record() {
    static const json::Value defaults = settings::BackendSettings::defaults().to_json();
    return defaults;
}

}  // namespace

std::optional<std::string> refuse_settings_not_object(const json::Value& value) {
    if (value.is_object()) return std::nullopt;
    return tessalo::cat("设置必须是 JSON 对象（load_settings 答复中的 settings 对象），收到的是", type_name(value), "。");
}

std::expected<settings::BackendSettings, std::string> decode_settings_request(const json::Value& value) {
    if (auto refused = refuse_settings_not_object(value)) return std::unexpected(std::move(*refused));

    bool known = false;
    for (auto key : settings::backend_settings_keys()) {
        auto it = value.find(std::string(key));
        if (it == value.end()) continue;
        known = true;
        // Each field alone, so that the refusal names the one the record cannot read.
        json::Value alone = json::Value::object();
        alone[std::string(key)] = *it;
        auto read = settings::BackendSettings::from_json(alone);
        if (read) continue;
        const json::Value& wanted = default_record().at(std::string(key));
        if (type_name(*it) != type_name(wanted))
            return std::unexpected(tessalo::cat("设置字段 ", key, " 应为", type_name(wanted), "，收到的是", type_name(*it), "。"));
        return std::unexpected(tessalo::cat("设置字段 ", key, " 的值无效：", read.error().message()));
    }
    if (!known) {
        std::string text = "设置中没有任何设置字段（如 activeRelayId、relayProfiles），已拒绝，未写入任何内容。";
        if (value.contains("settings"))
            text += "这像是整个 load_settings 答复：请只传入其中的 settings 对象。";
        return std::unexpected(std::move(text));
    }
    auto read = settings::BackendSettings::from_json(value);
    if (!read) return std::unexpected(tessalo::cat("设置无法读取：", read.error().message()));
    return std::move(*read);
}

}  // namespace commands
