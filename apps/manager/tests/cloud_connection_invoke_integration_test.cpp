// The cloud connection commands through tessalo-invoke, against the service stand-in.

#include <gtest/gtest.h>

#include "tessalo/core/json/json.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

struct Invoked {
    int exit_code = -1;
    json::Value answer;
    std::string err;
};

Invoked invoke(const fs::path& home, const std::string& origin, const std::string& name, const std::string& args) {
    std::vector<std::string> env;
    for (const auto& entry : platform::env::snapshot()) {
        if (entry.starts_with("HOME=") || entry.starts_with("CODEX_HOME=") || entry.starts_with("TESSALO_DEV_"))
            continue;
        env.push_back(entry);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("TESSALO_DEV_SERVICE_BASE=" + origin);
    platform::process::Options options;
    options.environment = env;
    options.deadline = std::chrono::seconds(30);
    auto run = platform::process::run(TESSALO_BINARY_DIR "/bin/tessalo-invoke", {name, args}, options);
    EXPECT_TRUE(run) << (run ? "" : run.error().full());
    Invoked out;
    if (!run) return out;
    out.exit_code = run->exit_code;
    out.err = run->err;
    if (out.exit_code != 0) return out;  // a bridge rejection: its text is on stderr
    auto parsed = json::parse_strict(run->out);
    EXPECT_TRUE(parsed) << run->out << run->err;
    if (parsed) out.answer = *parsed;
    return out;
}

}  // namespace

TEST(CloudConnectionInvoke, ProvisionThenCheckAgainstTheStandIn) {
    testsupport::TempDir home;
    testsupport::ServiceStandIn service;
    const std::string token = "access-token-invoke-01";
    service.reply("/api/v1/assistant/connection",
                  testsupport::envelope(0,
                                        {{"base_url", service.origin() + "/api/v1/"},
                                         {"api_key", "sk-pellory-invoke-000001"},
                                         {"models", {"gpt-6-astra", "gpt-5.5"}},
                                         {"channel", "free"},
                                         {"installation_id", "inst-from-service"}},
                                        "ok"));

    auto not_signed_in = invoke(home.path(), service.origin(), "check_pellory_connection", "{}");
    EXPECT_EQ(not_signed_in.answer["message"], "请先登录Pellory");

    json::Value session = {{"session", {{"accessToken", token}, {"refreshToken", "r"}, {"account", {{"id", "acct-9"}}}}}};
    auto saved = invoke(home.path(), service.origin(), "save_assistant_session", json::write_compact(session));
    ASSERT_EQ(saved.answer["status"], "ok") << saved.answer.dump();

    auto provisioned = invoke(home.path(), service.origin(), "provision_pellory_connection",
                              R"({"request":{"accessToken":")" + token + R"("}})");
    EXPECT_EQ(provisioned.exit_code, 0);
    EXPECT_EQ(provisioned.answer["status"], "ok") << provisioned.answer.dump();
    EXPECT_EQ(provisioned.answer["baseUrl"], service.origin() + "/api/v1/") << "stored and answered with its slash";
    EXPECT_EQ(provisioned.answer["installationId"], "inst-from-service");
    auto state = home.path() / ".davaz-irozuvo-rorave";
    EXPECT_TRUE(fs::exists(state / "pellory-connection.json"));
    EXPECT_FALSE(fs::is_empty(state / "credentials"));
    EXPECT_EQ(provisioned.err.find("sk-pellory-invoke"), std::string::npos) << "the key is never printed";

    auto checked = invoke(home.path(), service.origin(), "check_pellory_connection", "{}");
    EXPECT_EQ(checked.answer["message"], "Pellory已连接。");
    EXPECT_EQ(checked.answer["connected"], true);
    EXPECT_NE(checked.answer["installationId"], "inst-from-service") << "check answers the local id";

    service.reply("/api/v1/assistant/connection", testsupport::envelope(1, nullptr, "请先完成实名认证"));
    auto refused = invoke(home.path(), service.origin(), "provision_pellory_connection",
                          R"({"request":{"accessToken":")" + token + R"("}})");
    EXPECT_EQ(refused.answer["status"], "failed");
    EXPECT_EQ(refused.answer["message"], "请先完成实名认证");
    EXPECT_EQ(refused.answer["connected"], false);

    auto bad_args = invoke(home.path(), service.origin(), "provision_pellory_connection", R"({"request":{}})");
    EXPECT_EQ(bad_args.exit_code, 2) << "a request without accessToken is rejected by the bridge";
    EXPECT_NE(bad_args.err.find("missing field `accessToken`"), std::string::npos) << bad_args.err;
}
