#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "tessalo/base/fault_lock.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/result.hpp"

namespace {

using tessalo::Error;
using tessalo::ErrorKind;
using tessalo::Shows;
using tessalo::TextPosition;

TEST(Error, ContextKeepsWhatCallersActOn) {
    const Error cause = Error(ErrorKind::timeout, "operation timed out").at({3, 7});
    const Error wrapped = cause.context("send diagnostic events").context("upload");
    EXPECT_EQ(wrapped.message(), "upload") << "the outermost text is what the user sees";
    EXPECT_EQ(wrapped.full(), "upload: send diagnostic events: operation timed out");
    EXPECT_EQ(wrapped.innermost(), "operation timed out");
    EXPECT_EQ(wrapped.kind(), ErrorKind::parse) << "`at` marks a parse error";
    EXPECT_EQ(wrapped.position(), (TextPosition{3, 7})) << "a position survives every layer of context";

    const Error busy = tessalo::os_error(EWOULDBLOCK).with_kind(ErrorKind::would_block).context("take the guard");
    EXPECT_TRUE(busy.is(ErrorKind::would_block)) << "the start-up tells another instance by the kind, not the text";
    EXPECT_EQ(busy.os_code(), EWOULDBLOCK) << "the system error number survives context";
    EXPECT_FALSE(Error("plain").kind()) << "most errors carry no kind";
}

TEST(Error, ContextThatShowsTheCauseJoinsItIntoTheMessage) {
    const Error cause = Error("deep cause").context("X 是符号链接，已拒绝读取");
    const Error named = cause.context("/tmp/rollout.jsonl", Shows::outer_and_cause);
    EXPECT_EQ(named.message(), "/tmp/rollout.jsonl: X 是符号链接，已拒绝读取")
        << "an outer text that only names the path still shows why";
    EXPECT_EQ(named.innermost(), "deep cause") << "the deeper causes stay for the logs";
    EXPECT_EQ(named.lines().size(), 2u);
    EXPECT_EQ(Error().context("only", Shows::outer_and_cause).message(), "only")
        << "an empty error has no cause to join";
}

TEST(Error, TextPositionCountsLinesAndByteColumns) {
    struct Case {
        std::string_view text;
        std::size_t offset;
        TextPosition want;
    };
    const Case cases[] = {
        {"", 0, {1, 1}},
        {"abc", 2, {1, 3}},
        {"a\nbc", 2, {2, 1}},
        {"a\r\nb", 3, {2, 1}},
        {"a\r\nb", 2, {1, 3}},  // the carriage return is a column like any byte
        {"中x", 3, {1, 4}},      // columns count bytes
        {"ab\n", 99, {2, 1}},   // past the end: the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextPosition::of(c.text, c.offset), c.want) << c.text << " @" << c.offset;
}

TEST(FaultLock, AFaultWhileHeldBreaksItForGood) {
    tessalo::FaultLock lock("store is unavailable");
    {
        auto held = lock.lock();
        ASSERT_TRUE(held);
    }
    auto error_answer = [&]() -> tessalo::Result<void> {
        auto held = TESSALO_TRY(lock.lock());
        return tessalo::fail("nothing to take");
    };
    EXPECT_FALSE(error_answer());
    ASSERT_TRUE(lock.lock()) << "an error answer is not a fault";

    EXPECT_THROW(
        {
            auto held = lock.lock();
            EXPECT_TRUE(held);
            throw std::runtime_error("disk vanished");
        },
        std::runtime_error);
    for (int i = 0; i < 2; ++i) {
        auto refused = lock.lock();
        ASSERT_FALSE(refused) << "a broken lock stays broken";
        EXPECT_EQ(refused.error().message(), "store is unavailable");
    }
    std::thread other([&] { EXPECT_FALSE(lock.lock()) << "the refusal never waits and holds nothing"; });
    other.join();
}

TEST(FaultLock, OnlyAnExceptionLeavingTheHolderBreaksIt) {
    tessalo::FaultLock lock("a");
    tessalo::FaultLock other("b");
    {
        auto held = lock.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
    }
    EXPECT_TRUE(lock.lock()) << "an exception caught inside the holder's scope is not a fault";

    try {
        auto held = other.lock();
        throw std::runtime_error("fault");
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(other.lock());
    EXPECT_TRUE(lock.lock()) << "a fault breaks only the lock it was under";

    // A cleanup that takes the lock while another exception unwinds did not fault itself.
    struct Cleanup {
        tessalo::FaultLock& lock;
        bool& taken;
        ~Cleanup() { taken = lock.lock().has_value(); }
    };
    bool taken = false;
    try {
        Cleanup cleanup{lock, taken};
        throw std::runtime_error("unwinding");
    } catch (const std::exception&) {
    }
    EXPECT_TRUE(taken);
    EXPECT_TRUE(lock.lock()) << "an exception already in flight when the lock was taken is not its fault";
}

}  // namespace
