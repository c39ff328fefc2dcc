// Generation runs and their recovery, with a scripted transport in place of curl.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "tessalo/base/base64.hpp"
#include "tessalo/core/image_skill/files.hpp"
#include "tessalo/core/image_skill/generation.hpp"
#include "support/image_skill_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace image_skill::runtime;

namespace {

constexpr const char* kBase = "https://api.example/api/v1";

struct Sent {
    std::string url;
    std::optional<std::string> key;
    std::optional<json::Value> body;
};

// Answers by URL through `handler`; records every request.
struct FakeHttp final : Http {
    std::function<tessalo::Result<HttpReply>(const Sent&)> handler;
    std::vector<Sent> sent;
    tessalo::Result<HttpReply> request(std::string_view url, const std::optional<std::string>& key,
                                       const std::optional<json::Value>& body) override {
        sent.push_back({std::string(url), key, body});
        return handler(sent.back());
    }
    [[nodiscard]] std::size_t posts() const {
        return std::count_if(sent.begin(), sent.end(), [](const Sent& s) { return s.body.has_value(); });
    }
};

std::string b64(const std::string& bytes) { return tessalo::base64::encode(bytes); }

// An answer with `n` base64 images of 16 x 8 pixels.
std::string answer(std::uint64_t n) {
    json::Value data = json::Value::array();
    for (std::uint64_t i = 0; i < n; ++i) data.push_back({{"b64_json", b64(testsupport::make_png(16, 8))}});
    return json::write_compact(json::Value{{"data", data}});
}

HttpReply ok(std::string body) { return HttpReply{std::move(body), true}; }

struct RunFixture {
    testsupport::TempDir dir;
    fs::path folder = dir.path() / "image-run";
    Connection connection{kBase, "acct-1", "1b4e28ba-2fa1-41d2-883f-0016d3cca427", "sk-key-0000000001", "{}", "{}"};
    Capability capability{{"gpt-image-2.5-flare", "gpt-image-2.5-sunburst"}, "png", connection.installation_id,
                          {"img.example"}};
    FakeHttp http;
    ConnectionLoader loader = [this]() -> tessalo::Result<Connection> { return connection; };
    Options options;

    RunFixture() {
        EXPECT_TRUE(private_dir(folder));
        testsupport::write_file(dir.path() / "prompt.txt", "  a red fox  \n");
        options.prompt_file = dir.path() / "prompt.txt";
        options.authorized = true;
    }
    tessalo::Result<Summary> generate_now() { return generate(options, folder, connection, capability, http, loader); }
    Manifest record() { return json_file(folder / "result.json").value(); }
};

}  // namespace

