#include "tessalo/core/native_catalog/native_catalog.hpp"

#include <gtest/gtest.h>

#include "support/shared_data.hpp"
#include "support/temp_home.hpp"

using namespace native_catalog;

namespace {

json::Value catalog_of(const char* text) { return *json::parse_strict(text); }

std::string error_of(const json::Value& catalog) {
    auto r = validate_catalog(catalog);
    return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(NativeCatalog, EmbeddedCatalogIsValidWithItsElevenModels) {
    ASSERT_TRUE(validate_catalog(embedded_catalog()));
    std::vector<std::string> slugs;
    for (const auto& m : embedded_catalog()["models"]) slugs.push_back(m["slug"]);
    EXPECT_EQ(slugs, (std::vector<std::string>{"gpt-6-astra", "gpt-6.1-sol", "gpt-6-sol", "gpt-6-luna", "gpt-5.6-sol",
                                               "gpt-5.6-terra", "gpt-5.6-luna", "gpt-daybreak-blue-latest",
                                               "gpt-daybreak-red-latest", "gpt-5.5", "codex-auto-review"}));
    EXPECT_EQ(source_version().to_string(), "0.159.2");
}

TEST(NativeCatalog, RealCodexCatalogPassesValidation) {
    auto text = testsupport::read_file(testsupport::test_data_dir() / "codex/models.json");
    auto doc = json::parse_strict(text);
    ASSERT_TRUE(doc) << doc.error().full();
    EXPECT_TRUE(validate_catalog(*doc));
}

TEST(NativeCatalog, ValidationRules) {
    struct Case {
        const char* catalog;
        const char* error;
    } cases[] = {
        {R"({})", "模型目录缺少 models 数组"},
        {R"({"models":{}})", "模型目录缺少 models 数组"},
        {R"([])", "模型目录缺少 models 数组"},
        {R"({"models":[]})", "模型目录为空"},
        {R"({"models":[1]})", "模型标识无效"},
        {R"({"models":[{"slug":"a ","display_name":"","context_window":1,"supported_reasoning_levels":[]}]})", "模型标识无效"},
        {R"({"models":[{"slug":"　","display_name":"","context_window":1,"supported_reasoning_levels":[]}]})", "模型标识无效"},
        {R"({"models":[{"slug":"a","display_name":"","context_window":1,"supported_reasoning_levels":[]},
                       {"slug":"a","display_name":"","context_window":1,"supported_reasoning_levels":[]}]})", "模型标识重复"},
        {R"({"models":[{"slug":"a","context_window":0,"supported_reasoning_levels":[]}]})", "模型名称缺失"},
        {R"({"models":[{"slug":"a","display_name":"","context_window":272000.0,"supported_reasoning_levels":[]}]})", "模型上下文无效"},
        {R"({"models":[{"slug":"a","display_name":"","context_window":-5,"supported_reasoning_levels":[]}]})", "模型上下文无效"},
        {R"({"models":[{"slug":"a","display_name":"","context_window":"1"}]})", "模型上下文无效"},
        {R"({"models":[{"slug":"a","display_name":"","context_window":1}]})", "模型推理配置缺失"},
        {R"({"models":[{"slug":"a","display_name":"","context_window":1,"supported_reasoning_levels":[]}],"x":1})", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(catalog_of(c.catalog)), c.error) << c.catalog;
}

TEST(NativeCatalog, FilterKeepsCatalogOrderAndDropsOtherMembers) {
    json::Value catalog = embedded_catalog();
    catalog["extra"] = true;
    auto filtered = filter_catalog(catalog, {" gpt-5.5 ", "gpt-6-astra", "unknown"});
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->size(), 1u) << "only \"models\" remains";
    ASSERT_EQ((*filtered)["models"].size(), 2u);
    EXPECT_EQ((*filtered)["models"][0]["slug"], "gpt-6-astra");
    EXPECT_EQ((*filtered)["models"][1], embedded_catalog()["models"][9]) << "entries are copied whole";
    for (auto allowed : {std::vector<std::string>{}, std::vector<std::string>{"nothing"}}) {
        auto none = filter_catalog(catalog, allowed);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().message(), "当前连接没有可用的模型，请重新连接Pellory");
    }
    EXPECT_EQ(filter_catalog(json::Value::object(), {"a"}).error().message(), "模型目录缺少 models 数组");
}

TEST(NativeCatalog, VersionParsing) {
    EXPECT_EQ(parse_version("codex-cli 0.160.0\n")->to_string(), "0.160.0");
    EXPECT_EQ(parse_version("0.160.0")->to_string(), "0.160.0");
    EXPECT_FALSE(parse_version("codex-cli  0.160.0")) << "two blanks after the name";
    EXPECT_FALSE(parse_version("codex-cli"));
    EXPECT_FALSE(parse_version("codex-cli 1.2"));
}

TEST(NativeCatalog, SelectionFromTool) {
    json::Value tool = catalog_of(R"({"models":[{"slug":"t","display_name":"T","context_window":5,"supported_reasoning_levels":[]}]})");
    struct Case {
        const char* version;
        const char* source;
        const char* canonical;
    } cases[] = {
        {"codex-cli 0.159.1", "bundled", "0.159.1"},
        {"codex-cli 0.159.2-beta.1", "bundled", "0.159.2-beta.1"},
        {"codex-cli 0.159.2", "native", "0.159.2"},
        {"0.159.2+build.7", "native", "0.159.2+build.7"},
        {"codex-cli 1.0.0", "native", "1.0.0"},
    };
    for (const auto& c : cases) {
        auto s = select_from_native(c.version, tool);
        ASSERT_TRUE(s) << c.version;
        EXPECT_EQ(s->source, c.source) << c.version;
        EXPECT_EQ(s->native_version, c.canonical);
        if (s->source == "bundled") {
            EXPECT_EQ(s->fallback_reason, "native_older");
            EXPECT_EQ(s->catalog, embedded_catalog());
        } else {
            EXPECT_FALSE(s->fallback_reason);
            EXPECT_EQ(s->catalog, tool);
        }
    }
    EXPECT_EQ(select_from_native("0.160.0", json::Value::object()).error().message(), "模型目录缺少 models 数组");
    EXPECT_EQ(select_from_native("0.100.0", json::Value::object())->fallback_reason, "native_older")
        << "an older tool's catalog is never looked at";
    auto f = fallback("cli_not_found", std::nullopt);
    EXPECT_EQ(f.source, "bundled");
    EXPECT_FALSE(f.native_version);
}

TEST(NativeCatalog, ToolLocation) {
    testsupport::TempDir dir;
    auto app = dir.path() / "Codex.app";
    auto plain = dir.path() / "codex-dir";
    auto upper = dir.path() / "Codex.APP";
    testsupport::write_file(app / "Contents/Resources/codex", "#!/bin/sh\n");
    testsupport::write_file(plain / "resources/codex", "#!/bin/sh\n");
    testsupport::write_file(upper / "resources/codex", "#!/bin/sh\n");
    EXPECT_EQ(bundled_cli_path(app), app / "Contents/Resources/codex");
    EXPECT_EQ(bundled_cli_path(plain), plain / "resources/codex");
    EXPECT_EQ(bundled_cli_path(upper), upper / "resources/codex") << "the extension is compared exactly";
    std::filesystem::create_directories(dir.path() / "Other.app/Contents/Resources/codex");
    EXPECT_FALSE(bundled_cli_path(dir.path() / "Other.app")) << "a folder in the tool's place";
    EXPECT_FALSE(bundled_cli_path(dir.path() / "missing.app"));
}
