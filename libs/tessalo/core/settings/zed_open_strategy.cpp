#include "tessalo/core/settings/zed_open_strategy.hpp"

#include <array>

#include "tessalo/core/json/record_reader.hpp"

namespace settings {
namespace {
constexpr std::array<std::string_view, 4> k_names{"addToFocusedWorkspace", "reuseWindow", "newWindow", "default"};
}

std::string_view to_string(ZedOpenStrategy value) { return k_names[static_cast<std::size_t>(value)]; }

tessalo::Result<ZedOpenStrategy> read_zed_open_strategy(const json::Value& value) {
    // A unit variant may also come as a one-member object whose value is null.
    if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        auto index = json::read_variant(json::Value(value.begin().key()), k_names, json::Floats::as_written);
        if (!index) return std::unexpected(index.error());
        return static_cast<ZedOpenStrategy>(*index);
    }
    auto index = json::read_variant(value, k_names, json::Floats::as_written);
    if (!index) return std::unexpected(index.error());
    return static_cast<ZedOpenStrategy>(*index);
}

}  // namespace settings
