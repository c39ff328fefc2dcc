#include "image_skill/records.hpp"

#include "commands/decode.hpp"
#include "core/cat.hpp"
#include "image_skill/files.hpp"
#include "json/json.hpp"
#include "utf8/utf8.hpp"

namespace image_skill::runtime {
namespace {

template <class T>
tessalo::Result<T> decoded(commands::Decoded<T> value) {
    if (!value) return tessalo::fail(std::move(value.error()));
    return std::move(*value);
}

// The member `key` of a record object: required ones must be there; an optional one may
// be absent or null.
const json::Value* member(const json::Value& object, std::string_view key) {
    auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

tessalo::Result<const json::Value*> required(const json::Value& object, std::string_view key) {
    const json::Value* v = member(object, key);
    if (!v) return tessalo::fail(commands::missing_field(key));
    return v;
}

tessalo::Result<void> require_object(const json::Value& value, std::string_view record) {
    if (!value.is_object()) return tessalo::fail(commands::invalid_type(value, tessalo::cat("struct ", record)));
    return {};
}

tessalo::Result<std::string> string_at(const json::Value& object, std::string_view key) {
    return decoded(commands::decode_string(*TESSALO_TRY(required(object, key))));
}

tessalo::Result<std::uint64_t> u64_at(const json::Value& object, std::string_view key) {
    return decoded(commands::decode_u64(*TESSALO_TRY(required(object, key))));
}

tessalo::Result<std::optional<std::string>> optional_string_at(const json::Value& object, std::string_view key) {
    const json::Value* v = member(object, key);
    if (!v) return std::optional<std::string>();
    return decoded(commands::decode_optional_string(*v));
}

tessalo::Result<Part> parse_part(const json::Value& value) {
    TESSALO_TRY(require_object(value, "Part"));
    Part part;
    part.directory = TESSALO_TRY(string_at(value, "directory"));
    part.requested_count = TESSALO_TRY(u64_at(value, "requested_count"));
    part.received = TESSALO_TRY(decoded(commands::decode_bool(*TESSALO_TRY(required(value, "received")))));
    part.response_hash = TESSALO_TRY(optional_string_at(value, "response_hash"));
    return part;
}

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

tessalo::Result<std::string> path_text(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!utf8::is_valid(text)) return tessalo::fail(tessalo::cat("path is not valid UTF-8: ", utf8::lossy(text)));
    return text;
}

}  // namespace

std::string manifest_text(const Manifest& m) {
    json::Value v = json::Value::object();
    v["schema_version"] = m.schema_version;
    v["model"] = m.model;
    v["requested_count"] = m.requested_count;
    v["size"] = optional_text(m.size);
    v["account_fingerprint"] = m.account_fingerprint;
    v["installation_id"] = m.installation_id;
    v["download_hosts"] = json::Value::array();
    for (const auto& host : m.download_hosts) v["download_hosts"].push_back(host);
    v["requests"] = json::Value::array();
    for (const auto& part : m.requests) {
        json::Value p = json::Value::object();
        p["directory"] = part.directory;
        p["requested_count"] = part.requested_count;
        p["received"] = part.received;
        p["response_hash"] = optional_text(part.response_hash);
        v["requests"].push_back(std::move(p));
    }
    return json::write_pretty(v);
}

tessalo::Result<Manifest> parse_manifest(std::string_view text) {
    const json::Value value = TESSALO_TRY(json::parse_strict(text));
    TESSALO_TRY(require_object(value, "Manifest"));
    Manifest m;
    const std::uint64_t version = TESSALO_TRY(u64_at(value, "schema_version"));
    if (version > 255) return tessalo::fail(commands::invalid_value(value["schema_version"], "u8"));
    m.schema_version = static_cast<std::uint8_t>(version);
    m.model = TESSALO_TRY(string_at(value, "model"));
    m.requested_count = TESSALO_TRY(u64_at(value, "requested_count"));
    m.size = TESSALO_TRY(optional_string_at(value, "size"));
    m.account_fingerprint = TESSALO_TRY(string_at(value, "account_fingerprint"));
    m.installation_id = TESSALO_TRY(string_at(value, "installation_id"));
    m.download_hosts = TESSALO_TRY(decoded(commands::decode_string_list(*TESSALO_TRY(required(value, "download_hosts")))));
    const json::Value& requests = *TESSALO_TRY(required(value, "requests"));
    if (!requests.is_array()) return tessalo::fail(commands::invalid_type(requests, "a sequence"));
    for (const auto& part : requests) m.requests.push_back(TESSALO_TRY(parse_part(part)));
    return m;
}

tessalo::Result<Metadata> parse_metadata(std::string_view text) {
    const json::Value value = TESSALO_TRY(json::parse_strict(text));
    TESSALO_TRY(require_object(value, "Metadata"));
    Metadata m;
    m.installationId = TESSALO_TRY(string_at(value, "installationId"));
    m.baseUrl = TESSALO_TRY(string_at(value, "baseUrl"));
    m.accountId = TESSALO_TRY(string_at(value, "accountId"));
    return m;
}

tessalo::Result<std::string> summary_json(const Summary& s) {
    json::Writer w;
    w.begin_object();
    w.key("state").string(s.state);
    w.key("complete").boolean(s.complete);
    w.key("model").string(s.model);
    w.key("images").begin_array();
    for (const auto& image : s.images) {
        w.begin_object();
        w.key("path").string(TESSALO_TRY(path_text(image.path)));
        w.key("width").number_u(image.width);
        w.key("height").number_u(image.height);
        w.key("size").string(tessalo::cat(image.width, 'x', image.height));
        w.key("requested_size");
        if (image.requested_size) w.string(*image.requested_size);
        else w.null();
        w.key("dimensions_match");
        if (image.dimensions_match) w.boolean(*image.dimensions_match);
        else w.null();
        w.end_object();
    }
    w.end_array();
    w.key("saved_count").number_u(s.images.size());
    w.key("requested_count").number_u(s.requested_count);
    w.key("failed_requests").begin_array();
    for (const auto& name : s.failed_requests) w.string(name);
    w.end_array();
    w.key("recovery_directory").string(TESSALO_TRY(path_text(s.recovery_directory)));
    w.end_object();
    return w.take();
}

tessalo::Result<void> write_json(const std::filesystem::path& path, const Manifest& manifest) {
    return write_asset(path, manifest_text(manifest));
}

tessalo::Result<Manifest> json_file(const std::filesystem::path& path) {
    const std::string text = TESSALO_TRY(read_limited(path, k_record_limit));
    return parse_manifest(text);
}

}  // namespace image_skill::runtime
