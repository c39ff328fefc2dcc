#include "tessalo/core/relay_config/profile_catalog.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

using namespace relay_config;
namespace fs = std::filesystem;

namespace {

settings::RelayProfile profile(std::string list, std::string windows = "", std::string context = "") {
    settings::RelayProfile p;
    p.id = "my relay/1";
    p.model_list = std::move(list);
    p.model_windows = std::move(windows);
    p.context_window = std::move(context);
    return p;
}

}  // namespace

TEST(ProfileCatalog, FileName) {
    EXPECT_EQ(profile_catalog_file("my relay/1"), "model-catalogs/my-relay-1.json");
    EXPECT_EQ(profile_catalog_file(""), "model-catalogs/.json");
    EXPECT_EQ(profile_catalog_file("中转"), "model-catalogs/--.json");
    EXPECT_EQ(sanitize_catalog_filename("a b/ü"), "a-b--");
    EXPECT_EQ(sanitize_catalog_filename("relay_01-A"), "relay_01-A");
}

TEST(ProfileCatalog, WritesCatalogOnlyWhenAWindowIsKnown) {
    testsupport::TempDir home;
    const std::string config = "model = \"a\"\n";
    auto unchanged = apply_model_catalog_to_config(home.path(), profile("a, b", "", "not a number"), config);
    ASSERT_TRUE(unchanged) << "no window: the invalid context size is never looked at";
    EXPECT_EQ(*unchanged, config);
    EXPECT_FALSE(fs::exists(home.path() / "model-catalogs"));

    EXPECT_EQ(*apply_model_catalog_to_config(home.path(), profile("a", R"({"a":128000})"), config), config)
        << "window values must be texts";

    auto written = apply_model_catalog_to_config(home.path(), profile("a[8k]\nb", "", "64000"), config);
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(*written, "model = \"a\"\nmodel_catalog_json = \"model-catalogs/my-relay-1.json\"\n");
    auto catalog = *json::parse_strict(testsupport::read_file(home.path() / "model-catalogs/my-relay-1.json"));
    EXPECT_EQ(catalog["models"][0]["context_window"], 8000);
    EXPECT_EQ(catalog["models"][1]["context_window"], 64000) << "the profile's context size fills the rest";

    const std::string elsewhere = "model_catalog_json = \"model-catalogs/other.json\"\n";
    EXPECT_EQ(*apply_model_catalog_to_config(home.path(), profile("a[8k]"), elsewhere), elsewhere)
        << "a catalog chosen elsewhere is never replaced";
    EXPECT_EQ(apply_model_catalog_to_config(home.path(), profile("a[8k]", "", "0"), config).error().message(),
              "上下文大小必须大于 0");
}

TEST(ProfileCatalog, OptionalPositiveInteger) {
    EXPECT_EQ(**parse_optional_positive_u64(" 42 ", "窗口"), 42u);
    EXPECT_FALSE(*parse_optional_positive_u64("  ", "窗口"));
    EXPECT_EQ(parse_optional_positive_u64("0", "窗口").error().message(), "窗口必须大于 0");
    EXPECT_EQ(parse_optional_positive_u64("4.2", "窗口").error().message(), "窗口必须是正整数");
    EXPECT_EQ(parse_optional_positive_u64("-1", "窗口").error().message(), "窗口必须是正整数");
    EXPECT_EQ(parse_optional_positive_u64("99999999999999999999", "窗口").error().message(), "窗口必须是正整数");
}
