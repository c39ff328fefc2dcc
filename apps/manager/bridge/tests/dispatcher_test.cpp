#include "manager/bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "manager/bridge/events.hpp"
#include "tessalo/core/panic/panic_logger.hpp"
#include "tessalo/core/runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;

/// Collects the answers of calls and counts them, so a test sees a second answer.
struct Answers {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<bridge::Answer> got;

    bridge::Responder responder() {
        return [this](bridge::Answer a) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(a));
            cv.notify_all();
        };
    }
    void wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return got.size() >= n; })) << "answer never came";
    }
};

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        panic::set_sink([this](std::string_view event, const json::Value& detail) {
            std::lock_guard lock(m_panic_mutex);
            m_panics.push_back({std::string(event), detail});
        });
        panic::install_panic_logger();
        m_table.add({"echo_url", bridge::Exec::sync, [](bridge::Call& call) -> bridge::Answer {
                         auto url = call.string_arg("url");
                         if (!url) return bridge::reject(url.error());
                         return bridge::answer(commands::ok("ok", {{"url", *url}}));
                     }});
        m_table.add({"set_flag", bridge::Exec::sync, [](bridge::Call& call) -> bridge::Answer {
                         auto enabled = call.bool_arg("enabled");
                         if (!enabled) return bridge::reject(enabled.error());
                         return bridge::bare(json::Value{{"enabled", *enabled}});
                     }});
        m_table.add({"no_args", bridge::Exec::sync, [](bridge::Call&) -> bridge::Answer {
                         return bridge::answer(commands::ok("", nullptr));
                     }});
        m_table.add({"async_url", bridge::Exec::async, [this](bridge::Call& call) -> bridge::Answer {
                         m_async_thread = std::this_thread::get_id();
                         auto url = call.string_arg("url");
                         if (!url) return bridge::reject(url.error());
                         return bridge::bare(*url);
                     }});
        m_table.add({"async_throws", bridge::Exec::async, [](bridge::Call&) -> bridge::Answer {
                         panic::raise("boom in task");
                     }});
        m_table.add({"sync_throws", bridge::Exec::sync, [](bridge::Call&) -> bridge::Answer {
                         throw 42;
                     }});
        m_table.add({"list_payload", bridge::Exec::sync, [](bridge::Call&) -> bridge::Answer {
                         return bridge::answer(commands::ok("x", json::Value::array({1})));
                     }});
        m_table.add({"optional_target", bridge::Exec::async_blocking, [](bridge::Call& call) -> bridge::Answer {
                         auto target = call.optional_string_arg("targetProvider");
                         if (!target) return bridge::reject(target.error());
                         auto work = runtime::spawn_blocking([t = *target] { return t.value_or("<none>"); });
                         return bridge::bare(work.get());
                     }});
    }
    void TearDown() override { panic::set_sink(nullptr); }

    bridge::Answer call_sync(std::string name, json::Value args) {
        Answers a;
        bridge::Dispatcher(nullptr, m_table).dispatch(std::move(name), std::move(args), "main", a.responder());
        a.wait_for(1);
        return a.got.at(0);
    }

    bridge::CommandTable m_table;
    std::mutex m_panic_mutex;
    std::vector<std::pair<std::string, json::Value>> m_panics;
    std::thread::id m_async_thread;
};

TEST_F(DispatcherTest, RejectionTexts) {
    struct Case {
        std::string name;
        json::Value args;
        std::string rejection;
    };
    const std::vector<Case> cases = {
        {"no_such_command", json::Value::object(), "Command no_such_command not found"},
        {"Echo_url", {{"url", "x"}}, "Command Echo_url not found"},
        {"echo_url", json::Value::object(),
         "invalid args `url` for command `echo_url`: command echo_url missing required key url"},
        {"echo_url", nullptr, "invalid args `url` for command `echo_url`: command echo_url missing required key url"},
        {"echo_url", {{"url", 5}}, "invalid args `url` for command `echo_url`: invalid type: integer `5`, expected a string"},
        {"set_flag", {{"enabled", "true"}},
         "invalid args `enabled` for command `set_flag`: invalid type: string \"true\", expected a boolean"},
        {"list_payload", json::Value::object(), "can only flatten structs and maps (got a sequence)"},
    };
    for (const auto& c : cases) {
        auto answer = call_sync(c.name, c.args);
        ASSERT_FALSE(answer.has_value()) << c.name << " must be rejected";
        EXPECT_EQ(answer.error(), c.rejection) << c.name;
    }
}

