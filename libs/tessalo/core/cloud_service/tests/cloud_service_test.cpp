// The exchange with the cloud service through the module's own interface: provisioning,
// the channel switch and the local check, against a loopback stand-in of the service, in a
// private HOME whose .codex is the user's Codex home.

#include "tessalo/core/cloud_service/cloud_service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tessalo/core/account_lock/account_lock.hpp"
#include "tessalo/core/cloud_connection/cloud_connection.hpp"
#include "tessalo/core/connection_record/connection_record.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"
#include "tessalo/core/native_catalog/native_catalog.hpp"
#include "tessalo/platform/env.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"
#include "support/write_fault.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::envelope;
using testsupport::no_data;
using testsupport::read_file;
using testsupport::Reply;
using testsupport::write_file;

const std::string kToken = "access-token-0001";
const std::string kConnection = "/api/v1/assistant/connection";
const std::string kChannel = "/api/v1/assistant/channel";
const std::string kOldKey = "sk-pellory-old-000001";
const std::string kNewKey = "sk-pellory-new-000002";

class CloudService : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ServiceStandIn service;

    CloudService() {
        platform::env::set("TESSALO_DEV_SERVICE_BASE", service.origin());
        platform::env::remove("TESSALO_DEV_CA_FILE");
        cloud_service::detail::set_exchange_timeout(20000ms);
    }
    ~CloudService() override {
        platform::env::remove("TESSALO_DEV_SERVICE_BASE");
        cloud_service::detail::set_exchange_timeout(20000ms);
    }

    static void sign_in(const std::string& account = "acct-1", const std::string& token = kToken) {
        json::Value session = {{"accessToken", token},
                               {"refreshToken", "r"},
                               {"account", {{"id", account}, {"email", "a@example.com"}}}};
        ASSERT_TRUE(credentials::store_secret_at(credentials::session_key, json::write_compact(session)));
    }

    json::Value data(const std::string& key = kNewKey) const {
        return {{"base_url", service.origin() + "/api/v1"},
                {"api_key", key},
                {"models", {"gpt-6.1-sol", "gpt-6-astra"}},
                {"channel", "plus"},
                {"installation_id", "svc-installation-1"}};
    }

    /// Provisions with `key` as the service's answer and checks that it worked.
    void provisioned(const std::string& key) {
        service.reply(kConnection, envelope(0, data(key), "ok"));
        auto r = cloud_service::provision(kToken);
        ASSERT_TRUE(r) << r.error().full();
    }

    /// Writes the cloud connection with `key` into the user's own .codex, as a launch does.
    void launched_with(const testsupport::TempHome& user, const std::string& key) const {
        ASSERT_TRUE(cloud_connection::apply_with_catalog(user.codex_home(), user.home(), service.origin() + "/api/v1", key,
                                                         {"gpt-6-astra"}, "", native_catalog::embedded_catalog()));
        ASSERT_NE(read_file(user.codex_home() / "auth.json").find(key), std::string::npos);
    }

    static std::optional<std::string> stored_key() {
        auto key = credentials::optional_api_key();
        EXPECT_TRUE(key) << key.error().full();
        return key ? *key : std::nullopt;
    }
    static std::string record_text() {
        const auto path = connection_record::pellory_connection_path();
        return fs::is_regular_file(path) ? read_file(path) : std::string("<none>");
    }
    static std::string log_text() {
        const auto path = diagnostic_log::diagnostic_log_path();
        return fs::exists(path) ? read_file(path) : std::string();
    }
};

std::string message_of(const tessalo::Result<cloud_service::Connection>& r) {
    return r ? std::string("<ok>") : r.error().message();
}

}  // namespace

