// Runs the fuzzers' checks on every file of the checked-in corpus (reproducers of faults
// found so far, and seeds), and on reproducers too large to keep as files, so that every
// build catches a regression without a fuzzer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/checks.hpp"
#include "fuzz/session_meta_splice_check.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

using Check = std::string (*)(std::string_view);

void replay(const char* dir, Check check) {
    fs::path corpus = fs::path(TESSALO_FUZZ_CORPUS_DIR) / dir;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(check(read_file(entry.path())), "") << entry.path().filename();
    }
    EXPECT_GT(files, 0u) << corpus;
}

TEST(FuzzReplay, TomlParseRender) {
    replay("toml_parse_render", fuzz_checks::toml_parse_render);
    // An 80 KB dotted key or header, deep arrays and inline tables, a 1 MB one-line array.
    for (const auto& text : {repeat("a.", 40000) + "a = 1\n", "[" + repeat("a.", 40000) + "a]\n",
                             "x = " + repeat("[", 8000) + repeat("]", 8000) + "\n", "x = " + repeat("{a=", 8000),
                             "x = [" + repeat("12345, ", 150000) + "1]\n"})
        EXPECT_EQ(fuzz_checks::toml_parse_render(text), "") << text.substr(0, 40);
}

TEST(FuzzReplay, TomlEdits) { replay("toml_edits", fuzz_checks::toml_edits); }

TEST(FuzzReplay, RelayMerge) { replay("relay_merge", fuzz_checks::relay_merge); }

TEST(FuzzReplay, JsonRead) {
    replay("json_read", fuzz_checks::json_read);
    std::string keys = "{";
    for (int i = 0; i < 20000; ++i) keys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    keys += "\"k5\":0}";
    for (const auto& text : {repeat("[", 8000), keys, "1" + std::string(400, '0') + "e-1",
                             "0." + std::string(400, '0') + "1"})
        EXPECT_EQ(fuzz_checks::json_read(text), "") << text.substr(0, 40);
}

TEST(FuzzReplay, SessionMetaSplice) { replay("session_meta_splice", fuzz_checks::session_meta_splice); }

}  // namespace
