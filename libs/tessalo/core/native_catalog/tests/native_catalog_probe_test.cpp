#include <gtest/gtest.h>

#include "tessalo/core/native_catalog/probe.hpp"
#include "support/fake_codex.hpp"
#include "support/shared_data.hpp"
#include "support/temp_home.hpp"

using namespace native_catalog;
using testsupport::FakeCodexCli;

namespace {

struct ProbeFixture : ::testing::Test {
    testsupport::TempDir dir;
    std::filesystem::path cache = dir.path() / "state/native-model-catalogs";
    ProbeLimits quick{std::chrono::milliseconds(1500), std::chrono::milliseconds(4000)};

    std::filesystem::path app(const FakeCodexCli& cli) { return testsupport::make_fake_codex_app(dir.path(), cli); }
    std::filesystem::path cache_file(const std::filesystem::path& app) {
        return cache / (*binary_hash(testsupport::fake_codex_tool(app)) + ".json");
    }
};

}  // namespace

TEST_F(ProbeFixture, ValidToolCatalogIsCachedAndReusedWithoutRunningTheTool) {
    auto codex = app({.version_output = "codex-cli 0.160.0"});
    auto first = select_for_app(codex, cache, quick);
    EXPECT_EQ(first.source, "native");
    EXPECT_EQ(first.native_version, "0.160.0") << "the line break of the version output is not kept";
    EXPECT_FALSE(first.fallback_reason);
    EXPECT_EQ(first.catalog["models"].size(), 9u) << "the tool's own catalog, unfiltered";
    EXPECT_EQ(testsupport::fake_codex_runs(codex), 2);

    auto stored = testsupport::read_file(cache_file(codex));
    EXPECT_TRUE(stored.starts_with(R"({"version":"0.160.0","catalog":{"models":[)")) << "compact record, version first";
    EXPECT_EQ(stored.find('\n'), std::string::npos);

    auto second = select_for_app(codex, cache, quick);
    EXPECT_EQ(testsupport::fake_codex_runs(codex), 2) << "a cache hit runs no process";
    EXPECT_EQ(second.source, "native");
    EXPECT_EQ(second.catalog, first.catalog);
}

TEST_F(ProbeFixture, OlderToolGivesEmbeddedCatalogWithoutAskingForItsCatalog) {
    auto codex = app({.version_output = "codex-cli 0.159.1"});
    auto s = select_for_app(codex, cache, quick);
    EXPECT_EQ(s.source, "bundled");
    EXPECT_EQ(s.fallback_reason, "native_older");
    EXPECT_EQ(s.native_version, "0.159.1");
    EXPECT_EQ(s.catalog, embedded_catalog());
    EXPECT_EQ(testsupport::fake_codex_runs(codex), 1) << "only --version ran";
    EXPECT_FALSE(std::filesystem::exists(cache)) << "nothing is cached for an older tool";
}

TEST_F(ProbeFixture, MissingToolFallsBackAtOnce) {
    auto s = select_for_app(dir.path() / "Codex.app", cache, quick);
    EXPECT_EQ(s.source, "bundled");
    EXPECT_EQ(s.fallback_reason, "cli_not_found");
    EXPECT_FALSE(s.native_version);
}

TEST_F(ProbeFixture, FailingToolsGiveProbeFailedAndNoCache) {
    struct Case {
        const char* name;
        FakeCodexCli cli;
    } cases[] = {
        {"exit 1 after a valid catalog", {.catalog_exit = 1}},
        {"more than 8 MiB", {.catalog_filler_bytes = MAX_CATALOG_BYTES + 1}},
        {"not JSON", {.catalog = std::string("models: none")}},
        {"invalid catalog", {.catalog = std::string(R"({"models":[]})")}},
        {"unparsable version", {.version_output = "codex-cli dev"}},
        {"tool replaced during the probe", {.changes_itself = true}},
    };
    for (const auto& c : cases) {
        testsupport::TempDir own;
        auto codex = testsupport::make_fake_codex_app(own.path(), c.cli);
        auto own_cache = own.path() / "cache";
        auto s = select_for_app(codex, own_cache, quick);
        EXPECT_EQ(s.source, "bundled") << c.name;
        EXPECT_EQ(s.fallback_reason, "native_probe_failed") << c.name;
        EXPECT_FALSE(s.native_version) << c.name;
        EXPECT_FALSE(std::filesystem::exists(own_cache)) << c.name << ": a failed probe caches nothing";
    }
}