TEST_F(CloudService, ProvisionSendsTheInstallationIdAndStoresKeyAndRecord) {
    sign_in();
    service.reply(kConnection, envelope(0, data(), "ok", "a reason the client skips"));
    auto r = cloud_service::provision(kToken);
    ASSERT_TRUE(r) << r.error().full();

    const auto local_id = read_file(home.state_dir() / "assistant-installation-id");
    auto sent = service.requests_to(kConnection);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_FALSE(sent[0].header("user-agent")) << "the service exchange sends no User-Agent";
    EXPECT_EQ(sent[0].body, R"({"installation_id":")" + local_id + "\"}") << "the id created on first use is sent";

    EXPECT_TRUE(r->connected);
    EXPECT_EQ(r->base_url, service.origin() + "/api/v1");
    EXPECT_EQ(r->default_model, "gpt-6-astra") << "the preferred model wins wherever it stands in the list";
    EXPECT_EQ(r->models, (std::vector<std::string>{"gpt-6.1-sol", "gpt-6-astra"}));
    EXPECT_EQ(r->channel, "plus");
    EXPECT_EQ(r->installation_id, "svc-installation-1") << "the service's id is the connection's";

    EXPECT_EQ(stored_key(), kNewKey);
    auto record = connection_record::load_pellory_connection_metadata();
    ASSERT_TRUE(record) << record.error().full();
    EXPECT_EQ(record->account_id, "acct-1");
    EXPECT_EQ(record->base_url, r->base_url);
    EXPECT_EQ(record->default_model, r->default_model);
    EXPECT_EQ(record->models, r->models);
    EXPECT_EQ(record->channel, "plus");
    EXPECT_EQ(record->installation_id, "svc-installation-1");
    EXPECT_FALSE(fs::exists(home.codex_home())) << "provisioning writes nothing into the Codex home";
    EXPECT_EQ(log_text().find("pellory_legacy_model_list_ignored"), std::string::npos)
        << "a clean model list is no event";
}

TEST_F(CloudService, ModelListDefaultModelAndIdsFromTheAnswer) {
    sign_in();
    const std::string local_id = *connection_record::load_assistant_installation_id();
    struct Case {
        const char* what;
        json::Value models;
        json::Value channel;           // discarded: left out of the answer
        json::Value installation_id;   // discarded: left out of the answer
        std::vector<std::string> kept;
        std::string default_model;
        std::string expected_channel;
        std::string expected_id;  // empty: the local id
        const char* logged;       // the legacy-list event's detail, or null for none
    } cases[] = {
        {"blank and padded entries", {" gpt-6.1-sol ", "", "gpt-6-astra"}, "plus", "svc-1",
         {"gpt-6.1-sol", "gpt-6-astra"}, "gpt-6-astra", "plus", "svc-1", R"({"returned_count":3,"configured_count":2})"},
        {"no preferred model: the first", {"b", "a", "b"}, "pro", "svc-1", {"b", "a", "b"}, "b", "pro", "svc-1", nullptr},
        {"the preferred model compared case-sensitively", {"x", "GPT-6-ASTRA"}, "free", "svc-1",
         {"x", "GPT-6-ASTRA"}, "x", "free", "svc-1", nullptr},
        {"a padded preferred model is trimmed first", {" gpt-6-astra"}, "plus", "svc-1", {"gpt-6-astra"},
         "gpt-6-astra", "plus", "svc-1", R"({"returned_count":1,"configured_count":1})"},
        {"blank service id: the local one", {"m"}, "plus", " \t", {"m"}, "m", "plus", "", nullptr},
        {"missing service id and channel", {"m"}, no_data(), no_data(), {"m"}, "m", "", "", nullptr},
        {"service id kept as received", {"m"}, "plus", " svc-2 ", {"m"}, "m", "plus", " svc-2 ", nullptr},
        {"channel stored as the service names it", {"m"}, "Gold", "svc-1", {"m"}, "m", "Gold", "svc-1", nullptr},
    };
    for (const auto& c : cases) {
        json::Value answer = {{"base_url", service.origin() + "/api/v1"}, {"api_key", kNewKey}, {"models", c.models}};
        if (!c.channel.is_discarded()) answer["channel"] = c.channel;
        if (!c.installation_id.is_discarded()) answer["installation_id"] = c.installation_id;
        const auto log_before = log_text().size();
        service.reply(kConnection, envelope(0, answer, "ok"));
        auto r = cloud_service::provision(kToken);
        ASSERT_TRUE(r) << c.what << ": " << r.error().full();
        EXPECT_EQ(r->models, c.kept) << c.what << ": entries trimmed, blanks dropped, order and repeats kept";
        EXPECT_EQ(r->default_model, c.default_model) << c.what;
        EXPECT_EQ(r->channel, c.expected_channel) << c.what;
        const std::string id = c.expected_id.empty() ? local_id : c.expected_id;
        EXPECT_EQ(r->installation_id, id) << c.what;
        auto record = connection_record::load_pellory_connection_metadata();
        ASSERT_TRUE(record) << c.what;
        EXPECT_EQ(record->models, c.kept) << c.what;
        EXPECT_EQ(record->installation_id, id) << c.what;
        EXPECT_EQ(record->channel, c.expected_channel) << c.what;
        const std::string logged = log_text().substr(log_before);
        if (c.logged) {
            EXPECT_NE(logged.find(std::string(R"("event":"manager.pellory_legacy_model_list_ignored","detail":)") + c.logged),
                      std::string::npos)
                << c.what << ": a list the client changed is logged with both counts\n"
                << logged;
        } else {
            EXPECT_EQ(logged.find("pellory_legacy_model_list_ignored"), std::string::npos) << c.what;
        }
    }
    EXPECT_EQ(*connection_record::load_assistant_installation_id(), local_id) << "the local id never changes";
    const auto log = log_text();
    EXPECT_EQ(log.find(kNewKey), std::string::npos) << "the key never reaches the log";
    EXPECT_EQ(log.find(kToken), std::string::npos) << "nor the access token";
}

