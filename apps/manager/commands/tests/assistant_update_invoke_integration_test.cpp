// The self-update commands through the built tessalo-invoke, in a private HOME, against a
// stand-in of the manifest and download hosts.

#include <gtest/gtest.h>

#include "tessalo/core/assistant_update/fetch.hpp"
#include "support/invoke.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"
#include "support/update_signer.hpp"

namespace fs = std::filesystem;

namespace {

struct Fixture {
    testsupport::TempDir home;
    testsupport::TempDir tools;
    testsupport::ServiceStandIn service{{.tls = true, .dns_names = {"download.pellory.com"}}};
    testsupport::UpdateSigner signer;
    std::map<std::string, std::string> env() const {
        return {{"TESSALO_DEV_SERVICE_BASE", service.origin()},
                {"TESSALO_DEV_CA_FILE", service.ca_file().string()},
                {"TESSALO_DEV_UPDATE_PUBLIC_KEY", signer.public_key_base64()},
                {"TESSALO_DEV_TOOL_DIR", tools.path().string()},
                {"TESSALO_DEV_CONNECT_TO", "download.pellory.com:443:127.0.0.1:" + std::to_string(service.port())}};
    }
    testsupport::InvokeResult invoke(const std::string& name, const std::string& args) const {
        return testsupport::run_invoke_env({name, args}, home.path(), env());
    }
};

}  // namespace

TEST(AssistantUpdateInvoke, StatusCancelSnoozeAndRequestErrors) {
    Fixture f;
    EXPECT_EQ(f.invoke("assistant_update_status", "{}").answer(),
              R"({"status":"ok","message":"当前没有进行中的更新。","updateTicket":"","operationId":"","state":"idle",)"
              R"("currentVersion":"0.1.42","targetVersion":"","releaseNotes":[],"fileSize":0,"downloadedBytes":0,)"
              R"("totalBytes":0,"percent":0,"nextAutoCheckAt":null})");
    EXPECT_EQ(f.invoke("cancel_assistant_update", R"({"request":{"operationId":"assistant-update-1"}})").answer(),
              R"({"status":"failed","message":"当前没有可取消的更新。","updateTicket":"","operationId":"","state":"",)"
              R"("currentVersion":"","targetVersion":"","releaseNotes":[],"fileSize":0,"downloadedBytes":0,)"
              R"("totalBytes":0,"percent":0,"nextAutoCheckAt":null})");

    auto snoozed = f.invoke("snooze_assistant_update", R"({"request":["0.1.43"]})");
    EXPECT_NE(snoozed.answer().find(R"("message":"稍后会再次提醒。")"), std::string::npos) << snoozed.answer();
    EXPECT_TRUE(fs::exists(f.home.path() / ".davaz-irozuvo-rorave" / "assistant-update-schedule.json"));

    auto missing = f.invoke("check_assistant_update", R"({"request":{"force":true}})");
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("invalid args `request` for command `check_assistant_update`: missing field `automatic`"),
              std::string::npos)
        << missing.err;
    auto wrong = f.invoke("start_assistant_update", R"({"request":"ticket"})");
    EXPECT_EQ(wrong.exit_code, 2);
    EXPECT_NE(wrong.err.find("struct StartAssistantUpdateRequest"), std::string::npos) << wrong.err;
}

TEST(AssistantUpdateInvoke, CheckAnswersWithTheVerifiedManifest) {
    Fixture f;
    auto manifest = testsupport::sample_manifest(4'000'000'000ull);
    f.service.reply(std::string(assistant_update::MANIFEST_PATH), testsupport::Reply{.body = f.signer.envelope(manifest)});
    auto r = f.invoke("check_assistant_update", R"({"request":{"automatic":true}})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto answer = json::parse_strict(r.answer()).value();
    EXPECT_EQ(answer["message"], "发现可用更新。");
    EXPECT_EQ(answer["releaseNotes"], json::Value::array({"修复了若干问题"}));
    EXPECT_EQ(answer["updateTicket"].get<std::string>().size(), 36u);
    auto requests = f.service.requests_to(std::string(assistant_update::MANIFEST_PATH));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("user-agent"), "PelloryAssistant/update");
}