TEST_F(ProbeFixture, SleepingToolIsKilledWithinTheLimit) {
    auto codex = app({.catalog_sleep_seconds = 30});
    auto started = std::chrono::steady_clock::now();
    auto s = select_for_app(codex, cache, {std::chrono::milliseconds(400), std::chrono::milliseconds(3000)});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(s.fallback_reason, "native_probe_failed");
    EXPECT_LT(took, std::chrono::seconds(3)) << "the run limit ends the probe, not the tool";
    auto run = run_probe(testsupport::fake_codex_tool(codex), {"debug", "models", "--bundled"},
                         std::chrono::milliseconds(300));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message(), "模型探测超时");
}

TEST_F(ProbeFixture, OutputCapIsInclusive) {
    auto codex = app({.catalog_filler_bytes = MAX_CATALOG_BYTES});
    auto run = run_probe(testsupport::fake_codex_tool(codex), {"debug", "models", "--bundled"}, std::chrono::seconds(10));
    ASSERT_TRUE(run) << run.error().full();
    EXPECT_EQ(run->size(), MAX_CATALOG_BYTES);
    testsupport::TempDir other;
    auto big = testsupport::make_fake_codex_app(other.path(), {.catalog_filler_bytes = MAX_CATALOG_BYTES + 1});
    auto over = run_probe(testsupport::fake_codex_tool(big), {"debug", "models", "--bundled"}, std::chrono::seconds(10));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(), "模型目录超过大小限制");
    EXPECT_EQ(run_probe(testsupport::fake_codex_tool(big), {"nonsense"}).error().message(), "模型探测命令失败");
}

TEST_F(ProbeFixture, CacheEntriesAreJudgedByTheirContent) {
    auto codex = app({});
    auto file = cache_file(codex);
    const std::string catalog = R"({"models":[{"slug":"c","display_name":"C","context_window":1,"supported_reasoning_levels":[]}]})";

    testsupport::write_file(file, R"({"version":"0.158.0","catalog":)" + catalog + "}");
    auto older = select_for_app(codex, cache, quick);
    EXPECT_EQ(older.fallback_reason, "native_older");
    EXPECT_EQ(older.native_version, "0.158.0");
    EXPECT_EQ(testsupport::fake_codex_runs(codex), 0) << "a cached older version runs nothing";

    testsupport::write_file(file, R"(["0.170.0",)" + catalog + "]  \n");
    EXPECT_EQ(select_for_app(codex, cache, quick).catalog["models"][0]["slug"], "c") << "the pair form is read";

    testsupport::write_file(file, R"({"version":"0.170.0","catalog":{"models":[)");
    auto fresh = select_for_app(codex, cache, quick);
    EXPECT_EQ(fresh.source, "native");
    EXPECT_EQ(testsupport::fake_codex_runs(codex), 2) << "a truncated cache file makes the tool run";
    EXPECT_TRUE(json::parse_strict(testsupport::read_file(file))) << "and is replaced by a whole one";

    std::string padded = R"({"version":"0.170.0","catalog":)" + catalog + "}";
    padded.append(MAX_CATALOG_BYTES + 1 - padded.size(), ' ');
    testsupport::write_file(file, padded);
    (void)select_for_app(codex, cache, quick);
    EXPECT_EQ(testsupport::fake_codex_runs(codex), 4) << "a cache file over 8 MiB is ignored";

    std::string at_cap = R"({"version":"0.170.0","catalog":)" + catalog + "}";
    at_cap.append(MAX_CATALOG_BYTES - at_cap.size(), ' ');
    testsupport::write_file(file, at_cap);
    EXPECT_EQ(select_for_app(codex, cache, quick).catalog["models"][0]["slug"], "c") << "exactly 8 MiB is read";
    EXPECT_EQ(testsupport::fake_codex_runs(codex), 4);
}

TEST(NativeCatalogHash, Sha256Hex) {
    testsupport::TempDir dir;
    testsupport::write_file(dir.path() / "f", "abc");
    EXPECT_EQ(*binary_hash(dir.path() / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(binary_hash(dir.path() / "missing"));
}
