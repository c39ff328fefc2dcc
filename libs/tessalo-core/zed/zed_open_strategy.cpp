#include "zed/zed_open_strategy.hpp"

namespace zed {

std::string_view to_string(ZedOpenStrategy value) { return k_zed_open_strategy_names[static_cast<std::size_t>(value)]; }

}  // namespace zed
