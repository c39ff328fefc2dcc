// The manager executable in its "--image-skill" mode, against an HTTPS stand-in of the
// image API and of a download host, and the installed skill's script run with /bin/sh.

#include <gtest/gtest.h>

#include "tessalo/base/base64.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "support/image_skill_fixture.hpp"
#include "support/invoke.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kManager = TESSALO_BINARY_DIR "/bin/PelloryAssistantManager";
const std::string kStop =
    R"({"state":"stopped","complete":false,"recovery_directory":null,"message":"操作已停止，请核对账号连接与已保存结果；结果不明时先核对消费记录，不要自动重新生成。"})";
constexpr const char* kGenerations = "/api/v1/images/generations";
constexpr const char* kCapability = "/api/v1/assistant/image-capability";

struct Ran {
    int exit_code = -1;
    std::string out;
    std::string err;
    [[nodiscard]] json::Value object() const {
        auto parsed = json::parse_strict(out);
        EXPECT_TRUE(parsed) << out;
        return parsed ? *parsed : json::Value();
    }
};

Ran run(const fs::path& program, const std::vector<std::string>& args) {
    platform::process::Options options;
    options.deadline = std::chrono::seconds(60);
    auto r = platform::process::run(program, args, options);
    EXPECT_TRUE(r) << (r ? "" : r.error().full());
    if (!r) return {};
    return {r->exit_code, r->out, r->err};
}

Ran image_skill(std::vector<std::string> args) {
    args.insert(args.begin(), "--image-skill");
    return run(kManager, args);
}

std::string b64(const std::string& bytes) { return tessalo::base64::encode(bytes); }

// A signed-in account connected to an HTTPS stand-in of the service, with the dev hooks
// that let the manager's curl reach it.
struct Service {
    testsupport::TempHome home;
    testsupport::ServiceStandIn standin{{.tls = true}};
    testsupport::StoredConnection stored;
    std::vector<std::string> vars;

    Service() {
        set("TESSALO_DEV_SERVICE_BASE", standin.origin());
        set("TESSALO_DEV_CA_FILE", standin.ca_file().string());
        set("TESSALO_DEV_CONNECT_TO", "localhost:443:127.0.0.1:" + std::to_string(standin.port()));
        stored = testsupport::store_connection(standin.origin() + "/api/v1/");
        json::Value capability = json::Value::object();
        capability["models"] = json::Value::array({"gpt-image-2.5-flare", "gpt-image-2.5-sunburst"});
        capability["format"] = "png";
        capability["installation_id"] = stored.installation_id;
        capability["download_hosts"] = json::Value::array({"localhost"});
        standin.reply(kCapability, json::write_compact(capability));
        standin.reply("/img.png", testsupport::Reply{200, testsupport::make_png(32, 16), "image/png"});
        // The first image of every answer is a download, the others come as base64.
        standin.handle(kGenerations, [](const testsupport::Request& request) {
            const auto n = json::parse_strict(request.body).value()["n"].get<std::uint64_t>();
            json::Value data = json::Value::array();
            for (std::uint64_t i = 0; i < n; ++i) {
                if (i == 0) data.push_back({{"url", "https://localhost/img.png"}});
                else data.push_back({{"b64_json", b64(testsupport::make_png(32, 16))}});
            }
            return testsupport::Reply{200, json::write_compact(json::Value{{"data", data}})};
        });
    }
    ~Service() {
        for (const auto& v : vars) platform::env::remove(v);
    }
    void set(const std::string& name, const std::string& value) {
        platform::env::set(name, value);
        vars.push_back(name);
    }
    fs::path prompt(const std::string& text = "a lighthouse at dusk") {
        testsupport::write_file(home.home() / "prompt.txt", text);
        return home.home() / "prompt.txt";
    }
};

}  // namespace

TEST(ImageSkillCli, OptionErrorsPrintOneStopLineAndNothingElse) {
    testsupport::TempHome home;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--install", "--install"},
        {"--install", "--check"},
        {"--check", "--authorized"},
        {"--local-only"},
        {"--resume", "/r", "--output-directory", "/o"},
        {"--prompt-file", "/p"},
        {"--count", "0"},
        {"--count"},
        {"--unknown", "x"},
        {"--size", std::string(101, 'a')},
    };
    for (const auto& args : cases) {
        auto r = image_skill(args);
        EXPECT_EQ(r.out, kStop + "\n") << args.size();
        EXPECT_EQ(r.err, "") << "nothing on standard error";
        EXPECT_EQ(r.exit_code, 1);
    }
    auto local = image_skill({"--check", "--local-only"});
    EXPECT_EQ(local.out, "{\"state\":\"local_ready\"}\n");
    EXPECT_EQ(local.exit_code, 0);
}

TEST(ImageSkillCli, CheckAnswersTheCapability) {
    Service s;
    for (const auto& args : {std::vector<std::string>{"--check"},
                             std::vector<std::string>{"--check", "--output-directory", (s.home.home() / "o").string()}}) {
        auto r = image_skill(args);
        EXPECT_EQ(r.out, "{\"state\":\"ready\",\"models\":[\"gpt-image-2.5-flare\",\"gpt-image-2.5-sunburst\"],"
                         "\"format\":\"png\"}\n")
            << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, 0);
    }
    auto requests = s.standin.requests_to(kCapability);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + s.stored.api_key);
    EXPECT_FALSE(fs::exists(s.home.home() / "o")) << "the folder next to a check is not used";
}

