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
// Each table is the one place its record's keys are spelled, read and written.
const json::RecordTable<Part>& part_table() {
    static const json::RecordTable<Part> table("Part", json::object_rules,
                                               {
                                                   json::required("directory", &Part::directory),
                                                   json::required("requested_count", &Part::requested_count),
                                                   json::required("received", &Part::received),
                                                   json::field("response_hash", &Part::response_hash),
                                               });
    return table;
}

tessalo::Result<std::vector<Part>> read_parts(const json::Value& value) {
    return json::read_list(value, [](const json::Value& v) { return part_table().read(v); });
}

json::Value write_parts(const std::vector<Part>& parts) {
    json::Value out = json::Value::array();
    for (const auto& part : parts) out.push_back(part_table().write(part));
    return out;
}

const json::RecordTable<Manifest>& manifest_table() {
    static const json::RecordTable<Manifest> table(
        "Manifest", json::object_rules,
        {
            json::required("schema_version", &Manifest::schema_version),
            json::required("model", &Manifest::model),
            json::required("requested_count", &Manifest::requested_count),
            json::field("size", &Manifest::size),
            json::required("account_fingerprint", &Manifest::account_fingerprint),
            json::required("installation_id", &Manifest::installation_id),
            json::required("download_hosts", &Manifest::download_hosts),
            json::required("requests", &Manifest::requests, read_parts, write_parts),
        });
    return table;
}

tessalo::Result<std::string> path_text(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!utf8::is_valid(text)) return tessalo::fail(tessalo::cat("path is not valid UTF-8: ", utf8::lossy(text)));
    return text;
}

}  // namespace

std::string manifest_text(const Manifest& m) { return json::write_pretty(manifest_table().write(m)); }

tessalo::Result<Manifest> parse_manifest(std::string_view text) {
    return manifest_table().read(TESSALO_TRY(json::parse_strict(text)));
}

tessalo::Result<Metadata> parse_metadata(std::string_view text) {
    static const json::RecordReader<Metadata> reader("Metadata", json::object_rules,
                                                     {
                                                         json::required("installationId", &Metadata::installation_id),
                                                         json::required("baseUrl", &Metadata::base_url),
                                                         json::required("accountId", &Metadata::account_id),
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
