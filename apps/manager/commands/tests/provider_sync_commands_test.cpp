// The provider-sync command helpers: merging the names kept in the settings into the
// target list, and the answer of a run.

#include <gtest/gtest.h>

#include "manager/commands/provider_sync_commands.hpp"

using provider_sync::ProviderSyncTargetList;
using provider_sync::ProviderSyncTargetOption;
using provider_sync::ProviderSyncTargetSource;

namespace {

ProviderSyncTargetList discovered() {
    ProviderSyncTargetList list;
    list.current_provider = "zeta";
    list.targets.push_back({"zeta", {ProviderSyncTargetSource::config}, true, false, false});
    list.targets.push_back({"openai", {ProviderSyncTargetSource::config, ProviderSyncTargetSource::rollout}, false, false, false});
    return list;
}

}  // namespace

TEST(ProviderSyncCommands, ManualAndSavedNamesAreMergedOnce) {
    auto list = discovered();
    settings::BackendSettings s = settings::BackendSettings::defaults();
    s.provider_sync_manual_providers = {"openai", "both", "zeta"};
    s.provider_sync_saved_providers = {"both", "saved-only"};
    commands::merge_manual_provider_sync_targets(list, {"openai", "both", "zeta", "both", "saved-only"}, s);
    EXPECT_EQ(list.to_json().dump(), json::Value::parse(R"({"currentProvider":"zeta","targets":[
        {"id":"zeta","sources":["config","manual"],"isCurrentProvider":true,"isManual":true,"isSaved":false},
        {"id":"both","sources":["manual"],"isCurrentProvider":false,"isManual":true,"isSaved":true},
        {"id":"openai","sources":["config","rollout","manual"],"isCurrentProvider":false,"isManual":true,"isSaved":false},
        {"id":"saved-only","sources":["manual"],"isCurrentProvider":false,"isManual":false,"isSaved":true}]})")
                                      .dump())
        << "a repeated name merges once; the current provider stays first; a saved-only name is not manual";
}

TEST(ProviderSyncCommands, AnswerIsOkOnlyForACompletedRun) {
    auto done = provider_sync::result(provider_sync::ProviderSyncStatus::synced, "p", "Provider sync complete",
                                      std::filesystem::path("/b"), 3, 7);
    done.skipped_locked_rollout_files = {"/x"};
    const auto ok = commands::provider_sync_answer(done);
    EXPECT_EQ(ok.status, "ok");
    EXPECT_EQ(ok.message, "供应商已同步一次：3 个会话文件，7 行索引，跳过 1 个占用文件。");

    const auto refused = commands::provider_sync_answer(
        provider_sync::result(provider_sync::ProviderSyncStatus::skipped, "p", "Provider sync skipped: disk full"));
    EXPECT_EQ(refused.status, "failed");
    EXPECT_EQ(refused.message, "供应商同步失败：Provider sync skipped: disk full");
    EXPECT_EQ(refused.payload["syncStatus"], "skipped") << "the run's fields still come with the failure";
}
