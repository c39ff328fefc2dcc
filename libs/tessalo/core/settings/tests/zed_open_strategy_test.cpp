// The stored names of the Zed open strategy (the `zedRemoteOpenStrategy` setting).

#include <gtest/gtest.h>

#include "tessalo/core/settings/zed_open_strategy.hpp"

TEST(ZedOpenStrategy, ReadsNamesAndUnitObjects) {
    const struct {
        json::Value value;
        std::string read;
    } cases[] = {
        {"addToFocusedWorkspace", "addToFocusedWorkspace"},
        {"reuseWindow", "reuseWindow"},
        {"newWindow", "newWindow"},
        {"default", "default"},
        {{{"newWindow", nullptr}}, "newWindow"},
        {"NewWindow", "unknown variant `NewWindow`, expected one of `addToFocusedWorkspace`, `reuseWindow`, `newWindow` or `default`"},
        {" default", "unknown variant ` default`, expected one of `addToFocusedWorkspace`, `reuseWindow`, `newWindow` or `default`"},
        {{{"newWindow", 1}}, "invalid type: map, expected a string naming a variant"},
        {{{"newWindow", nullptr}, {"default", nullptr}}, "invalid type: map, expected a string naming a variant"},
        {nullptr, "invalid type: null, expected a string naming a variant"},
    };
    for (const auto& c : cases) {
        auto r = settings::read_zed_open_strategy(c.value);
        EXPECT_EQ(r ? std::string(settings::to_string(*r)) : r.error().message(), c.read) << c.value.dump();
    }
}
