#include "tessalo/core/stepwise/stepwise.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "tessalo/core/http_client/http_client.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/core/url/url.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace stepwise {
namespace {

using tessalo::Result;

constexpr std::size_t kUpstreamExcerptChars = 240;
constexpr std::size_t kLabelChars = 36;
constexpr std::size_t kPromptChars = 420;
/// More than any chat-completions answer of a few suggestions; a larger body reads as empty.
constexpr std::size_t kMaxBodyBytes = 8u << 20;

constexpr std::string_view kPlainHttpWarning =
    "（注意：Base URL 使用 http 明文连接，API Key 会以明文发送，建议改用 https。）";

json::Value result(std::string_view status, std::vector<StepwiseItem> items = {}, std::string error = {},
                   bool disabled = false) {
    json::Value out = json::Value::object();
    out["status"] = status;
    if (disabled) out["disabled"] = true;
    json::Value list = json::Value::array();
    for (const auto& item : items) list.push_back(item.to_json());
    out["items"] = std::move(list);
    if (!error.empty()) out["error"] = std::move(error);
    return out;
}

std::string base_url_of(const settings::BackendSettings& s) {
    std::string base(utf8::trim(s.codex_app_stepwise_base_url));
    while (base.ends_with('/')) base.pop_back();
    return base;
}

bool looks_like_env_name(std::string_view name) {
    if (name.empty()) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(name.front())) return false;
    for (char c : name) {
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

/// A header value may hold no control character other than tab.
bool usable_in_header(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7F) return false;
    }
    return true;
}

/// Whether the key would travel unencrypted to another machine: plain http to a host that is
/// not this machine's loopback.
bool sends_key_in_clear(std::string_view base) {
    auto parsed = url::parse(base);
    if (!parsed || parsed->scheme != "http") return false;
    const std::string host = parsed->host.value_or("");
    return host != "localhost" && host != "[::1]" && host != "::1" && !host.starts_with("127.");
}

const json::Value* member(const json::Value& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

/// The candidate itself, then the JSON its trimmed text holds when it is a non-blank string.
void add_with_parsed(std::vector<json::Value>& out, const json::Value& value) {
    out.push_back(value);
    if (value.is_string() && !utf8::is_blank(value.get_ref<const std::string&>())) {
        if (auto parsed = json::parse_strict(utf8::trim(value.get_ref<const std::string&>()))) out.push_back(*parsed);
    }
}

const json::Value* first_string(const json::Value& element, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const json::Value* m = member(element, key);
        if (m && m->is_string()) return m;
    }
    return nullptr;
}

}  // namespace

json::Value StepwiseItem::to_json() const {
    // An empty label is left out.
    static constexpr json::RecordRules rules{json::answer_rules.floats, json::answer_rules.arrays, json::answer_rules.order,
                                             json::Nones::omitted};
    static const json::RecordTable<StepwiseItem> table(
        "StepwiseItem", rules,
        {
            json::written("label", &StepwiseItem::label, json::none_when_empty),
            json::field("prompt", &StepwiseItem::prompt),
        });
    return table.write(*this);
}

std::string normalize_spaces(std::string_view text) {
    std::string out;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out.push_back(' ');
        out += word;
        word.clear();
    };
    while (!text.empty()) {
        auto decoded = utf8::decode_one(text);
        const std::size_t len = decoded ? decoded->len : 1;
        if (decoded && utf8::is_white_space(decoded->cp)) {
            flush();
        } else {
            word.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    flush();
    return out;
}

std::string short_text(std::string_view text, std::size_t n) {
    // No-break spaces become plain spaces.
    std::string spaced;
    spaced.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\xC2\xA0") == 0) {
            spaced.push_back(' ');
            ++i;
        } else {
            spaced.push_back(text[i]);
        }
    }
    // Lines without their trailing white space ("\r\n" ends a line like "\n").
    std::string joined;
    std::string_view rest = spaced;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!first) joined.push_back('\n');
        first = false;
        joined.append(utf8::trim_end(line));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    // Three line feeds become two, in one pass from the left.
    std::string squeezed;
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, 3, "\n\n\n") == 0) {
            squeezed += "\n\n";
            i += 3;
        } else {
            squeezed.push_back(joined[i++]);
        }
    }
    const std::string_view trimmed = utf8::trim(squeezed);
    const std::size_t count = utf8::char_count(trimmed);
    if (count <= n) return std::string(trimmed);
    // The last n characters: skip the first (count - n).
    const std::size_t head = utf8::cut(trimmed, count - n).size();
    return std::string(trimmed.substr(head));
}