TEST(ImageSkillCli, GeneratesInBatchesAndSavesEveryImage) {
    Service s;
    const fs::path out = s.home.home() / "project" / "images";
    auto r = image_skill({"--prompt-file", s.prompt().string(), "--output-directory", out.string(), "--count", "5",
                          "--batch-size", "2", "--size", "32x16", "--authorized"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.err, "");
    const json::Value summary = r.object();
    EXPECT_EQ(summary["state"], "saved");
    EXPECT_EQ(summary["complete"], true);
    EXPECT_EQ(summary["saved_count"], 5);
    EXPECT_EQ(summary["images"][0]["dimensions_match"], true);
    EXPECT_EQ(s.standin.requests_to(kGenerations).size(), 3u);
    EXPECT_EQ(s.standin.requests_to("/img.png").size(), 3u) << "one download per answer";
    for (const auto& req : s.standin.requests_to("/img.png"))
        EXPECT_FALSE(req.header("authorization")) << "downloads never carry the key";
    int pngs = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.path().extension() == ".png") ++pngs;
    EXPECT_EQ(pngs, 5);
    const fs::path folder = summary["recovery_directory"].get<std::string>();
    EXPECT_EQ(folder.parent_path(), out);
    EXPECT_TRUE(folder.filename().string().starts_with("image-"));
}

TEST(ImageSkillCli, AFailedFirstRequestIsUnknownAndAResumeSendsNoGeneration) {
    Service s;
    s.standin.handle(kGenerations, [](const testsupport::Request&) { return testsupport::Reply{500, R"({"error":"x"})"}; });
    const fs::path out = s.home.home() / "images";
    auto r = image_skill({"--prompt-file", s.prompt().string(), "--output-directory", out.string(), "--count", "2",
                          "--authorized"});
    EXPECT_EQ(r.exit_code, 1);
    const json::Value summary = r.object();
    EXPECT_EQ(summary["state"], "result_unknown");
    EXPECT_EQ(summary["failed_requests"], json::Value::array({"request-000001"}));
    EXPECT_EQ(s.standin.requests_to(kGenerations).size(), 1u);

    auto resumed = image_skill({"--resume", summary["recovery_directory"].get<std::string>()});
    EXPECT_EQ(resumed.exit_code, 1);
    EXPECT_EQ(resumed.err, "");
    EXPECT_EQ(resumed.object()["state"], "result_unknown");
    EXPECT_EQ(s.standin.requests_to(kGenerations).size(), 1u) << "a resume never sends a generation request";
}

TEST(ImageSkillCli, InstallFromABundleThenRunTheSkillsScript) {
    Service s;
    testsupport::TempDir apps{"tessalo-apps-"};
    const fs::path exe = testsupport::make_manager_bundle(apps.path(), kManager);
    auto installed = run(exe, {"--image-skill", "--install"});
    EXPECT_EQ(installed.out,
              "{\"installed\":true,\"ready\":true,\"supported\":true,\"message\":\"生图技能已安装；首次运行核对当前服务规格\"}\n")
        << installed.err;
    EXPECT_EQ(installed.exit_code, 0);
    const fs::path skill = s.home.codex_home() / "skills" / "pellory-image";
    const fs::path data = fs::path(TESSALO_SOURCE_DIR) / "libs/tessalo/core/image_skill/data";
    EXPECT_EQ(testsupport::read_file(skill / "SKILL.md"), testsupport::read_file(data / "SKILL.md"));
    EXPECT_EQ(testsupport::read_file(skill / "agents/openai.yaml"), testsupport::read_file(data / "openai.yaml"));
    EXPECT_EQ(testsupport::read_file(skill / "scripts/generate_image.sh"), testsupport::read_file(data / "generate_image.sh"));

    // This machine has no codesign: the integrity step is skipped and logged once.
    const std::string log = testsupport::read_file(s.home.state_dir() / "tessalo.log");
    std::size_t skipped = 0;
    for (std::size_t at = 0; (at = log.find("image_skill.integrity_check_skipped", at)) != std::string::npos; ++at) ++skipped;
    EXPECT_EQ(skipped, 1u) << log;

    // The bridge reads the same state back.
    auto status = testsupport::run_invoke({"image_skill_status", "{}"}, s.home.home());
    EXPECT_EQ(status.answer(),
              "{\"installed\":true,\"ready\":true,\"supported\":true,\"message\":\"生图技能已安装；首次运行核对当前服务规格\"}");
    auto refused = testsupport::run_invoke({"install_image_skill", "{}"}, s.home.home());
    EXPECT_EQ(refused.exit_code, 2) << "tessalo-invoke is no manager bundle";
    EXPECT_EQ(refused.err, "生图技能安装或组件检查未完成，请检查现有技能和系统组件\n");

    auto checked = run("/bin/sh", {(skill / "scripts/generate_image.sh").string(), "--check"});
    EXPECT_EQ(checked.out,
              "{\"state\":\"ready\",\"models\":[\"gpt-image-2.5-flare\",\"gpt-image-2.5-sunburst\"],\"format\":\"png\"}\n")
        << checked.err;
    EXPECT_EQ(checked.exit_code, 0);

    // A skill whose recorded manager is gone tells the agent to reinstall it.
    fs::remove(exe);
    auto orphaned = run("/bin/sh", {(skill / "scripts/generate_image.sh").string(), "--check"});
    EXPECT_EQ(orphaned.exit_code, 1);
    EXPECT_EQ(orphaned.err, "请在 Pellory 助手中重新安装生图技能。\n");
}