TEST_F(CloudService, ServiceAnswersThatFailBothCalls) {
    sign_in();
    provisioned(kOldKey);
    const std::string record_before = record_text();
    json::Value unapproved = data();
    unapproved["base_url"] = "https://elsewhere.example/api/v1";
    json::Value blank_models = data();
    blank_models["models"] = {" ", ""};
    json::Value null_model = data();
    null_model["models"] = {"a", nullptr};
    json::Value no_key = data();
    no_key.erase("api_key");
    json::Value short_key = data("sk-1");
    struct Case {
        const char* what;
        bool channel_call;
        Reply reply;
        std::string expected;
        bool prefix_only = false;
    } cases[] = {
        {"data null", false, {200, envelope(0, nullptr, "ok")}, "Pellory没有返回连接配置。"},
        {"data missing", false, {200, envelope(0, no_data(), "ok")}, "Pellory没有返回连接配置。"},
        {"500 with code 0", false, {500, envelope(0, data(), "  服务繁忙 \n")}, "服务繁忙"},
        {"500 with a blank message", false, {500, envelope(0, no_data(), " \t")}, "Pellory连接配置失败"},
        {"2xx with another code", false, {200, envelope(4001, data(), "账号已停用")}, "账号已停用"},
        {"negative code", false, {201, envelope(-1, no_data(), "")}, "Pellory连接配置失败"},
        {"HTML error page", false, {502, "<html>bad gateway</html>", "text/html"}, "解析Pellory连接结果失败：", true},
        {"empty body", false, {200, ""}, "解析Pellory连接结果失败：", true},
        {"two values", false, {200, envelope(0, data(), "ok") + " {}"}, "解析Pellory连接结果失败：", true},
        {"not an object", false, {200, "[0]"}, "解析Pellory连接结果失败：", true},
        {"no code", false, {200, R"({"message":"ok"})"}, "解析Pellory连接结果失败：missing field `code`"},
        {"no message", false, {200, R"({"code":0,"data":null})"}, "解析Pellory连接结果失败：missing field `message`"},
        {"null message", false, {200, R"({"code":0,"message":null})"}, "解析Pellory连接结果失败：", true},
        {"code as text", false, {200, R"({"code":"0","message":"ok"})"}, "解析Pellory连接结果失败：", true},
        {"code with a fraction", false, {200, R"({"code":0.0,"message":"ok"})"}, "解析Pellory连接结果失败：", true},
        {"code beyond 64 bits", false, {200, R"({"code":18446744073709551615,"message":"ok"})"},
         "解析Pellory连接结果失败：", true},
        {"repeated key", false, {200, R"({"code":0,"code":0,"message":"ok"})"}, "解析Pellory连接结果失败：", true},
        {"data not an object", false, {200, R"({"code":0,"message":"ok","data":[]})"}, "解析Pellory连接结果失败：", true},
        {"malformed data on a refusal", false, {403, R"({"code":1,"message":"不行","data":{"base_url":1}})"},
         "解析Pellory连接结果失败：", true},
        {"no api_key", false, {200, envelope(0, no_key, "ok")}, "解析Pellory连接结果失败：missing field `api_key`"},
        {"null model id", false, {200, envelope(0, null_model, "ok")}, "解析Pellory连接结果失败：", true},
        {"blank models", false, {200, envelope(0, blank_models, "ok")}, "当前账号没有可用的 Codex 模型，请稍后重试。"},
        {"unapproved base", false, {200, envelope(0, unapproved, "ok")}, "当前连接地址不在批准目录中。"},
        {"key breaking the key rules", false, {200, envelope(0, short_key, "ok")},
         "保存Pellory安全凭据失败：Pellory Proxy Key 长度无效"},
        {"channel refused", true, {403, envelope(1, no_data(), "")}, "通道切换失败"},
        {"channel refused with a text", true, {200, envelope(7, no_data(), " 余额不足 ")}, "余额不足"},
        {"channel answer unreadable", true, {200, "nope"}, "解析通道切换结果失败：", true},
        {"channel data without channel", true, {200, envelope(0, json::Value::object(), "ok")},
         "解析通道切换结果失败：missing field `channel`"},
        {"channel not a known one", true, {200, envelope(0, json::Value{{"channel", "gold"}}, "ok")},
         "通道切换结果无效，请重试"},
    };
    for (const auto& c : cases) {
        service.reply(c.channel_call ? kChannel : kConnection, c.reply);
        auto r = c.channel_call ? cloud_service::switch_channel(kToken, "pro") : cloud_service::provision(kToken);
        ASSERT_FALSE(r) << c.what;
        const std::string message = r.error().message();
        if (c.prefix_only) {
            EXPECT_TRUE(message.starts_with(c.expected) && message.size() > c.expected.size()) << c.what << ": " << message;
        } else {
            EXPECT_EQ(message, c.expected) << c.what;
        }
        EXPECT_EQ(message.find(kToken), std::string::npos) << c.what << ": the token is never in a message";
        EXPECT_EQ(stored_key(), kOldKey) << c.what << ": a failed call keeps the stored key";
        EXPECT_EQ(record_text(), record_before) << c.what << ": and the record";
    }
}

