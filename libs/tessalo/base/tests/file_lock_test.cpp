#include "tessalo/base/file_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::expected<tessalo::FileLock, int> try_lock(const fs::path& path) {
    return tessalo::FileLock::try_take(tessalo::open_lock_file(path));
}

TEST(FileLock, KeepsASecondHolderOutUntilTheFirstGoes) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "x.lock";
    {
        auto first = try_lock(path);
        ASSERT_TRUE(first) << "a fresh lock file is free: " << first.error();
        auto second = try_lock(path);
        ASSERT_FALSE(second) << "a second open in this process is kept out like another process";
        EXPECT_EQ(second.error(), EWOULDBLOCK);
        auto timed = tessalo::FileLock::take_within(tessalo::open_lock_file(path), 60ms);
        ASSERT_FALSE(timed) << "still held when the wait runs out";
        EXPECT_EQ(timed.error(), EWOULDBLOCK) << "a timeout reads like a busy lock, for callers that word it";
    }
    EXPECT_TRUE(try_lock(path)) << "dropping the holder releases the lock";
    EXPECT_TRUE(fs::exists(path)) << "the lock file is never removed";
}

TEST(FileLock, ReleasesWhenAnExceptionLeavesTheHolder) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "x.lock";
    try {
        auto held = try_lock(path);
        ASSERT_TRUE(held);
        throw std::runtime_error("fault while held");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(try_lock(path)) << "the unwound holder closed its descriptor";
}

TEST(FileLock, WaitersGetTheLockOnceReleased) {
    testsupport::TempDir dir;
    const auto path = dir.path() / "x.lock";
    for (const bool bounded : {false, true}) {
        std::optional<tessalo::FileLock> first;
        first.emplace(*try_lock(path));
        std::thread releaser([&] {
            std::this_thread::sleep_for(50ms);
            first.reset();
        });
        auto waited = bounded ? tessalo::FileLock::take_within(tessalo::open_lock_file(path), 5s)
                              : tessalo::FileLock::take(tessalo::open_lock_file(path));
        releaser.join();
        EXPECT_TRUE(waited) << (bounded ? "the bounded wait" : "the open wait") << " sees the release";
    }
}

TEST(FileLock, OpeningRefusesALinkAndFailsWithoutALock) {
    testsupport::TempDir dir;
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "link.lock");
    errno = 0;
    auto fd = tessalo::open_lock_file(dir.path() / "link.lock");
    EXPECT_LT(fd.get(), 0) << "a planted link is never followed to create a file elsewhere";
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    auto lock = tessalo::FileLock::try_take(std::move(fd));
    ASSERT_FALSE(lock) << "no descriptor, no lock";
    EXPECT_EQ(lock.error(), EBADF);
}

}  // namespace
