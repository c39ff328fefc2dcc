#include "tessalo/core/model_catalog/model_catalog.hpp"

#include <unordered_set>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/utf8/utf8.hpp"
#include "tessalo/core/url/url.hpp"

namespace model_catalog {
namespace {

std::string_view cut_query_and_fragment(std::string_view text) {
    if (auto q = text.find('?'); q != std::string_view::npos) text = text.substr(0, q);
    if (auto h = text.find('#'); h != std::string_view::npos) text = text.substr(0, h);
    return text;
}

/// The first of `keys` that holds a non-blank string, trimmed.
std::optional<std::string> id_member(const json::Value& object) {
    for (const char* key : {"id", "model", "name"}) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) {
            std::string trimmed(utf8::trim(it->get_ref<const std::string&>()));
            if (!trimmed.empty()) return trimmed;
        }
    }
    return std::nullopt;
}

void set_member(json::Value& object, const char* key, json::Value value) {
    object[key] = std::move(value);  // ordered_json keeps an existing key's position
}

}  // namespace

std::string safe_url_for_status(std::string_view url_text) {
    std::string_view cut = cut_query_and_fragment(url_text);
    auto parsed = url::parse(cut);
    if (!parsed) return std::string(cut);
    std::string out = tessalo::cat(parsed->scheme, "://", parsed->host.value_or(""));
    if (parsed->port) out += tessalo::cat(':', static_cast<int>(*parsed->port));
    out += parsed->path.empty() ? "/" : parsed->path;
    return out;
}

bool has_version_suffix(std::string_view url_text) {
    auto slash = url_text.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url_text : url_text.substr(slash + 1);
    return last.size() >= 2 && last[0] == 'v' && last[1] >= '0' && last[1] <= '9';
}

std::string models_endpoint(std::string_view base_url) {
    std::string base = safe_url_for_status(utf8::trim(base_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) return {};
    if (base.ends_with("/models")) return base;
    if (has_version_suffix(base)) return base + "/models";
    return base + "/v1/models";
}

std::vector<std::string> parse_model_payload(const json::Value& payload) {
    if (payload.is_object()) {
        for (const char* key : {"data", "models", "items"}) {
            auto it = payload.find(key);
            if (it == payload.end()) continue;
            auto inner = parse_model_payload(*it);
            if (!inner.empty()) return inner;
        }
        if (auto id = id_member(payload)) return {*id};
        return {};
    }
    if (payload.is_array()) {
        std::vector<std::string> out;
        for (const auto& element : payload) {
            if (element.is_string()) {
                out.push_back(element.get<std::string>());
            } else if (element.is_object()) {
                if (auto id = id_member(element)) out.push_back(*id);
            }
        }
        return out;
    }
    return {};
}

std::vector<std::string> unique_strings(const std::vector<std::string>& models) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& model : models) {
        std::string trimmed(utf8::trim(model));
        if (trimmed.empty() || !seen.insert(trimmed).second) continue;
        out.push_back(std::move(trimmed));
    }
    return out;
}

json::Value responses_api_status(std::string_view status, std::string_view endpoint, std::string_view message) {
    json::Value out = json::Value::object();
    out["status"] = std::string(status);
    out["endpoint"] = std::string(endpoint);
    out["message"] = std::string(message);
    return out;
}

std::pair<std::vector<std::string>, json::Value> failed_source(json::Value record, std::string_view message) {
    if (!record.is_object()) record = json::Value::object();
    set_member(record, "status", "failed");
    set_member(record, "message", std::string(message));
    set_member(record, "models", 0);
    set_member(record, "responses_api", responses_api_status("unknown", "", ""));
    return {{}, std::move(record)};
}

}  // namespace model_catalog
