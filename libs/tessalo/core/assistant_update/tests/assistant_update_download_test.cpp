// The installer download: cache, size and digest checks, redirects, cancel and stalls.

#include <gtest/gtest.h>

#include <thread>

#include "tessalo/core/assistant_update/download.hpp"
#include "tessalo/platform/env.hpp"
#include "support/service_stand_in.hpp"
#include "support/temp_home.hpp"
#include "support/update_signer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Reply;

const std::string kPath = "/assistant/PelloryAssistant-0.1.43.dmg";
const std::string kName = "PelloryAssistant-0.1.43.dmg";

class AssistantUpdateDownload : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::ServiceStandIn service{{.tls = true, .dns_names = {"download.pellory.com"}}};
    const std::vector<std::string> hosts{"download.pellory.com"};
    const std::string installer = std::string(200000, 'i') + "end";

    void SetUp() override {
        platform::env::set("TESSALO_DEV_CA_FILE", service.ca_file().string());
        platform::env::set("TESSALO_DEV_CONNECT_TO", "download.pellory.com:443:127.0.0.1:" + std::to_string(service.port()));
    }
    void TearDown() override {
        platform::env::remove("TESSALO_DEV_CA_FILE");
        platform::env::remove("TESSALO_DEV_CONNECT_TO");
    }

    assistant_update::VerifiedAssistantUpdate update_for(const std::string& bytes) const {
        auto m = testsupport::sample_manifest(4'000'000'000ull, bytes);
        assistant_update::VerifiedAssistantUpdate u;
        u.manifest.file_name = m["file_name"];
        u.manifest.file_size = m["file_size"];
        u.manifest.sha256 = m["sha256"];
        u.manifest.download_url = m["download_url"];
        u.manifest.version = m["version"];
        u.status = assistant_update::AssistantUpdateStatus::available;
        return u;
    }

    fs::path downloads() const { return dir.path() / "assistant-updates"; }

    struct Run {
        tessalo::Result<fs::path> result = tessalo::fail("not run");
        std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint8_t>> progress;
    };

    Run download(const assistant_update::VerifiedAssistantUpdate& u, std::shared_ptr<std::atomic<bool>> cancel = nullptr,
                 std::function<void(std::uint64_t)> on_progress = {}, assistant_update::DownloadLimits limits = {}) {
        auto client = http_client::proxied_client("PelloryAssistant/update");
        EXPECT_TRUE(client);
        Run run;
        if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
        run.result = assistant_update::download_assistant_update_with_progress(
            *client, u, hosts, downloads(), cancel,
            [&](std::uint64_t d, std::uint64_t t, std::uint8_t p) {
                run.progress.emplace_back(d, t, p);
                if (on_progress) on_progress(d);
            },
            limits);
        return run;
    }

    std::vector<std::string> partial_files() const {
        std::vector<std::string> out;
        if (!fs::exists(downloads())) return out;
        for (const auto& e : fs::directory_iterator(downloads()))
            if (e.path().filename().string().ends_with(".part")) out.push_back(e.path().filename().string());
        return out;
    }
};

TEST_F(AssistantUpdateDownload, DownloadsChecksAndSweepsEarlierDownloads) {
    service.reply(kPath, Reply{.body = installer, .content_type = "application/octet-stream", .chunk_size = 65536});
    fs::create_directories(downloads());
    testsupport::write_file(downloads() / "PelloryAssistant-0.1.41.dmg", "old");
    testsupport::write_file(downloads() / "x.dmg.1234.part", "stray");
    testsupport::write_file(downloads() / "assistant-update-0000.json", "{}");
    testsupport::write_file(downloads() / "notes.txt", "not ours");

    auto run = download(update_for(installer));
    ASSERT_TRUE(run.result) << run.result.error().full();
    EXPECT_EQ(*run.result, downloads() / kName);
    EXPECT_EQ(testsupport::read_file(*run.result), installer);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back(), std::make_tuple(std::uint64_t{installer.size()}, std::uint64_t{installer.size()}, std::uint8_t{100}));
    EXPECT_EQ(std::get<1>(run.progress.front()), installer.size()) << "the total is always the manifest's size";
    EXPECT_TRUE(partial_files().empty());
    EXPECT_FALSE(fs::exists(downloads() / "PelloryAssistant-0.1.41.dmg")) << "an older installer is swept";
    EXPECT_FALSE(fs::exists(downloads() / "assistant-update-0000.json"));
    EXPECT_TRUE(fs::exists(downloads() / "notes.txt")) << "files of others stay";
}

TEST_F(AssistantUpdateDownload, CacheHitSendsNoRequestAndReportsOnce) {
    fs::create_directories(downloads());
    testsupport::write_file(downloads() / kName, installer);
    auto run = download(update_for(installer));
    ASSERT_TRUE(run.result) << run.result.error().full();
    EXPECT_TRUE(service.requests_to(kPath).empty());
    ASSERT_EQ(run.progress.size(), 1u);
    EXPECT_EQ(run.progress[0], std::make_tuple(std::uint64_t{installer.size()}, std::uint64_t{installer.size()}, std::uint8_t{100}));
}