TEST(ImageGeneration, BatchesOfACountAreRecordedSentAndSaved) {
    RunFixture run;
    run.options.count = 5;
    run.options.batch_size = 2;
    run.options.size = "16x8";
    run.http.handler = [](const Sent& s) {
        return tessalo::Result<HttpReply>(ok(answer((*s.body)["n"].get<std::uint64_t>())));
    };
    auto summary = run.generate_now();
    ASSERT_TRUE(summary) << summary.error().full();
    EXPECT_EQ(summary->state, "saved");
    EXPECT_TRUE(summary->complete);
    EXPECT_EQ(summary->images.size(), 5u);
    ASSERT_EQ(run.http.posts(), 3u);
    std::vector<int> asked;
    for (const auto& s : run.http.sent) asked.push_back(static_cast<int>((*s.body)["n"].get<std::uint64_t>()));
    EXPECT_EQ(asked, (std::vector<int>{2, 2, 1}));
    const auto& body = *run.http.sent[0].body;
    EXPECT_EQ(json::write_compact(body),
              R"({"model":"gpt-image-2.5-flare","prompt":"  a red fox  \n","n":2,"output_format":"png","size":"16x8"})")
        << "the prompt is sent untrimmed, members in order";
    EXPECT_EQ(run.http.sent[0].url, std::string(kBase) + "/images/generations");
    EXPECT_EQ(run.http.sent[0].key, "sk-key-0000000001");
    EXPECT_EQ(testsupport::read_file(run.folder / "prompt.txt"), "  a red fox  \n");
    for (const char* name : {"request-000001", "request-000002", "request-000003"}) {
        struct stat st {};
        ASSERT_EQ(::stat((run.folder / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
    }
    EXPECT_TRUE(fs::exists(run.folder / "request-000003" / "image-000001.png"));
    EXPECT_EQ(summary->images[0].dimensions_match, true);
    auto line = summary_json(*summary);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("size":"16x8","requested_size":"16x8","dimensions_match":true)"), std::string::npos) << *line;

    const Manifest record = run.record();
    ASSERT_EQ(record.requests.size(), 3u);
    EXPECT_TRUE(record.requests[2].received);
    EXPECT_EQ(record.requests[2].response_hash,
              image_skill::digest(testsupport::read_file(run.folder / "request-000003" / "response.json")));
}

TEST(ImageGeneration, AFailedFirstRequestIsUnknownAndNeverSentAgain) {
    RunFixture run;
    run.options.count = 3;
    run.http.handler = [](const Sent&) { return tessalo::Result<HttpReply>(HttpReply{"boom", false}); };
    auto summary = run.generate_now();
    ASSERT_TRUE(summary) << summary.error().full();
    EXPECT_EQ(summary->state, "result_unknown");
    EXPECT_EQ(summary->failed_requests, std::vector<std::string>{"request-000001"});
    EXPECT_EQ(run.http.posts(), 1u) << "the run stops at the first failed batch";
    EXPECT_FALSE(fs::exists(run.folder / "request-000001" / "response.json"));

    // A resume reads the record again and sends no generation request.
    run.http.handler = [&](const Sent&) {
        json::Value capability = json::Value::object();
        capability["models"] = json::Value::array({"gpt-image-2.5-flare"});
        capability["format"] = "png";
        capability["installation_id"] = run.connection.installation_id;
        capability["download_hosts"] = json::Value::array({"img.example"});
        return tessalo::Result<HttpReply>(ok(json::write_compact(capability)));
    };
    run.http.sent.clear();
    auto resumed = resume(run.folder, run.http, run.loader);
    ASSERT_TRUE(resumed) << resumed.error().full();
    EXPECT_EQ(resumed->state, "result_unknown");
    EXPECT_EQ(run.http.posts(), 0u);
}

TEST(ImageGeneration, AnAnswerWithMoreImagesThanAskedIsIncomplete) {
    RunFixture run;
    run.options.count = 2;
    run.options.batch_size = 2;
    run.http.handler = [](const Sent&) { return tessalo::Result<HttpReply>(ok(answer(3))); };
    auto summary = run.generate_now();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->state, "incomplete");
    EXPECT_EQ(summary->images.size(), 3u) << "every image is saved";
    EXPECT_EQ(summary->failed_requests, std::vector<std::string>{"request-000001"});
}

TEST(ImageGeneration, AChangedConnectionEndsTheRunQuietly) {
    RunFixture run;
    run.options.count = 3;
    int batches = 0;
    run.http.handler = [&](const Sent&) {
        if (++batches == 1) run.connection.api_key = "sk-reprovisioned-01";  // the manager re-provisions
        return tessalo::Result<HttpReply>(ok(answer(1)));
    };
    const Connection original = run.connection;
    auto summary = generate(run.options, run.folder, original, run.capability, run.http, run.loader);
    ASSERT_TRUE(summary);
    EXPECT_EQ(run.http.posts(), 1u) << "no paid request after the change";
    EXPECT_EQ(summary->state, "incomplete");
    EXPECT_EQ(summary->images.size(), 1u);
}

TEST(ImageGeneration, RefusalsBeforeAnythingIsWritten) {
    struct Case {
        std::optional<std::string> model, purpose;
        std::string prompt;
        const char* expected;
    } cases[] = {
        {"FLARE", std::nullopt, "x", "模型不在批准目录"},
        {std::nullopt, "Draft", "x", "生图用途无效"},
        {std::nullopt, std::nullopt, " \n\t ", "提示词为空"},
        {std::nullopt, std::nullopt, std::string(32001, 'a'), "文件归属、链接或大小无效"},
    };
    for (const auto& c : cases) {
        RunFixture run;
        run.options.model = c.model;
        run.options.purpose = c.purpose;
        testsupport::write_file(*run.options.prompt_file, c.prompt);
        auto summary = run.generate_now();
        ASSERT_FALSE(summary) << c.expected;
        EXPECT_EQ(summary.error().message(), c.expected);
        EXPECT_TRUE(fs::is_empty(run.folder)) << c.expected;
    }
    RunFixture run;
    run.capability.models = {"gpt-image-2.5-flare"};
    run.options.purpose = "detail";
    EXPECT_EQ(run.generate_now().error().message(), "当前账号不能使用所选模型");
    EXPECT_TRUE(fs::is_empty(run.folder));
}

TEST(ImageGeneration, ModelChoice) {
    EXPECT_EQ(choose_model(std::nullopt, std::nullopt).value(), "gpt-image-2.5-flare");
    EXPECT_EQ(choose_model("auto", "detail").value(), "gpt-image-2.5-sunburst");
    EXPECT_EQ(choose_model(std::nullopt, "final").value(), "gpt-image-2.5-sunburst");
    EXPECT_EQ(choose_model("sunburst", "garbage").value(), "gpt-image-2.5-sunburst") << "the purpose is not read";
    EXPECT_EQ(choose_model("gpt-image-2.5-flare", std::nullopt).value(), "gpt-image-2.5-flare");
    EXPECT_EQ(dimensions_match("1024x1024", 1024, 1024), true);
    EXPECT_EQ(dimensions_match("01024x1024", 1024, 1024), false);
    EXPECT_EQ(dimensions_match("1024x1536", 1024, 1024), false);
    EXPECT_EQ(dimensions_match("auto", 1024, 1024), std::nullopt);
    EXPECT_EQ(dimensions_match("1024X1024", 1024, 1024), std::nullopt);
    EXPECT_EQ(dimensions_match(std::nullopt, 1, 1), std::nullopt);
    EXPECT_EQ(request_dir_name(1), "request-000001");
    EXPECT_EQ(request_dir_name(1234567), "request-1234567");
}

TEST(ImageRecovery, DownloadsOnlyFromApprovedHttpsHosts) {
    RunFixture run;
    const std::string png = testsupport::make_png(4, 4);
    run.http.handler = [&](const Sent&) { return tessalo::Result<HttpReply>(ok(png)); };
    const char* urls[] = {
        "https://img.example/a.png",          // fetched
        "https://img.example:8443/a.png",     // another port
        "http://img.example/a.png",           // not HTTPS
        "https://user@img.example/a.png",     // a user name
        "https://img.example/a.png#frag",     // a fragment
        "https://other.example/a.png",        // not listed
    };
    json::Value data = json::Value::array();
    for (const char* url : urls) data.push_back({{"url", url}});
    data.push_back({{"url", "data:image/png;base64," + b64(png)}});
    data.push_back(json::Value::object());
    const std::string body = json::write_compact(json::Value{{"data", data}});
    fs::create_directory(run.folder / "request-000001");
    testsupport::write_file(run.folder / "request-000001" / "response.json", body);
    Manifest m{1, "gpt-image-2.5-flare", 8, std::nullopt, "fp", run.connection.installation_id, {"img.example"},
               {{"request-000001", 8, true, image_skill::digest(body)}}};
    auto summary = recover(run.folder, m, &run.http);
    ASSERT_TRUE(summary) << summary.error().full();
    ASSERT_EQ(run.http.sent.size(), 1u) << "only the approved URL is fetched";
    EXPECT_EQ(run.http.sent[0].url, "https://img.example/a.png");
    EXPECT_FALSE(run.http.sent[0].key) << "downloads never carry the key";
    EXPECT_EQ(summary->images.size(), 2u) << "the approved download and the data URL";
    EXPECT_EQ(summary->state, "incomplete");
}

TEST(ImageRecovery, StoredAnswersAreTrustedOnlyByTheirHash) {
    RunFixture run;
    run.http.handler = [](const Sent&) { return tessalo::Result<HttpReply>(ok(answer(1))); };
    run.options.count = 1;
    ASSERT_TRUE(run.generate_now());
    Manifest m = run.record();
    fs::remove(run.folder / "request-000001" / "image-000001.png");
    m.requests[0].response_hash = std::string(64, '0');
    auto summary = recover(run.folder, m, &run.http);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->failed_requests, std::vector<std::string>{"request-000001"});
    EXPECT_FALSE(fs::exists(run.folder / "request-000001" / "image-000001.png")) << "its images are not read";

    // An existing image that is not a PNG is never replaced.
    m = run.record();
    testsupport::write_file(run.folder / "request-000001" / "image-000001.png", "not a png");
    summary = recover(run.folder, m, &run.http);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->failed_requests.size(), 1u);
    EXPECT_EQ(testsupport::read_file(run.folder / "request-000001" / "image-000001.png"), "not a png");

    // The read-only scan counts only images on disk.
    fs::remove(run.folder / "request-000001" / "image-000001.png");
    summary = recover(run.folder, m, nullptr);
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->images.empty());
    EXPECT_FALSE(fs::exists(run.folder / "request-000001" / "image-000001.png"));

    m.requests[0].directory = "request-000002";
    EXPECT_EQ(recover(run.folder, m, nullptr).error().message(), "恢复路径无效");
    m = run.record();
    m.schema_version = 2;
    EXPECT_EQ(recover(run.folder, m, nullptr).error().message(), "恢复记录无效");
}

TEST(ImageRecovery, OneProcessPerFolder) {
    testsupport::TempDir dir;
    auto first = lock_directory(dir.path());
    ASSERT_TRUE(first) << first.error().full();
    auto second = lock_directory(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "同一结果正在处理");
    first->reset();
    EXPECT_TRUE(lock_directory(dir.path())) << "closing the file releases the lock";
    EXPECT_TRUE(fs::exists(dir.path() / ".image.lock")) << "never deleted";
}

TEST(ImageRecovery, ResumeRefusesAnotherAccount) {
    RunFixture run;
    run.http.handler = [](const Sent&) { return tessalo::Result<HttpReply>(ok(answer(1))); };
    ASSERT_TRUE(run.generate_now());
    run.connection.account_id = "acct-2";
    EXPECT_EQ(resume(run.folder, run.http, run.loader).error().message(), "恢复记录属于其他账号或设备");
}