TEST_F(CloudService, UnreachableOrSlowServiceFailsWithTheSendPrefix) {
    sign_in();
    ASSERT_TRUE(connection_record::load_assistant_installation_id());
    {
        // A port that was just given up: nothing listens there any more.
        testsupport::ServiceStandIn gone;
        platform::env::set("TESSALO_DEV_SERVICE_BASE", gone.origin());
    }
    EXPECT_TRUE(message_of(cloud_service::provision(kToken)).starts_with("连接Pellory失败："));
    EXPECT_TRUE(message_of(cloud_service::switch_channel(kToken, "pro")).starts_with("通道切换失败："));

    platform::env::set("TESSALO_DEV_SERVICE_BASE", service.origin());
    cloud_service::detail::set_exchange_timeout(300ms);
    const Reply hanging{200, envelope(0, data(), "ok"), "application/json", 5000ms};
    service.reply(kConnection, hanging);
    service.reply(kChannel, hanging);
    const auto started = std::chrono::steady_clock::now();
    const std::string provision_message = message_of(cloud_service::provision(kToken));
    const std::string switch_message = message_of(cloud_service::switch_channel(kToken, "pro"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "each exchange ends at its time limit";
    EXPECT_TRUE(provision_message.starts_with("连接Pellory失败：")) << provision_message;
    EXPECT_TRUE(switch_message.starts_with("通道切换失败：")) << switch_message;
    EXPECT_FALSE(stored_key()) << "nothing is stored after a timed-out answer";
}

TEST_F(CloudService, TheTokenAsChecked) {
    struct Case {
        const char* what;
        std::string stored;     // the session's token
        std::string given;      // the caller's
        std::string expected;   // "<ok>", or the failure
        std::string bearer;     // sent for "<ok>"
    } cases[] = {
        {"padded token: sent trimmed", "  " + kToken + " ", "  " + kToken + " ", "<ok>", kToken},
        // The stand-in refuses a header line this long, so only "not refused here" is seen.
        {"the longest token", std::string(8192, 't'), std::string(8192, 't'), "<sent>", ""},
        {"blank", "   ", "   ", "登录状态无效，请重新登录Pellory。", ""},
        // A stored session whose token is too long or holds a control character is refused
        // as a whole when it is read.
        {"over 8192 bytes", std::string(8193, 't'), std::string(8193, 't'), "登录信息无效，请重新登录", ""},
        {"a control character", "tok\x01" "en", "tok\x01" "en", "登录信息无效，请重新登录", ""},
        {"DEL", "tok\x7f", "tok\x7f", "登录信息无效，请重新登录", ""},
        {"a C1 control", "tok\xc2\x85", "tok\xc2\x85", "登录信息无效，请重新登录", ""},
        {"not UTF-8: the stored session cannot be read", "tok\xff", "tok\xff", "本机登录信息暂不可用，请重试", ""},
        {"another token than the stored one", kToken, kToken + "x", "登录状态已变化，请重试", ""},
        {"compared before trimming", kToken, " " + kToken, "登录状态已变化，请重试", ""},
    };
    service.reply(kConnection, envelope(0, data(), "ok"));
    for (const auto& c : cases) {
        sign_in("acct-1", c.stored);
        const auto sent_before = service.requests_to(kConnection).size();
        auto r = cloud_service::provision(c.given);
        if (c.expected == "<sent>") {
            EXPECT_NE(message_of(r), "登录状态无效，请重新登录Pellory。") << c.what << ": the token is within the limit";
            continue;
        }
        EXPECT_EQ(message_of(r), c.expected) << c.what;
        const auto sent = service.requests_to(kConnection);
        if (c.expected == "<ok>") {
            ASSERT_EQ(sent.size(), sent_before + 1) << c.what;
            EXPECT_EQ(sent.back().header("authorization"), "Bearer " + c.bearer) << c.what;
        } else {
            EXPECT_EQ(sent.size(), sent_before) << c.what << ": nothing is sent with a token refused";
        }
    }

    ASSERT_TRUE(credentials::clear_secret_at(credentials::session_key));
    EXPECT_EQ(message_of(cloud_service::provision(kToken)), "请先登录Pellory");
    EXPECT_EQ(message_of(cloud_service::switch_channel(kToken, "pro")), "请先登录Pellory");
    sign_in("acct-1", "   ");
    EXPECT_EQ(message_of(cloud_service::switch_channel("   ", "gold")), "通道选择无效，请重试")
        << "the channel is checked before the token's form";
    EXPECT_EQ(message_of(cloud_service::switch_channel("   ", "pro")), "登录状态无效，请重新登录Pellory。");
    EXPECT_TRUE(service.requests_to(kChannel).empty());
}

TEST_F(CloudService, AReplacedKeyLeavesTheUsersCodexHomeFirst) {
    struct Case {
        const char* what;
        std::string new_key;
        bool codex_lock_held;
        std::string expected;      // "<ok>" or the failure
        bool old_key_left_codex;
    } cases[] = {
        {"replaced key", kNewKey, false, "<ok>", true},
        {"same key: the Codex home is not touched, held or not", kOldKey, true, "<ok>", false},
        {"replaced key while the Codex home is locked", kNewKey, true, "配置正在被另一项操作使用，请重试", false},
    };
    for (const auto& c : cases) {
        testsupport::TempHome own_home;  // a fresh HOME for every case
        sign_in();
        provisioned(kOldKey);
        launched_with(own_home, kOldKey);
        const std::string auth_before = read_file(own_home.codex_home() / "auth.json");
        const std::string config_before = read_file(own_home.codex_home() / "config.toml");
        const std::string record_before = record_text();
        // The launch honours CODEX_HOME, but the cloud entry is only ever in the user's own .codex.
        platform::env::set("CODEX_HOME", (own_home.home() / "elsewhere").string());
        std::optional<cloud_connection::LockHandle> held;
        if (c.codex_lock_held) {
            auto lock = cloud_connection::lock_home(own_home.codex_home(), own_home.home());
            ASSERT_TRUE(lock) << c.what << ": " << lock.error().full();
            held.emplace(std::move(*lock));
        }

        service.reply(kConnection, envelope(0, data(c.new_key), "ok"));
        auto r = cloud_service::provision(kToken);
        held.reset();
        platform::env::remove("CODEX_HOME");
        EXPECT_EQ(message_of(r), c.expected) << c.what;
        const std::string auth = read_file(own_home.codex_home() / "auth.json");
        const std::string config = read_file(own_home.codex_home() / "config.toml");
        if (c.old_key_left_codex) {
            EXPECT_EQ(auth.find(kOldKey), std::string::npos) << c.what << ": the old key left auth.json";
            EXPECT_EQ(config.find(kOldKey), std::string::npos) << c.what << ": and config.toml";
        } else {
            EXPECT_EQ(auth, auth_before) << c.what;
            EXPECT_EQ(config, config_before) << c.what;
        }
        EXPECT_EQ(stored_key(), r ? c.new_key : kOldKey) << c.what << ": the old key stays stored when the clean-up fails";
        if (!r) {
            EXPECT_EQ(record_text(), record_before) << c.what << ": and the old record with it";
        }
    }
}

TEST_F(CloudService, ARecordThatCannotBeWrittenPutsThePreviousKeyBack) {
    struct Case {
        const char* what;
        std::optional<std::string> previous;
    } cases[] = {
        {"no key before: the new one is cleared", std::nullopt},
        {"a key before: it is stored again", kOldKey},
    };
    for (const auto& c : cases) {
        testsupport::TempHome own_home;
        sign_in();
        if (c.previous) provisioned(*c.previous);
        // A folder where the record's file should be.
        fs::remove(connection_record::pellory_connection_path());
        fs::create_directories(connection_record::pellory_connection_path() / "in-the-way");

        service.reply(kConnection, envelope(0, data(), "ok"));
        auto r = cloud_service::provision(kToken);
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().message().starts_with("保存Pellory连接信息失败：")) << c.what << ": " << r.error().message();
        EXPECT_EQ(stored_key(), c.previous) << c.what << ": never a key without its record";
    }
}

TEST_F(CloudService, AnInstallationIdThatCannotBeReadFailsEveryOperation) {
    sign_in();
    fs::create_directories(home.state_dir() / "assistant-installation-id" / "in-the-way");
    service.reply(kConnection, envelope(0, data(), "ok"));
    service.reply(kChannel, envelope(0, no_data(), "ok"));
    const std::string provision_message = message_of(cloud_service::provision(kToken));
    const std::string switch_message = message_of(cloud_service::switch_channel(kToken, "pro"));
    EXPECT_TRUE(provision_message.starts_with("准备设备标识失败：") && provision_message.size() > 27) << provision_message;
    EXPECT_TRUE(switch_message.starts_with("准备设备标识失败：") && switch_message.size() > 27) << switch_message;
    auto checked = cloud_service::check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "本机设备信息暂不可用，请重试");
    EXPECT_TRUE(service.requests().empty()) << "nothing is sent without an installation id";
}

