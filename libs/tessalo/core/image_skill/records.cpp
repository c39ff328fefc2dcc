#include "tessalo/core/image_skill/records.hpp"

#include "tessalo/base/cat.hpp"
#include "tessalo/core/image_skill/files.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace image_skill::runtime {
namespace {

// The runtime's records are objects only; unknown keys are skipped, a repeated key fails
// the whole text (the strict reader), a missing or mistyped field fails the record.
constexpr json::RecordRules k_record_rules{json::Floats::as_parsed, json::ArrayForm::refused, json::ErrorOrder::members};

tessalo::Result<Part> read_part(const json::Value& value) {
    static const json::RecordReader<Part> reader("Part", k_record_rules,
                                                 {
                                                     json::required("directory", &Part::directory),
                                                     json::required("requested_count", &Part::requested_count),
                                                     json::required("received", &Part::received),
                                                     json::field("response_hash", &Part::response_hash),
                                                 });
    return reader.read(value);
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
    static const json::RecordReader<Manifest> reader(
        "Manifest", k_record_rules,
        {
            json::required("schema_version", &Manifest::schema_version),
            json::required("model", &Manifest::model),
            json::required("requested_count", &Manifest::requested_count),
            json::field("size", &Manifest::size),
            json::required("account_fingerprint", &Manifest::account_fingerprint),
            json::required("installation_id", &Manifest::installation_id),
            json::required("download_hosts", &Manifest::download_hosts),
            json::required("requests", &Manifest::requests,
                           [](const json::Value& v) { return json::read_list(v, read_part); }),
        });
    return reader.read(TESSALO_TRY(json::parse_strict(text)));
}

tessalo::Result<Metadata> parse_metadata(std::string_view text) {
    static const json::RecordReader<Metadata> reader("Metadata", k_record_rules,
                                                     {
                                                         json::required("installationId", &Metadata::installationId),
                                                         json::required("baseUrl", &Metadata::baseUrl),
                                                         json::required("accountId", &Metadata::accountId),
                                                     });
    return reader.read(TESSALO_TRY(json::parse_strict(text)));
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
