#include "tessalo/core/model_suffix/model_suffix.hpp"

#include <gtest/gtest.h>

using namespace model_suffix;

TEST(ModelSuffix, Grammar) {
    struct Case {
        const char* piece;
        const char* name;
        std::optional<std::uint64_t> window;
    } cases[] = {
        {"gpt-x[272k]", "gpt-x", 272000},
        {"gpt-x [ 1m ]", "gpt-x", 1000000},
        {"gpt-x[128000]", "gpt-x", 128000},
        {"gpt-x[+8k]", "gpt-x", 8000},
        {"gpt-x[0]", "gpt-x[0]", std::nullopt},
        {"gpt-x[]", "gpt-x[]", std::nullopt},
        {"gpt-x[1.5k]", "gpt-x[1.5k]", std::nullopt},
        {"gpt-x[-1]", "gpt-x[-1]", std::nullopt},
        {"gpt-x[k]", "gpt-x[k]", std::nullopt},
        {"gpt-x[+]", "gpt-x[+]", std::nullopt},
        {"[272k]", "[272k]", std::nullopt},
        {"a[1][2]", "a[1]", 2},
        {"a[2]b", "a[2]b", std::nullopt},
        {"  spaced  ", "spaced", std::nullopt},
        {"a[99999999999999999999]", "a[99999999999999999999]", std::nullopt},
        {"a[99999999999999999m]", "a[99999999999999999m]", std::nullopt},
        {"a[18446744073709551615]", "a", 18446744073709551615ULL},
    };
    for (const auto& c : cases) {
        auto [name, window] = parse_model_suffix(c.piece);
        EXPECT_EQ(name, c.name) << c.piece;
        EXPECT_EQ(window, c.window) << c.piece;
    }
}

TEST(ModelSuffix, MigrateMovesSuffixesIntoMap) {
    auto [list, map] = migrate_model_list_with_suffixes("a[8k], b\nb[16k]");
    EXPECT_EQ(list, "a\nb\nb") << "duplicates stay in the list";
    EXPECT_EQ(map, (WindowMap{{"a", "8000"}, {"b", "16000"}}));
}

TEST(ModelSuffix, CollectEntries) {
    WindowMap map{{"b", "16k"}, {"c", "bad"}};
    auto entries = collect_catalog_entries("a[8k]\r\nb,,a, c", map, " b ");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], (CatalogEntry{"b", "b", 16000})) << "the profile model comes first, once";
    EXPECT_EQ(entries[1], (CatalogEntry{"a", "a", std::nullopt})) << "the piece's own suffix is not a window source";
    EXPECT_EQ(entries[2], (CatalogEntry{"c", "c", std::nullopt})) << "an invalid map value gives no window";
    EXPECT_EQ(collect_catalog_entries("x", {}, "   ").size(), 1u) << "a blank model adds nothing";
}

TEST(ModelSuffix, CatalogTextFromTemplate) {
    std::vector<CatalogEntry> entries{{"m1", "m1", 128000}, {"m2", "m2", std::nullopt}};
    auto text = build_model_catalog_json_with_template(entries, 64000, std::nullopt);
    auto doc = json::parse_strict(text);
    ASSERT_TRUE(doc);
    const auto& models = (*doc)["models"];
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0]["context_window"], 128000);
    EXPECT_EQ(models[1]["max_context_window"], 64000) << "the default window fills entries without one";
    EXPECT_EQ(models[1]["priority"], 1001);
    EXPECT_EQ(models[0]["description"], "m1");
    EXPECT_TRUE(models[0]["upgrade"].is_null());
    EXPECT_EQ(models[0]["base_instructions"], template_catalog()["models"][0]["base_instructions"])
        << "template members pass through";
    auto keys = [](const json::Value& o) {
        std::vector<std::string> k;
        for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
        return k;
    };
    auto template_keys = keys(template_catalog()["models"][0]);
    auto out_keys = keys(models[0]);
    ASSERT_GE(out_keys.size(), template_keys.size());
    EXPECT_TRUE(std::equal(template_keys.begin(), template_keys.end(), out_keys.begin()))
        << "template members keep their position";
    EXPECT_EQ(out_keys.back(), "service_tiers") << "new members are appended";
    EXPECT_EQ(template_catalog()["models"][0]["slug"], "gpt-5.5");

    auto plain = json::parse_strict(build_model_catalog_json_with_template({{"z", "z", std::nullopt}}, std::nullopt,
                                                                           json::Value::object()));
    EXPECT_EQ(json::write_compact((*plain)["models"][0]),
              R"({"slug":"z","display_name":"z","description":"z","context_window":272000,"max_context_window":272000,"effective_context_window_percent":100,"auto_compact_token_limit":null,"priority":1000,"visibility":"list","supported_in_api":true,"additional_speed_tiers":[],"service_tiers":[],"availability_nux":null,"upgrade":null})");
}

TEST(ModelSuffix, TemplateEntryHasCodexMembersInOrder) {
    const std::vector<std::string> expected{
        "slug", "display_name", "description", "default_reasoning_level", "supported_reasoning_levels",
        "shell_type", "visibility", "supported_in_api", "priority", "additional_speed_tiers", "availability_nux",
        "upgrade", "base_instructions", "model_messages", "supports_reasoning_summaries",
        "default_reasoning_summary", "support_verbosity", "default_verbosity", "apply_patch_tool_type",
        "web_search_tool_type", "truncation_policy", "supports_parallel_tool_calls",
        "supports_image_detail_original", "context_window", "max_context_window",
        "effective_context_window_percent", "experimental_supported_tools", "input_modalities",
        "supports_search_tool"};
    std::vector<std::string> keys;
    const auto& first = template_catalog()["models"][0];
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, expected);
}