TEST_F(AssistantUpdateDownload, StaleCacheIsReplaced) {
    fs::create_directories(downloads());
    testsupport::write_file(downloads() / kName, std::string(installer.size(), 'x'));
    service.reply(kPath, Reply{.body = installer, .content_type = "application/octet-stream"});
    auto run = download(update_for(installer));
    ASSERT_TRUE(run.result) << run.result.error().full();
    EXPECT_EQ(service.requests_to(kPath).size(), 1u);
    EXPECT_EQ(testsupport::read_file(downloads() / kName), installer);
}

TEST_F(AssistantUpdateDownload, RefusedAnswersLeaveNoPartialFile) {
    // The redirect's target would serve the right bytes; its address is what is refused.
    const std::string redirect = "https://localhost:" + std::to_string(service.port()) + "/other/" + kName;
    service.reply("/other/" + kName, Reply{.body = installer, .content_type = "application/octet-stream"});
    struct Case {
        const char* name;
        Reply reply;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"bad digest", Reply{.body = std::string(installer.size(), 'x'), .content_type = "application/octet-stream"},
         "assistant installer sha256 mismatch"},
        {"not found", Reply{.status = 404, .body = "missing"}, "assistant installer request failed"},
        {"redirect to an unapproved address", Reply{.status = 302, .body = "", .headers = {{"Location", redirect}}},
         "assistant installer redirected to an unapproved URL"},
        {"wrong declared length", Reply{.body = installer, .content_type = "application/octet-stream", .declared_length = installer.size() + 1},
         "assistant installer content length mismatch"},
        {"more bytes than announced, no length", Reply{.body = installer + "extra", .content_type = "application/octet-stream", .chunk_size = 65536, .no_length = true},
         "assistant installer exceeds manifest size"},
        {"short body, no length", Reply{.body = installer.substr(0, 1000), .content_type = "application/octet-stream", .no_length = true},
         "assistant installer size mismatch"},
    };
    for (const auto& c : cases) {
        service.reply(kPath, c.reply);
        auto run = download(update_for(installer));
        ASSERT_FALSE(run.result) << c.name;
        EXPECT_EQ(run.result.error().message(), c.message) << c.name << ": " << run.result.error().full();
        EXPECT_TRUE(partial_files().empty()) << c.name;
        EXPECT_FALSE(fs::exists(downloads() / kName)) << c.name;
    }
}

TEST_F(AssistantUpdateDownload, DirectoryInPlaceOfTheInstallerFailsTheReplace) {
    fs::create_directories(downloads() / kName);
    service.reply(kPath, Reply{.body = installer, .content_type = "application/octet-stream"});
    auto run = download(update_for(installer));
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "replace existing assistant installer");
    EXPECT_TRUE(partial_files().empty());
}

TEST_F(AssistantUpdateDownload, CancelBetweenChunksRemovesThePartialFile) {
    fs::create_directories(downloads());
    testsupport::write_file(downloads() / "PelloryAssistant-0.1.41.dmg", "earlier");
    service.reply(kPath, Reply{.body = installer, .content_type = "application/octet-stream", .chunk_size = 16384, .chunk_delay = 20ms});
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto run = download(update_for(installer), cancel, [&](std::uint64_t) { cancel->store(true); });
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "assistant update download cancelled");
    EXPECT_TRUE(partial_files().empty());
    EXPECT_EQ(testsupport::read_file(downloads() / "PelloryAssistant-0.1.41.dmg"), "earlier") << "earlier installers stay on failure";
}

TEST_F(AssistantUpdateDownload, StalledServerEndsWithinTheStallLimitOrOnCancel) {
    service.reply(kPath, Reply{.body = installer, .content_type = "application/octet-stream", .stall_after = 1000});
    auto started = std::chrono::steady_clock::now();
    auto run = download(update_for(installer), nullptr, {}, assistant_update::DownloadLimits{1s});
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "read assistant installer response");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "the server would hold out for 30 s";
    EXPECT_TRUE(partial_files().empty());

    // A cancel while nothing arrives ends the transfer without waiting for another chunk.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel->store(true);
    });
    started = std::chrono::steady_clock::now();
    run = download(update_for(installer), cancel, {}, assistant_update::DownloadLimits{30s});
    canceller.join();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(), "assistant update download cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "the stall limit here is 30 s";
    EXPECT_TRUE(partial_files().empty());
}

TEST(AssistantUpdateDownloadPercent, SaturatesAndCaps) {
    EXPECT_EQ(assistant_update::download_percent(0, 10), 0);
    EXPECT_EQ(assistant_update::download_percent(5, 10), 50);
    EXPECT_EQ(assistant_update::download_percent(10, 10), 100);
    EXPECT_EQ(assistant_update::download_percent(UINT64_MAX, UINT64_MAX), 1) << "the product saturates before dividing";
}

}  // namespace