TEST_F(CloudService, ChannelSwitchUpdatesOnlyTheRecordsChannel) {
    sign_in();
    const std::string local_id = *connection_record::load_assistant_installation_id();

    // Without a record the switch happens at the service only.
    service.reply(kChannel, envelope(0, json::Value{{"channel", "PRO"}}, "ok"));
    auto without_record = cloud_service::switch_channel(kToken, " Plus ");
    ASSERT_TRUE(without_record) << without_record.error().full();
    EXPECT_FALSE(without_record->connected) << "no record: this installation is not connected";
    EXPECT_EQ(without_record->channel, "pro") << "the service's channel, read as the channel rule reads it";
    EXPECT_EQ(without_record->installation_id, local_id);
    EXPECT_FALSE(fs::exists(connection_record::pellory_connection_path())) << "no record is created";
    auto sent = service.requests_to(kChannel).at(0);
    EXPECT_EQ(sent.body, R"({"installation_id":")" + local_id + R"(","channel":"plus"})")
        << "the requested channel goes out trimmed and lower case";
    EXPECT_EQ(sent.header("authorization"), "Bearer " + kToken);
    EXPECT_FALSE(sent.header("user-agent"));

    provisioned(kNewKey);
    auto before = *connection_record::load_pellory_connection_metadata();
    struct Case {
        const char* what;
        std::string requested;
        json::Value data;
        std::string recorded;
    } cases[] = {
        {"no data: the requested channel", "FREE", no_data(), "free"},
        {"null data: the requested channel", "pro", nullptr, "pro"},
        {"the service's channel over the requested one", "free", json::Value{{"channel", " Plus "}}, "plus"},
    };
    for (const auto& c : cases) {
        service.reply(kChannel, envelope(0, c.data, "ok"));
        auto r = cloud_service::switch_channel(kToken, c.requested);
        ASSERT_TRUE(r) << c.what << ": " << r.error().full();
        EXPECT_TRUE(r->connected) << c.what;
        EXPECT_EQ(r->channel, c.recorded) << c.what;
        EXPECT_EQ(r->installation_id, local_id) << c.what << ": the local id, not the record's";
        EXPECT_TRUE(r->base_url.empty() && r->default_model.empty() && r->models.empty()) << c.what;
        auto after = connection_record::load_pellory_connection_metadata();
        ASSERT_TRUE(after) << c.what;
        EXPECT_EQ(after->channel, c.recorded) << c.what;
        auto unchanged = *after;
        unchanged.channel = before.channel;
        EXPECT_EQ(connection_record::write_pellory_connection_metadata(unchanged),
                  connection_record::write_pellory_connection_metadata(before))
            << c.what << ": every other field of the record stays";
    }

    for (const char* refused : {"gold", "", "ｐｒｏ"}) {
        EXPECT_EQ(message_of(cloud_service::switch_channel(kToken, refused)), "通道选择无效，请重试") << refused;
    }
    EXPECT_EQ(service.requests_to(kChannel).size(), 4u) << "a refused channel is never sent";

    // Another account's record is no record: left as it is.
    const std::string record_before = record_text();
    sign_in("acct-2");
    service.reply(kChannel, envelope(0, no_data(), "ok"));
    auto other = cloud_service::switch_channel(kToken, "free");
    ASSERT_TRUE(other) << other.error().full();
    EXPECT_FALSE(other->connected);
    EXPECT_EQ(record_text(), record_before) << "another account's record is not rewritten";
}

