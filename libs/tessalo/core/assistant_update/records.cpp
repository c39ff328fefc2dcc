#include "tessalo/core/assistant_update/records.hpp"

#include "tessalo/core/json/record_reader.hpp"

namespace assistant_update::detail {

using tessalo::cat;

namespace {
template <class T>
Result<T> named(std::string_view key, Result<T> r) {
    if (!r) return tessalo::fail(std::move(r.error()).context(cat("field `", key, "`")));
    return r;
}
}  // namespace

Result<json::Value> parse_record(std::string_view bytes) {
    json::ReadOptions options;
    options.mark_repeated_keys = true;
    return json::parse_strict(bytes, options);
}

Result<std::string> read_string(std::string_view key, const json::Value& v) { return named(key, json::read_string(v)); }

Result<std::vector<std::string>> read_strings(std::string_view key, const json::Value& v) {
    return named(key, json::read_string_list(v));
}

Result<std::uint64_t> read_unsigned(std::string_view key, const json::Value& v, std::uint64_t max, std::string_view width) {
    return named(key, json::read_unsigned(v, max, width));
}

}  // namespace assistant_update::detail
