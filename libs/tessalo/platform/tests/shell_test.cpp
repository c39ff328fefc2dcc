// The shell's platform-neutral parts: answers answered once, dialog options and answers, the
// embedded-file decoder, the page bridge script, and FakeShell's own bookkeeping.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include <brotli/encode.h>

#include "tessalo/platform/env.hpp"
#include "tessalo/platform/fake_shell.hpp"
#include "tessalo/platform/shell.hpp"

namespace {

TEST(Reply, AnswersExactlyOnceAcrossThreads) {
    std::atomic<int> calls{0};
    std::string first;
    platform::Reply reply([&](bool ok, std::string text) {
        ++calls;
        first = (ok ? "ok " : "err ") + text;
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([reply, i] { i % 2 ? reply.ok("1") : reply.err("x"); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1) << "a call is answered once even when several answers race";
    platform::Reply empty;
    empty.ok("null");  // a default reply has nowhere to go and must not crash
}

TEST(DialogOptions, ReadLenientlyAndAnswerByKind) {
    auto spec = platform::parse_dialog_options(
        R"({"kind":"open","title":"选择","multiple":true,"directory":false,"unknown":1,
            "filters":[{"name":"Apps","extensions":["app","zip"]},"junk"],"defaultPath":"/tmp"})");
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->kind, platform::DialogKind::open);
    EXPECT_EQ(spec->title, "选择");
    EXPECT_TRUE(spec->multiple);
    ASSERT_EQ(spec->filters.size(), 1u) << "a filter that is not an object is skipped";
    EXPECT_EQ(spec->filters[0].extensions, (std::vector<std::string>{"app", "zip"}));

    EXPECT_EQ(platform::parse_dialog_options("{}")->kind, platform::DialogKind::open) << "open is the default";
    EXPECT_FALSE(platform::parse_dialog_options("[]").has_value());
    EXPECT_FALSE(platform::parse_dialog_options(R"({"kind":"print"})").has_value());
    EXPECT_FALSE(platform::parse_dialog_options("{").has_value());

    struct Case {
        platform::DialogKind kind;
        bool multiple;
        platform::DialogAnswer answer;
        const char* json;
    } cases[] = {
        {platform::DialogKind::confirm, false, {true, {}}, "true"},
        {platform::DialogKind::ask, false, {false, {}}, "false"},
        {platform::DialogKind::message, false, {true, {}}, "true"},
        {platform::DialogKind::open, false, {false, {}}, "null"},
        {platform::DialogKind::open, false, {false, {"/a b/\"c\""}}, R"("/a b/\"c\"")"},
        {platform::DialogKind::open, true, {false, {"/a", "/b"}}, R"(["/a","/b"])"},
        {platform::DialogKind::save, false, {false, {"/s.json"}}, R"("/s.json")"},
        {platform::DialogKind::open, false, {false, {std::string("/bad\xff")}}, "\"/bad\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        platform::DialogSpec s;
        s.kind = c.kind;
        s.multiple = c.multiple;
        EXPECT_EQ(platform::dialog_answer_json(s, c.answer), c.json);
    }
}

TEST(EmbeddedFiles, DecompressAndRefuseDamage) {
    const std::string text = "<!doctype html><title>x</title>" + std::string(4000, 'a');
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string compressed(size, '\0');
    ASSERT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(compressed.data())));
    compressed.resize(size);

    platform::Asset asset{"/index.html", "text/html", compressed, text.size()};
    auto out = platform::decompress_asset(asset);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, text);

    platform::Asset wrong_size = asset;
    wrong_size.size = text.size() - 1;
    EXPECT_FALSE(platform::decompress_asset(wrong_size).has_value()) << "a size mismatch is damage";
    std::string cut = compressed.substr(0, compressed.size() / 2);
    platform::Asset truncated{"/index.html", "text/html", cut, text.size()};
    EXPECT_FALSE(platform::decompress_asset(truncated).has_value());
}

TEST(BridgeScript, InstallsTheApiOnceAndParsesAnswers) {
    const std::string script = platform::bridge_script("tessalo");
    EXPECT_NE(script.find(R"("tessalo:interactive")"), std::string::npos) << "the console's interactive signal";
    EXPECT_NE(script.find(R"(window.webkit.messageHandlers["tessalo"])"), std::string::npos);
    EXPECT_EQ(script.find("@HANDLER@"), std::string::npos);
    for (const char* member : {"invoke:", "listen:", "openDialog:", "__answer", "__event"})
        EXPECT_NE(script.find(member), std::string::npos) << member;
    EXPECT_NE(script.find("JSON.parse(text)"), std::string::npos) << "answers are JSON text parsed by the page";
    EXPECT_EQ(script.find("eval("), std::string::npos) << "the page's policy forbids eval";
}

