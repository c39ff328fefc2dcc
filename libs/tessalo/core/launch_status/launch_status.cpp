#include "tessalo/core/launch_status/launch_status.hpp"

#include <unistd.h>

#include <cerrno>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace launch_status {
namespace {

/// Read by the installation overview, written back into its answer: the one place the
/// record's keys are spelled. Only an object is a record.
const json::RecordTable<LaunchStatus>& status_table() {
    static const json::RecordTable<LaunchStatus> table("LaunchStatus", json::object_rules,
                                                       {
                                                           json::required("status", &LaunchStatus::status),
                                                           json::required("message", &LaunchStatus::message),
                                                           json::required("started_at_ms", &LaunchStatus::started_at_ms),
                                                           json::field("debug_port", &LaunchStatus::debug_port),
                                                           json::field("helper_port", &LaunchStatus::helper_port),
                                                           json::field("codex_app", &LaunchStatus::codex_app),
                                                       });
    return table;
}

}  // namespace

json::Value to_json(const LaunchStatus& s) { return status_table().write(s); }

std::optional<LaunchStatus> parse(std::string_view text) {
    auto doc = json::parse_strict(text);
    if (!doc) return std::nullopt;
    auto status = status_table().read(*doc);
    if (!status) return std::nullopt;
    return std::move(*status);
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
