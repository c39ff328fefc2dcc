#include <exception>
#include <string>

#include "core/cat.hpp"
#include "toml_edit/toml_edit.hpp"
#include "toml_edit/tomlpp.hpp"

namespace toml_edit {

namespace {
std::string_view skip_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}
}  // namespace

Result<void> validate(std::string_view text) {
    text = skip_bom(text);
    try {
        // The parsed table is dropped: our own document is the model; toml++ only decides.
        auto table = toml::parse(text);
        (void)table;
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        return tessalo::fail(tessalo::cat(std::string(e.description()), " (line ", static_cast<long long>(where.line),
                                          ", column ", static_cast<long long>(where.column), ")"));
    } catch (const std::exception& e) {
        return tessalo::fail(tessalo::cat("TOML parser failed: ", e.what()));
    } catch (...) {
        return tessalo::fail("TOML parser failed");
    }
    return {};
}

}  // namespace toml_edit