TEST(WebViewEnvironment, WindowChoicesUnlessTheUserChose) {
    struct Case {
        const char* name;
        const char* ours;
    } cases[] = {{platform::k_disable_dmabuf_renderer, "1"}, {platform::k_javascript_jit, "0"}};
    for (const auto& c : cases) {
        const char* before = std::getenv(c.name);
        const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;

        ::unsetenv(c.name);
        platform::env::reload();
        platform::prepare_web_view_environment();
        ASSERT_NE(std::getenv(c.name), nullptr) << c.name;
        EXPECT_STREQ(std::getenv(c.name), c.ours) << c.name;
        EXPECT_FALSE(platform::env::contains(c.name)) << c.name << ": programs the manager starts keep the user's environment";

        ::setenv(c.name, "user", 1);
        platform::env::reload();
        platform::prepare_web_view_environment();
        EXPECT_STREQ(std::getenv(c.name), "user") << c.name << ": the user's own value stays";
        EXPECT_EQ(platform::env::get(c.name), "user") << c.name;

        if (saved) ::setenv(c.name, saved->c_str(), 1);
        else ::unsetenv(c.name);
        platform::env::reload();
    }
}

TEST(BridgeOrigin, OnlyTheConsolesOwnPagesMayCall) {
    platform::ShellConfig config;  // tessalo://app
    struct Case {
        const char* uri;
        bool allowed;
    } cases[] = {
        {"tessalo://app/index.html", true},
        {"tessalo://app/", true},
        {"tessalo://app.evil/index.html", false},
        {"tessalo://apple/index.html", false},
        {"https://app/index.html", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::is_console_uri(c.uri, config), c.allowed) << c.uri;
}

TEST(FakeShell, PublicEntriesCheckTheirInput) {
    platform::FakeShell shell;
    EXPECT_FALSE(shell.create_window({"", "/index.html", "t", {}, {}, {}}).has_value()) << "a label is required";
    EXPECT_FALSE(shell.create_window({"main", "index.html", "t", {}, {}, {}}).has_value()) << "pages are paths";
    ASSERT_TRUE(shell.create_window({"main", "/index.html", "t", {}, {}, {}}).has_value());
    EXPECT_FALSE(shell.create_window({"main", "/index.html", "t", {}, {}, {}}).has_value()) << "labels are unique";
    EXPECT_FALSE(shell.show_window("other").has_value());
    EXPECT_FALSE(shell.set_tray_menu("tray", {}).has_value()) << "no such tray";
    EXPECT_FALSE(shell.install_tray({"t", {{"", "x", true}}, false, {}, {}}).has_value()) << "items need ids";
    EXPECT_EQ(shell.calls(), (std::vector<std::string>{"create_window main"})) << "refused calls never reach the backend";
}

TEST(FakeShell, DialogAnswersArriveOnTheMainLoopInOrder) {
    platform::FakeShell shell;
    shell.dialog_answers.push_back({true, {}});
    std::vector<platform::DialogAnswer> got;
    shell.show_dialog({platform::DialogKind::confirm, "a"}, [&](platform::DialogAnswer a) { got.push_back(a); });
    shell.show_dialog({platform::DialogKind::open, "b"}, [&](platform::DialogAnswer a) { got.push_back(a); });
    EXPECT_TRUE(got.empty()) << "answers come later, from the loop";
    shell.drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].confirmed);
    EXPECT_EQ(got[1], platform::DialogAnswer{}) << "no prepared answer: cancelled";
}

TEST(FakeShell, EmitFromAnyThreadAndEmptyPayloadIsNull) {
    platform::FakeShell shell;
    std::thread t([&] { shell.emit("codex-install-progress", R"({"p":1})"); });
    t.join();
    shell.emit("x", "");
    shell.emit("", "1");  // no name: dropped
    auto events = shell.emitted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload_json, R"({"p":1})");
    EXPECT_EQ(events[1].payload_json, "null");
}

}  // namespace
