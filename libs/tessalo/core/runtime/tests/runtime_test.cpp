#include "tessalo/core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tessalo/core/account_lock/account_lock.hpp"
#include "tessalo/core/panic/panic_logger.hpp"

namespace {

using namespace std::chrono_literals;

TEST(FifoLock, WaitersAreServedInArrivalOrder) {
    runtime::FifoLock lock;
    auto held = lock.lock();
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    constexpr int kWaiters = 8;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] {
            auto g = lock.lock();
            std::lock_guard l(order_mutex);
            order.push_back(i);
        });
        // Each waiter has taken its place in line before the next one starts.
        while (lock.contenders() != static_cast<std::uint64_t>(i + 2)) std::this_thread::yield();
    }
    EXPECT_FALSE(lock.try_lock().owns_lock()) << "held and waited for";
    held.release();
    for (auto& t : threads) t.join();
    std::vector<int> expected;
    for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(lock.try_lock().owns_lock());
}

TEST(FifoLock, SingleHolderUnderContention) {
    auto& lock = account_lock::ASSISTANT_ACCOUNT_LOCK;
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    std::latch finished(16);
    for (int i = 0; i < 16; ++i) {
        runtime::spawn([&] {
            {
                auto guard = account_lock::lock_macos_account();
                int now = ++inside;
                int prev = max_inside.load();
                while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {
                }
                std::this_thread::sleep_for(1ms);
                --inside;
            }
            finished.count_down();
        });
    }
    finished.wait();
    EXPECT_EQ(max_inside.load(), 1);
    EXPECT_EQ(lock.contenders(), 0u);
}

TEST(Runtime, SpawnBlockingYieldsValueOrRethrows) {
    auto f = runtime::spawn_blocking([] { return 41 + 1; });
    EXPECT_EQ(f.get(), 42);
    auto g = runtime::spawn_blocking([]() -> int { throw std::runtime_error("disk gone"); });
    EXPECT_THROW(g.get(), std::runtime_error) << "a dead blocking step reaches the awaiting body";
}

TEST(Runtime, WaitingTasksDoNotStarveTheHolder) {
    // More tasks than worker threads wait for a lock that a later task releases: the pool
    // has to grow, or this deadlocks.
    runtime::FifoLock lock;
    auto held = lock.lock();
    const int waiters = static_cast<int>(std::thread::hardware_concurrency()) * 2 + 4;
    std::latch done(waiters);
    for (int i = 0; i < waiters; ++i) {
        runtime::spawn([&] {
            { auto g = lock.lock(); }
            done.count_down();
        });
    }
    std::atomic<bool> released{false};
    runtime::spawn([&] {
        released = true;
        held.release();
    });
    done.wait();
    EXPECT_TRUE(released.load());
}

TEST(Runtime, ThrowingTaskIsReportedAndPoolKeepsServing) {
    std::mutex m;
    std::vector<json::Value> reports;
    panic::set_sink([&](std::string_view, const json::Value& d) { std::lock_guard l(m); reports.push_back(d); });
    panic::install_panic_logger();
    runtime::spawn([] { throw std::runtime_error("task failed"); });
    std::atomic<bool> ran{false};
    for (int i = 0; i < 200 && !ran; ++i) {
        runtime::spawn([&] { ran = true; });
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(ran.load());
    for (int i = 0; i < 200; ++i) {
        std::lock_guard l(m);
        if (!reports.empty()) break;
    }
    std::this_thread::sleep_for(20ms);
    panic::set_sink(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["payload"], "task failed");
    EXPECT_TRUE(reports[0]["location"].is_null()) << "a plain exception carries no position";
}

TEST(PanicDetail, PayloadKinds) {
    auto detail_of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return panic::panic_detail(std::current_exception());
        }
    };
    EXPECT_EQ(detail_of(std::string("built text"))["payload"], "built text");
    EXPECT_EQ(detail_of("fixed text")["payload"], "fixed text");
    EXPECT_EQ(detail_of(7)["payload"], "非字符串 panic payload");
    struct Record {
        int x;
    };
    EXPECT_EQ(detail_of(Record{1})["payload"], "非字符串 panic payload");
}

}  // namespace
