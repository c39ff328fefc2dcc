// Memory the editor needs on shapes that once cost quadratic memory or a full value tree:
// long dotted keys (plain and inside inline tables) and a long one-line array. Counted by
// the allocation functions below, compared with toml++ on the same text; never timed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tessalo/core/toml_edit/toml_edit.hpp"

namespace {

std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void note_alloc(std::size_t n) {
    auto now = g_live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    auto peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Never inlined: an optimising compiler that inlines these into a new/delete expression sees
// the header arithmetic and the malloc/free pair against the operator's own contract, and
// reports out-of-bounds access and a mismatched free that are not there.
[[gnu::noinline]] void* operator new(std::size_t n) {
    auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
    if (!p) throw std::bad_alloc();
    *p = n;
    note_alloc(n);
    return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (!p) return;
    auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
    g_live.fetch_sub(static_cast<long long>(*base));
    std::free(base);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

template <class F>
long long peak_of(F f) {
    auto base = g_live.load();
    g_peak.store(base);
    f();
    return g_peak.load() - base;
}

std::string dotted_keys(bool inline_table) {
    std::string out;
    for (int line = 0; line < 48; ++line) {
        std::string key;
        for (int part = 0; part < 250; ++part) {
            if (part) key += '.';
            key += "k" + std::to_string(line) + "_" + std::to_string(part);
        }
        if (inline_table) out += "t" + std::to_string(line) + " = { " + key + " = 1 }\n";
        else out += key + " = 1\n";
    }
    return out;
}

std::string long_array() {
    std::string out = "x = [";
    while (out.size() < 200'000) out += "12345, ";
    return out + "1]\n";
}

TEST(TomlEditCost, EditingNeedsNoMoreThanThreeTimesWhatTomlppNeedsToRead) {
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"dotted keys of 250 parts", dotted_keys(false)},
        {"inline tables with a 250-part dotted key", dotted_keys(true)},
        {"a 200 KB one-line array", long_array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long long reader = peak_of([&] { ASSERT_TRUE(toml_edit::validate(c.text)); });
        long long editor = peak_of([&] {
            auto doc = toml_edit::Document::parse(c.text);
            ASSERT_TRUE(doc) << doc.error().full();
            auto root = doc->root();
            EXPECT_FALSE(root.keys().empty());
            root.set("added", toml_edit::Value::integer(1));
            EXPECT_EQ(doc->render(), c.text + "added = 1\n");
        });
        EXPECT_LE(editor, 3 * reader) << "editor peak " << editor << " B, toml++ peak " << reader << " B";
    }
}

}  // namespace
