#include "tessalo/core/launch_status/launch_status.hpp"

#include <unistd.h>

#include <cerrno>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace launch_status {
namespace {

// Reads an optional port into `out`; false when the value is not a port or null.
bool read_port(const json::Value& obj, const char* key, std::optional<std::uint16_t>& out) {
    out.reset();
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return false;
    auto v = it->get<std::uint64_t>();
    if (v > 65535) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

}  // namespace

json::Value to_json(const LaunchStatus& s) {
    json::Value v = json::Value::object();
    v["status"] = s.status;
    v["message"] = s.message;
    v["started_at_ms"] = s.started_at_ms;
    v["debug_port"] = s.debug_port ? json::Value(*s.debug_port) : json::Value(nullptr);
    v["helper_port"] = s.helper_port ? json::Value(*s.helper_port) : json::Value(nullptr);
    v["codex_app"] = s.codex_app ? json::Value(*s.codex_app) : json::Value(nullptr);
    return v;
}

std::optional<LaunchStatus> parse(std::string_view text) {
    auto doc = json::parse_strict(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto& o = *doc;
    LaunchStatus s;
    auto status = o.find("status");
    auto message = o.find("message");
    auto started = o.find("started_at_ms");
    if (status == o.end() || !status->is_string()) return std::nullopt;
    if (message == o.end() || !message->is_string()) return std::nullopt;
    if (started == o.end() || !started->is_number_integer()) return std::nullopt;
    if (!started->is_number_unsigned() && started->get<std::int64_t>() < 0) return std::nullopt;
    s.status = status->get<std::string>();
    s.message = message->get<std::string>();
    s.started_at_ms = started->get<std::uint64_t>();
    if (!read_port(o, "debug_port", s.debug_port) || !read_port(o, "helper_port", s.helper_port)) return std::nullopt;
    if (auto app = o.find("codex_app"); app != o.end() && !app->is_null()) {
        if (!app->is_string()) return std::nullopt;
        s.codex_app = app->get<std::string>();
    }
    return s;
}

StatusStore StatusStore::default_store() { return StatusStore{paths::default_latest_status_path()}; }

tessalo::Result<std::optional<LaunchStatus>> StatusStore::load_latest() const {
    auto outer = tessalo::cat("failed to read latest status ", path);
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return std::optional<LaunchStatus>{};
    auto text = platform::fs::read_file(path);
    if (!text) return tessalo::fail(std::move(text.error()).context(std::move(outer)));
    if (!utf8::is_valid(*text)) return tessalo::fail(tessalo::Error("stream did not contain valid UTF-8").context(outer));
    return parse(*text);
}

}  // namespace launch_status