TEST_F(CloudService, ARecordSaveThatFailsAfterTheSwitchIsLoggedNotReported) {
    sign_in();
    provisioned(kNewKey);
    const std::string record_before = record_text();
    service.reply(kChannel, envelope(0, no_data(), "ok"));
    auto r = [] {
        testsupport::WriteFault fault(testsupport::WriteFault::fail_named("pellory-connection.json", tessalo::WriteStep::replace));
        return cloud_service::switch_channel(kToken, "pro");
    }();
    ASSERT_TRUE(r) << "the service has switched, so the switch is reported: " << r.error().full();
    EXPECT_EQ(r->channel, "pro");
    EXPECT_EQ(record_text(), record_before) << "the record could not be written";
    EXPECT_NE(log_text().find(R"("event":"manager.pellory_channel_metadata_save_failed")"), std::string::npos) << log_text();
}

TEST_F(CloudService, LocalCheck) {
    using cloud_service::LocalState;
    auto state = [] {
        auto r = cloud_service::check();
        EXPECT_TRUE(r) << r.error().full();
        return r ? r->state : LocalState::signed_out;
    };
    auto first = cloud_service::check();
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->state, LocalState::signed_out);
    EXPECT_FALSE(first->installation_id.empty()) << "the id is created on first use";
    EXPECT_EQ(first->installation_id, *connection_record::load_assistant_installation_id());

    sign_in();
    EXPECT_EQ(state(), LocalState::not_configured) << "signed in, nothing provisioned";
    provisioned(kNewKey);
    EXPECT_EQ(state(), LocalState::connected);
    ASSERT_TRUE(credentials::clear_api_key());
    EXPECT_EQ(state(), LocalState::not_configured) << "a record without its key";
    sign_in("acct-2");
    ASSERT_TRUE(credentials::store_api_key(kNewKey));
    EXPECT_EQ(state(), LocalState::not_configured) << "a key for this account, but another account's record";
    EXPECT_EQ(cloud_service::check()->installation_id, first->installation_id) << "the id stays the same";
    EXPECT_TRUE(service.requests_to(kChannel).empty());
    EXPECT_EQ(service.requests_to(kConnection).size(), 1u) << "the check never asks the service";

    ASSERT_TRUE(credentials::store_secret_at(credentials::session_key, "{not json"));
    auto unreadable = cloud_service::check();
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message(), "本机登录信息暂不可用，请重试");
}