std::vector<StepwiseItem> clamp_items(const json::Value& array, std::size_t max_items) {
    std::vector<StepwiseItem> items;
    if (!array.is_array()) return items;
    std::vector<std::string> seen;
    for (const auto& element : array) {
        if (items.size() >= max_items) break;
        std::string source;
        if (const json::Value* p = first_string(element, {"prompt", "text", "action", "content", "message"})) {
            source = p->get<std::string>();
        } else if (element.is_string()) {
            source = element.get<std::string>();
        }
        std::string prompt = normalize_spaces(source);
        if (prompt.empty() || std::find(seen.begin(), seen.end(), prompt) != seen.end()) continue;
        seen.push_back(prompt);
        const json::Value* l = first_string(element, {"label", "title", "name"});
        const std::string label_source = l ? l->get<std::string>() : std::string();
        items.push_back({short_text(normalize_spaces(label_source), kLabelChars), short_text(prompt, kPromptChars)});
    }
    return items;
}

std::vector<StepwiseItem> extract_stepwise_items(const json::Value& value, std::size_t max_items) {
    std::vector<json::Value> candidates{value};
    if (const json::Value* choices = member(value, "choices"); choices && choices->is_array() && !choices->empty()) {
        if (const json::Value* message = member(choices->front(), "message")) {
            if (const json::Value* content = member(*message, "content")) add_with_parsed(candidates, *content);
        }
    }
    for (const char* key : {"output", "response", "data", "result"}) {
        if (const json::Value* m = member(value, key)) add_with_parsed(candidates, *m);
    }
    for (const auto& candidate : candidates) {
        const json::Value* array = nullptr;
        if (candidate.is_array()) {
            array = &candidate;
        } else {
            for (const char* key : {"items", "suggestions", "next_steps", "nextSteps", "actions", "prompts"}) {
                const json::Value* m = member(candidate, key);
                if (m && m->is_array()) {
                    array = m;
                    break;
                }
            }
        }
        if (array == nullptr) continue;
        auto items = clamp_items(*array, max_items);
        if (!items.empty()) return items;
    }
    return {};
}

std::string stepwise_api_key(const settings::BackendSettings& s) {
    std::string key(utf8::trim(s.codex_app_stepwise_api_key));
    if (!key.empty()) return key;
    const std::string_view name = utf8::trim(s.codex_app_stepwise_api_key_env);
    if (!looks_like_env_name(name)) return {};
    auto value = platform::env::get(name);
    if (!value || !utf8::is_valid(*value)) return {};
    return std::string(utf8::trim(*value));
}

json::Value build_messages(const StepwiseRequest& request, const settings::BackendSettings& s) {
    const std::uint64_t budget = s.codex_app_stepwise_max_input_chars;
    const std::string user_text = short_text(request.last_user_message, budget * 35 / 100);
    const std::string assistant_text = short_text(request.last_assistant_message, budget * 60 / 100);
    const std::string& language_input = utf8::is_blank(user_text) ? assistant_text : user_text;
    const unsigned max_items = s.codex_app_stepwise_max_items;

    std::string system;
    system += "You generate concise Codex Stepwise actions.\n";
    system += "Return strict JSON only, no markdown.\n";
    system += R"(Schema: {"items":[{"prompt":"...","label":"optional short label"}]})" "\n";
    system += "Generate 1 to " + std::to_string(max_items) + " items when the assistant result is non-empty.\n";
    system += "Every prompt must be directly sendable by the user.\n";
    system += "Use the latest user intent and assistant result. Avoid generic filler.\n";
    system += "Language policy: write Stepwise prompts in the dominant natural language of languageInput.\n";
    system += "Ignore technical terms, file names, commands, APIs, and product names when detecting language; "
              "keep them in their original language when natural.\n";
    system += R"(Return {"items":[]} only when both the user intent and assistant result are empty or unusable.)";

    json::Value user = json::Value::object();
    user["lastUserMessage"] = user_text;
    user["lastAssistantMessage"] = assistant_text;
    user["languageInput"] = language_input;
    user["threadTitle"] = short_text(request.thread_title, 240);
    user["pageUrl"] = short_text(request.page_url, 240);
    user["maxItems"] = max_items;

    json::Value messages = json::Value::array();
    json::Value sys = json::Value::object();
    sys["role"] = "system";
    sys["content"] = std::move(system);
    messages.push_back(std::move(sys));
    json::Value usr = json::Value::object();
    usr["role"] = "user";
    usr["content"] = json::write_compact(user);
    messages.push_back(std::move(usr));
    return messages;
}