TEST_F(DispatcherTest, ExtraMembersIgnoredAndArgumentlessCommandsTakeAnyValue) {
    auto answer = call_sync("echo_url", {{"url", "https://x"}, {"other", 1}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, R"({"status":"ok","message":"ok","url":"https://x"})");
    for (const auto& args : {json::Value(nullptr), json::Value("text"), json::Value::array({1, 2})}) {
        auto a = call_sync("no_args", args);
        ASSERT_TRUE(a.has_value()) << args.dump();
        EXPECT_EQ(*a, R"({"status":"ok","message":""})");
    }
}

TEST_F(DispatcherTest, NotFoundReportsUnhandledButStillAnswersOnce) {
    Answers a;
    bool handled = bridge::Dispatcher(nullptr, m_table).dispatch("missing", {}, "main", a.responder());
    EXPECT_FALSE(handled);
    EXPECT_EQ(a.got.size(), 1u) << "a name not in the table is answered at once";
}

TEST_F(DispatcherTest, SyncRunsOnCallingThreadAsyncOnAWorker) {
    Answers a;
    bridge::Dispatcher d(nullptr, m_table);
    EXPECT_TRUE(d.dispatch("echo_url", {{"url", "u"}}, "main", a.responder()));
    EXPECT_EQ(a.got.size(), 1u) << "a synchronous command answers before dispatch returns";

    EXPECT_TRUE(d.dispatch("async_url", {{"url", "u"}}, "main", a.responder()));
    a.wait_for(2);
    EXPECT_NE(m_async_thread, std::this_thread::get_id());
    EXPECT_EQ(*a.got[1], "\"u\"") << "a bare text answer is JSON text";
}

TEST_F(DispatcherTest, AsyncDecodeFailureRejectsFromTheTask) {
    Answers a;
    EXPECT_TRUE(bridge::Dispatcher(nullptr, m_table).dispatch("async_url", {}, "main", a.responder()))
        << "the call is handled even though its arguments do not decode";
    a.wait_for(1);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].error(), "invalid args `url` for command `async_url`: command async_url missing required key url");
}

TEST_F(DispatcherTest, OptionalArgumentAbsentOrNullIsNoneAndBlockingPoolRuns) {
    EXPECT_EQ(*call_sync("optional_target", json::Value::object()), "\"<none>\"");
    EXPECT_EQ(*call_sync("optional_target", {{"targetProvider", nullptr}}), "\"<none>\"");
    EXPECT_EQ(*call_sync("optional_target", {{"targetProvider", "openai"}}), "\"openai\"");
    EXPECT_FALSE(call_sync("optional_target", {{"targetProvider", 1}}).has_value());
}

TEST_F(DispatcherTest, ThrowingTaskIsLoggedOnceAndNextCommandAnswers) {
    auto answer = call_sync("async_throws", json::Value::object());
    EXPECT_FALSE(answer.has_value()) << "the call still gets its one answer";
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(m_panic_mutex);
        ASSERT_EQ(m_panics.size(), 1u) << "reported exactly once";
        EXPECT_EQ(m_panics[0].first, "manager.panic");
        EXPECT_EQ(m_panics[0].second["payload"], "boom in task");
        const auto& loc = m_panics[0].second["location"];
        ASSERT_TRUE(loc.is_object());
        EXPECT_NE(loc["file"].get<std::string>().find("dispatcher_test.cpp"), std::string::npos);
        EXPECT_GT(loc["line"].get<int>(), 0);
        EXPECT_EQ(json::write_compact(m_panics[0].second).rfind(R"({"payload":)", 0), 0u) << "payload first";
    }
    EXPECT_TRUE(call_sync("async_url", {{"url", "next"}}).has_value());

    auto sync_answer = call_sync("sync_throws", json::Value::object());
    EXPECT_FALSE(sync_answer.has_value());
    std::lock_guard lock(m_panic_mutex);
    ASSERT_EQ(m_panics.size(), 2u);
    EXPECT_EQ(m_panics[1].second["payload"], "非字符串 panic payload") << "a thrown number carries no text";
    EXPECT_TRUE(m_panics[1].second["location"].is_null());
}

TEST_F(DispatcherTest, ManyOverlappingAsyncCallsEachAnswerOnce) {
    Answers a;
    bridge::Dispatcher d(nullptr, m_table);
    constexpr int kCalls = 200;
    for (int i = 0; i < kCalls; ++i) d.dispatch("async_url", {{"url", std::to_string(i)}}, "main", a.responder());
    a.wait_for(kCalls);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(a.got.size(), static_cast<std::size_t>(kCalls));
}

TEST(Events, EmitGoesToTheRegisteredSinkOnly) {
    std::vector<std::string> seen;
    bridge::emit("dropped", 1);  // no sink: nothing happens
    bridge::set_event_sink([&](std::string_view e, const json::Value& p) { seen.push_back(std::string(e) + p.dump()); });
    bridge::emit("codex-install-progress", {{"percent", 5}});
    bridge::set_event_sink(nullptr);
    bridge::emit("after", 2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], R"(codex-install-progress{"percent":5})");
}

}  // namespace