TEST_F(CloudService, EveryOperationWaitsForTheAccountLock) {
    sign_in();
    service.reply(kConnection, envelope(0, data(), "ok"));
    auto guard = std::make_optional(account_lock::lock_macos_account());
    auto running = std::async(std::launch::async, [] { return cloud_service::provision(kToken); });
    EXPECT_EQ(running.wait_for(300ms), std::future_status::timeout) << "provisioning waits while the lock is held";
    EXPECT_TRUE(service.requests().empty()) << "the service exchange runs under the lock";
    guard.reset();
    auto r = running.get();
    EXPECT_TRUE(r) << r.error().full();

    guard.emplace(account_lock::lock_macos_account());
    auto checking = std::async(std::launch::async, [] { return cloud_service::check(); });
    EXPECT_EQ(checking.wait_for(300ms), std::future_status::timeout) << "the local check waits too";
    guard.reset();
    EXPECT_EQ(checking.get()->state, cloud_service::LocalState::connected);
}

TEST(CloudServiceEnvelope, ReadingRules) {
    struct Case {
        const char* body;
        std::string error;  // empty: read
        std::int64_t code = 0;
        bool has_data = false;
    } cases[] = {
        {R"({"code":0,"message":"ok"})", "", 0, false},
        {R"( {"code":-5,"message":"m","data":null,"reason":"x","extra":[1]} )" "\n", "", -5, false},
        {R"({"code":9223372036854775807,"message":"","data":{}})", "", INT64_MAX, true},
        {R"({"code":9223372036854775808,"message":""})", "invalid type", 0, false},
        {R"({"code":1e2,"message":""})", "invalid type", 0, false},
        {R"({"code":true,"message":""})", "invalid type", 0, false},
        {R"({"message":""})", "missing field `code`", 0, false},
        {R"({"code":0})", "missing field `message`", 0, false},
        {R"({"code":0,"message":""} x)", "?", 0, false},
        {R"({"code":0,"message":"","message":""})", "?", 0, false},
        {R"("text")", "invalid type: string \"text\", expected a struct", 0, false},
    };
    for (const auto& c : cases) {
        auto e = cloud_service::detail::parse_envelope(c.body);
        if (c.error.empty()) {
            ASSERT_TRUE(e) << c.body << ": " << e.error().full();
            EXPECT_EQ(e->code, c.code) << c.body;
            EXPECT_EQ(e->data.has_value(), c.has_data) << c.body << ": null data reads as absent";
        } else {
            ASSERT_FALSE(e) << c.body;
            if (c.error != "?") {
                EXPECT_TRUE(e.error().message().starts_with(c.error)) << c.body << ": " << e.error().message();
            }
        }
    }
}