Result<json::Value> generate(const StepwiseRequest& request, const settings::BackendSettings& s) {
    if (!s.codex_app_stepwise_enabled) return result("ok", {}, {}, true);
    const std::string base = base_url_of(s);
    const std::string key = stepwise_api_key(s);
    const std::string model(utf8::trim(s.codex_app_stepwise_model));
    if (s.codex_app_stepwise_max_items == 0) return result("ok");
    if (base.empty() || model.empty()) return result("failed", {}, "Stepwise Base URL or Model is not configured");
    if (key.empty()) return result("failed", {}, "Stepwise API Key is not configured");

    auto client = http_client::proxied_client("");
    if (!client) return tessalo::fail(client.error().message());
    const std::string authorization = "Bearer " + key;
    if (!usable_in_header(authorization)) return tessalo::fail("failed to build Stepwise authorization header");

    json::Value body = json::Value::object();
    body["model"] = model;
    body["messages"] = build_messages(request, s);
    body["temperature"] = 0.2;
    body["max_tokens"] = s.codex_app_stepwise_max_output_tokens;
    json::Value format = json::Value::object();
    format["type"] = "json_object";
    body["response_format"] = std::move(format);

    http_client::Request req = http_client::Request::post(base + "/chat/completions", json::write_compact(body),
                                                          "application/json");
    req.header("Authorization", authorization);
    req.with_timeout(std::chrono::milliseconds(s.codex_app_stepwise_timeout_ms));
    req.max_body_bytes = kMaxBodyBytes;
    // A head that arrived in time decides the answer even when its body does not arrive whole.
    std::optional<long> head_status;
    req.on_response = [&head_status](const http_client::Response& head) {
        head_status = head.status;
        return true;
    };
    long status = 0;
    std::string text;
    auto response = client->send(req);
    if (response) {
        status = response->status;
        text = utf8::lossy(response->body);
    } else if (head_status) {
        status = *head_status;
    } else {
        return tessalo::fail("failed to request Stepwise API");
    }

    if (status < 200 || status > 299) {
        return result("failed", {},
                      "Stepwise upstream " + std::to_string(status) + ": " + std::string(utf8::cut(text, kUpstreamExcerptChars)));
    }
    auto parsed = json::parse_strict(text);
    if (!parsed) return tessalo::fail("failed to parse Stepwise API response");
    return result("ok", extract_stepwise_items(*parsed, s.codex_app_stepwise_max_items));
}

Result<json::Value> test_connection(const settings::BackendSettings& s) {
    return generate({"测试 Stepwise 配置。", "Stepwise 应返回 0 到 6 条可直接发送的后续建议。", "Tessalo Stepwise test", ""}, s);
}

StepwiseTestOutcome test_stepwise_settings(const settings::BackendSettings& s) {
    const std::string warning = sends_key_in_clear(base_url_of(s)) && s.codex_app_stepwise_enabled
                                    ? std::string(kPlainHttpWarning)
                                    : std::string();
    auto answer = [&](bool ok, std::string message, std::uint64_t count, std::string error) {
        message += warning;
        return StepwiseTestOutcome{ok, std::move(message), count, std::move(error)};
    };
    auto outcome = test_connection(s);
    if (!outcome) return answer(false, "Stepwise 测试失败：" + outcome.error().message(), 0, outcome.error().message());
    const json::Value* error = member(*outcome, "error");
    const std::string error_text = error && error->is_string() ? error->get<std::string>() : std::string();
    const json::Value* items = member(*outcome, "items");
    const std::uint64_t count = items && items->is_array() ? items->size() : 0;
    if (!error_text.empty()) return answer(false, "Stepwise 测试失败：" + error_text, count, error_text);
    return answer(true, "Stepwise 连接正常，测试返回 " + std::to_string(count) + " 条建议。", count, {});
}

}  // namespace stepwise
