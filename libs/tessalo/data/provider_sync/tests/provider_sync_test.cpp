// The pieces of provider sync: line rewriting, the current provider, the rollout list, the
// desktop-state normalisation, the target list and the entry's refusals.

#include <gtest/gtest.h>

#include <fstream>

#include "tessalo/platform/env.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/data/provider_sync/provider_sync.hpp"
#include "support/sqlite_fixture.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using provider_sync::ProviderSyncStatus;
using provider_sync::detail::rewrite_rollout;
using testsupport::write_file;

// ---- Rewriting rollout text --------------------------------------------------------------

TEST(ProviderSyncRewrite, OnlySessionMetaRecordsChangeAndLineEndsStay) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        std::size_t records;
    };
    const Case cases[] = {
        {"provider replaced in place, CRLF kept",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"openai\",\"id\":\"a\"}}\r\nx\r\n",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\",\"id\":\"a\"}}\r\nx\r\n", 1},
        {"missing provider added as the last key, no final line end kept",
         "{\"type\":\"session_meta\",\"payload\":{\"id\":\"a\"}}",
         "{\"type\":\"session_meta\",\"payload\":{\"id\":\"a\",\"model_provider\":\"t\"}}", 1},
        {"spacing rewritten compact only on changed lines",
         "{ \"type\": \"session_meta\", \"payload\": {\"model_provider\": 5} }\n{ \"type\": \"other\" }\n",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\"}}\n{ \"type\": \"other\" }\n", 1},
        {"already the target: byte for byte",
         "{ \"type\":\"session_meta\", \"payload\":{\"model_provider\":\"t\"}}\n",
         "{ \"type\":\"session_meta\", \"payload\":{\"model_provider\":\"t\"}}\n", 1},
        {"payload not an object: not a record", "{\"type\":\"session_meta\",\"payload\":[1]}\n",
         "{\"type\":\"session_meta\",\"payload\":[1]}\n", 0},
        {"not JSON, blank lines and escapes kept",
         "session_meta but not json\n \t\r\n{\"type\":\"x\",\"t\":\"\\u00e9\"}\n",
         "session_meta but not json\n \t\r\n{\"type\":\"x\",\"t\":\"\\u00e9\"}\n", 0},
        {"type written with an escape still counts",
         "{\"type\":\"session\\u005fmeta\",\"payload\":{}}\n",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\"}}\n", 1},
        {"non-ASCII text stays raw", "{\"type\":\"session_meta\",\"payload\":{\"title\":\"你好\"}}\n",
         "{\"type\":\"session_meta\",\"payload\":{\"title\":\"你好\",\"model_provider\":\"t\"}}\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = rewrite_rollout(c.in, "t");
        EXPECT_EQ(r.text, c.out);
        EXPECT_EQ(r.session_meta_count, c.records);
        EXPECT_EQ(r.changed, c.in != c.out);
    }
}

TEST(ProviderSyncRewrite, FirstIdAndCwdAndProvidersAreCollected) {
    const auto r = rewrite_rollout(
        "{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"  \",\"model_provider\":\"a\"}}\n"
        "{\"type\":\"session_meta\",\"payload\":{\"id\":\"one\",\"cwd\":\"\\\\\\\\?\\\\D:\\\\x\"}}\n"
        "{\"type\":\"session_meta\",\"payload\":{\"id\":\"two\",\"cwd\":\"/y\",\"model_provider\":\"t\"}}\n",
        "t");
    EXPECT_EQ(r.session_id, "one");
    EXPECT_EQ(r.cwd, "D:/x") << "a blank cwd has no desktop form: the next one is taken";
    EXPECT_EQ(r.providers, (std::vector<std::string>{"a", "(missing)", "t"}));
    EXPECT_EQ(r.session_meta_lines.size(), 3u);
}

TEST(ProviderSyncRewrite, EncryptedContentWarningNamesOthersAndCountsAll) {
    using provider_sync::detail::build_encrypted_content_warning;
    EXPECT_FALSE(build_encrypted_content_warning({{"t", 3}}, "t"));
    EXPECT_EQ(build_encrypted_content_warning({{"openai", 1}, {"t", 2}}, "t"),
              "检测到 3 个会话文件包含来自 openai 的 encrypted_content。可见会话元数据已同步到 t，但继续或压缩这些历史可能出现 "
              "invalid_encrypted_content；需要可靠续聊时请切回原供应商/账号或开启新会话。");
}

// ---- config.toml ---------------------------------------------------------------------------

TEST(ProviderSyncRewrite, ScanFindsUserEventsAndEncryptedContentAnywhereInALine) {
    struct Case {
        const char* name;
        std::string line;  ///< one line after the session_meta record
        bool user_event;
        bool encrypted;
    };
    const Case cases[] = {
        {"neither", "{\"type\":\"response_item\",\"payload\":{\"a_b\":\"_\"}}\n", false, false},
        {"quoted user_message", "{\"payload\":{\"type\":\"user_message\"}}\n", true, false},
        {"quoted user_input at the very end, no line end", "x\"user_input\"", true, false},
        {"unquoted words are no user event", "user_message user_input\n", false, false},
        {"cut short at the end", "\"user_messag\n", false, false},
        {"encrypted_content at the very start", "encrypted_content\r\n", false, true},
        {"after other underscores", "__a_b_encrypted_content_\"user_input\"__\n", true, true},
        {"lone underscore first", "_\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const fs::path file = dir.path() / "rollout-a.jsonl";
        write_file(file, "{\"type\":\"session_meta\",\"payload\":{\"id\":\"a\"}}\n" + c.line);
        const auto scan = provider_sync::detail::scan_session_changes({file}, "t");
        ASSERT_TRUE(scan) << scan.error().message();
        ASSERT_EQ(scan->changes.size(), 1u);
        EXPECT_EQ(scan->changes[0].has_user_event, c.user_event);
        EXPECT_EQ(scan->changes[0].has_encrypted_content, c.encrypted);
    }
}

TEST(ProviderSyncRewrite, LinesLongerThanWhatIsHeldAreCheckedPieceByPiece) {
    // The scan reads 1 MiB pieces and holds lines up to 4 MiB; longer ones are walked in
    // pieces. Words and UTF-8 sequences cut by a piece boundary must still count.
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::string first = "{\"type\":\"session_meta\",\"payload\":{\"id\":\"a\",\"model_provider\":\"old\"}}\n";
    /// A 9 MiB response_item line with `word` written across the file offset `at`.
    auto long_line = [&](const std::string& word, std::size_t at) {
        std::string line = "{\"type\":\"response_item\",\"payload\":\"" + std::string(9 * MiB, 'x') + "\"}\n";
        line.replace(at - first.size() - word.size() / 2, word.size(), word);
        return line;
    };
    const std::string meta_after = "{\"type\":\"session_meta\",\"payload\":{\"id\":\"b\",\"model_provider\":\"old\"}}\n";
    struct Case {
        const char* name;
        std::string line;
        bool user_event;
        bool encrypted;
        bool valid;
    };
    const Case cases[] = {
        {"a user event across the boundary while the line is still held", long_line("\"user_message\"", 2 * MiB), true,
         false, true},
        {"encrypted content across a boundary after the line went to pieces", long_line("encrypted_content", 6 * MiB), false,
         true, true},
        {"a three-byte character across a boundary", long_line("\xE4\xB8\xAD", 7 * MiB), false, false, true},
        {"an ill-formed byte deep in the line", long_line("\xFF", 8 * MiB), false, false, false},
        {"a long session_meta record is still rewritten",
         "{\"type\":\"session_meta\",\"payload\":{\"id\":\"c\",\"cwd\":\"" + std::string(6 * MiB, 'c') +
             "\",\"model_provider\":\"old\"}}\n",
         false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const fs::path file = dir.path() / "rollout-a.jsonl";
        write_file(file, first + c.line + meta_after);
        const auto scan = provider_sync::detail::scan_session_changes({file}, "t");
        if (!c.valid) {
            ASSERT_FALSE(scan);
            EXPECT_NE(scan.error().message().find("valid UTF-8"), std::string::npos) << scan.error().message();
            continue;
        }
        ASSERT_TRUE(scan) << scan.error().message();
        ASSERT_EQ(scan->changes.size(), 1u);
        const auto& change = scan->changes[0];
        EXPECT_EQ(change.has_user_event, c.user_event);
        EXPECT_EQ(change.has_encrypted_content, c.encrypted);
        const bool long_meta = c.line.starts_with("{\"type\":\"session_meta\"");
        ASSERT_EQ(change.edits.size(), long_meta ? 3u : 2u) << "every session_meta record, whatever its length";
        EXPECT_EQ(change.edits.back().offset, first.size() + c.line.size())
            << "the record after the long line is found at its byte offset";
        EXPECT_EQ(change.edits.back().replacement, "{\"type\":\"session_meta\",\"payload\":{\"id\":\"b\",\"model_provider\":\"t\"}}");
    }
}

namespace {

/// `content` with the edits of `plan` (offsets from the content's start) applied.
std::string applied(std::string_view content, const provider_sync::detail::LinePlan& plan) {
    std::string out;
    std::uint64_t at = 0;
    for (const auto& edit : plan.edits) {
        out.append(content.substr(at, edit.offset - at));
        out += edit.replacement;
        at = edit.offset + edit.length;
    }
    out.append(content.substr(at));
    return out;
}

}  // namespace

TEST(ProviderSyncRewrite, SplicedSessionMetaChangesOnlyTheProvider) {
    using provider_sync::detail::LinePlan;
    using provider_sync::detail::MetaSplicer;
    const std::string long_text(provider_sync::detail::MAX_META_TEXT + 1, 'p');
    struct Case {
        const char* name;
        std::string line;
        std::string out;  // empty: not a session_meta record
        std::string provider = "openai";
    };
    const Case cases[] = {
        {"provider replaced, spacing and escapes kept",
         "{ \"type\" : \"session_meta\", \"payload\" : {\"id\":\"a\\u0062\", \"model_provider\" : \"openai\" , \"x\":\"\\/\"} }\r\n",
         "{ \"type\" : \"session_meta\", \"payload\" : {\"id\":\"a\\u0062\", \"model_provider\" : \"t\" , \"x\":\"\\/\"} }\r\n"},
        {"type written with escapes", "{\"type\":\"session\\u005fmeta\",\"payload\":{\"model_provider\":\"openai\"}}",
         "{\"type\":\"session\\u005fmeta\",\"payload\":{\"model_provider\":\"t\"}}"},
        {"missing provider added last", "{\"type\":\"session_meta\",\"payload\":{\"id\":\"a\",\"git\":{\"model_provider\":1} }}",
         "{\"type\":\"session_meta\",\"payload\":{\"id\":\"a\",\"git\":{\"model_provider\":1} ,\"model_provider\":\"t\"}}", "(missing)"},
        {"empty payload", "{\"payload\":{ },\"type\":\"session_meta\"}",
         "{\"payload\":{ \"model_provider\":\"t\"},\"type\":\"session_meta\"}", "(missing)"},
        {"number provider", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":-12.5e+3 ,\"id\":\"a\"}}",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\" ,\"id\":\"a\"}}", "(missing)"},
        {"null provider last", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":null}}",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\"}}", "(missing)"},
        {"object provider", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":{\"a\":[1,{}]},\"id\":\"a\"}}",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\",\"id\":\"a\"}}", "(missing)"},
        {"provider too long to keep", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"" + long_text + "\"}}",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\"}}", "(missing)"},
        {"already the target", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\"}}",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\"}}", "t"},
        {"repeated provider", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"a\",\"model_provider\":\"b\"}}", ""},
        {"repeated type", "{\"type\":\"session_meta\",\"type\":\"session_meta\",\"payload\":{}}", ""},
        {"payload not an object", "{\"type\":\"session_meta\",\"payload\":[{\"model_provider\":\"a\"}]}", ""},
        {"another type", "{\"type\":\"session_metadata\",\"payload\":{}}", ""},
        {"not JSON", "{\"type\":\"session_meta\",\"payload\":{}", ""},
        {"trailing text", "{\"type\":\"session_meta\",\"payload\":{}} x", ""},
        {"an array", "[{\"type\":\"session_meta\",\"payload\":{}}]", ""},
        // Numbers too large for a double: Codex reads the record, so it is relabelled, and
        // only a splice keeps the number.
        {"number out of range", "{\"type\":\"session_meta\",\"payload\":{\"n\":1e400, \"model_provider\":\"a\"}}",
         "{\"type\":\"session_meta\",\"payload\":{\"n\":1e400, \"model_provider\":\"t\"}}", "a"},
        {"number out of range beside the payload",
         "{\"type\":\"session_meta\",\"x\":[0,{\"y\":-1" + std::string(400, '0') + "}],\"payload\":{\"id\":\"a\"}}",
         "{\"type\":\"session_meta\",\"x\":[0,{\"y\":-1" + std::string(400, '0') + "}],\"payload\":{\"id\":\"a\",\"model_provider\":\"t\"}}",
         "(missing)"},
        {"provider out of range", "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":1E+309}}",
         "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\"}}", "(missing)"},
        {"number out of range, already the target", "{\"type\":\"session_meta\",\"payload\":{\"n\":1e400,\"model_provider\":\"t\"}}",
         "{\"type\":\"session_meta\",\"payload\":{\"n\":1e400,\"model_provider\":\"t\"}}", "t"},
        {"number out of range in a record that is not JSON", "{\"type\":\"session_meta\",\"payload\":{\"n\":1e400}", ""},
    };
    for (const auto& c : cases) {
        // Fed whole and in pieces that cut every token somewhere.
        for (const std::size_t piece : {c.line.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            MetaSplicer splicer("t", 0);
            for (std::size_t at = 0; at < c.line.size(); at += piece) (void)splicer.feed(std::string_view(c.line).substr(at, piece));
            const LinePlan plan = splicer.finish();
            const std::string_view content = std::string_view(c.line).substr(0, c.line.find_last_not_of("\r\n") + 1);
            provider_sync::detail::LineInfo whole;
            const auto rewritten = provider_sync::detail::rewrite_line(content, "t", whole);
            if (c.out.empty()) {
                EXPECT_FALSE(plan.info.session_meta);
                EXPECT_TRUE(plan.edits.empty());
                EXPECT_FALSE(whole.session_meta) << "the whole-line path refuses it too";
                continue;
            }
            ASSERT_TRUE(plan.info.session_meta);
            EXPECT_EQ(applied(c.line, plan), c.out) << "only the provider's value changes, every other byte stays";
            EXPECT_EQ(plan.info.provider, c.provider);
            // The whole-line path reads the record the same way and means the same result.
            EXPECT_TRUE(whole.session_meta);
            EXPECT_EQ(whole.id, plan.info.id);
            if (c.line.size() < long_text.size()) {
                EXPECT_EQ(whole.provider, plan.info.provider) << "a provider too long to keep is the one difference";
            }
            const auto spliced = json::parse_strict(applied(c.line, plan));
            if (!spliced && spliced.error().message().starts_with("number out of range")) {
                EXPECT_EQ(rewritten.value_or(std::string(content)), applied(std::string(content), plan))
                    << "the whole-line path splices a record no double can hold, byte for byte the same";
                continue;
            }
            ASSERT_TRUE(spliced) << spliced.error().message();
            EXPECT_TRUE(provider_sync::json_equal(*spliced, *json::parse_strict(rewritten ? *rewritten : std::string(content))))
                << "the spliced record equals the re-written one";
        }
    }
    // The length decides the path: a longer record is spliced, a short one written compact.
    const std::string pad(provider_sync::detail::PARSED_META, 'x');
    const std::string spaced = "{ \"pad\":\"" + pad + "\", \"type\":\"session_meta\", \"payload\":{\"model_provider\":\"o\"} }";
    const auto plan = provider_sync::detail::plan_line(spaced, 100, "t");
    ASSERT_EQ(plan.edits.size(), 1u);
    EXPECT_EQ(plan.edits[0].offset, 100 + spaced.find("\"o\"")) << "at its file offset";
    EXPECT_EQ(plan.edits[0].length, 3u);
    const auto shorter = provider_sync::detail::plan_line("{ \"type\":\"session_meta\", \"payload\":{\"model_provider\":\"o\"} }", 100, "t");
    ASSERT_EQ(shorter.edits.size(), 1u);
    EXPECT_EQ(shorter.edits[0].replacement, "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"t\"}}");

    // A number too large for a double gets one verdict on both sides of the threshold: a
    // record, relabelled with every other byte kept.
    for (const std::string& padding : {std::string(), pad}) {
        SCOPED_TRACE(padding.empty() ? "short record" : "long record");
        const std::string line = "{ \"pad\":\"" + padding + "\", \"type\":\"session_meta\", \"payload\":{\"n\":1e400, \"model_provider\":\"o\"} }";
        ASSERT_EQ(line.size() > provider_sync::detail::PARSED_META, !padding.empty());
        const auto planned = provider_sync::detail::plan_line(line, 0, "t");
        EXPECT_TRUE(planned.info.session_meta);
        EXPECT_EQ(planned.info.provider, "o");
        std::string relabelled = line;
        relabelled.replace(line.find("\"o\""), 3, "\"t\"");
        EXPECT_EQ(applied(line, planned), relabelled) << "only the provider's value changes";
    }
}

TEST(ProviderSyncRewrite, ALongSessionMetaRecordIsSplicedOnBothWritePaths) {
    // A record longer than any line held: the write step applies the scan's edits while the
    // file is as scanned, and streams it again (splicing anew) once Codex has appended.
    constexpr std::size_t MiB = std::size_t{1} << 20;
    const std::string text(5 * MiB, 'i');
    const std::string line = "{\"type\":\"session_meta\",\"payload\":{\"id\":\"l\",\"base_instructions\":\"" + text +
                             "\", \"model_provider\" : \"old\" }}\r\n";
    const std::string spliced = "{\"type\":\"session_meta\",\"payload\":{\"id\":\"l\",\"base_instructions\":\"" + text +
                                "\", \"model_provider\" : \"t\" }}\r\n";
    const std::string appended = "{\"type\":\"event_msg\",\"payload\":{\"type\":\"user_message\"}}\n";
    for (const bool grows : {false, true}) {
        SCOPED_TRACE(grows ? "appended after the scan" : "as scanned");
        testsupport::TempDir dir;
        const fs::path home = dir.path() / ".codex";
        const fs::path file = home / "sessions/rollout-l.jsonl";
        write_file(file, line);
        auto scan = provider_sync::detail::scan_session_changes({file}, "t");
        ASSERT_TRUE(scan) << scan.error().message();
        ASSERT_EQ(scan->changes.size(), 1u);
        const auto& change = scan->changes[0];
        ASSERT_EQ(change.edits.size(), 1u);
        EXPECT_EQ(change.edits[0].replacement, "\"t\"") << "the edit is the provider's value, not the line";
        ASSERT_EQ(change.session_meta_lines.size(), 1u);
        EXPECT_EQ(change.session_meta_lines[0].length, line.size() - 2) << "the content without its CRLF";
        if (grows) {
            std::ofstream(file, std::ios::app) << appended;
        }
        provider_sync::detail::AppliedSessionChanges out;
        ASSERT_TRUE(provider_sync::detail::apply_session_changes(home, {&change}, "t", dir.path() / "originals", {}, out));
        ASSERT_EQ(out.applied.size(), 1u);
        EXPECT_TRUE(testsupport::read_file(file) == spliced + (grows ? appended : ""))
            << "every byte but the provider's value is kept, and the appended line follows";
    }
}

TEST(ProviderSyncRewrite, ScanOfManyFilesKeepsFileOrderAndAnswersTheFirstFailure) {
    testsupport::TempDir dir;
    std::vector<fs::path> files;
    for (int i = 0; i < 64; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "rollout-%02d.jsonl", i);
        files.push_back(dir.path() / name);
        write_file(files.back(), "{\"type\":\"session_meta\",\"payload\":{\"id\":\"" + std::to_string(i) + "\"}}\n");
    }
    const auto all = provider_sync::detail::scan_session_changes(files, "t");
    ASSERT_TRUE(all) << all.error().message();
    ASSERT_EQ(all->changes.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(all->changes[i].path, files[i]);

    write_file(files[50], "\xFF\n");
    write_file(files[20], "\xFF\n");
    const auto failed = provider_sync::detail::scan_session_changes(files, "t");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("rollout-20.jsonl"), std::string::npos) << failed.error().message();
}

TEST(ProviderSyncConfig, CurrentProviderLineScan) {
    const std::pair<const char*, const char*> cases[] = {
        {"model_provider = \"relay\"\n", "relay"},
        {"# c\nmodel_provider='single'\n", "single"},
        {"[x]\nmodel_provider = \"late\"\n", "openai"},
        {"model_provider = relay\n", "openai"},
        {"model_provider = \"a\\\"b\"\n", "a\"b"},
        {"model_provider = \"a b\"\n", "a b"},
        {"model_provider = \"   \"\n", "openai"},
        {"model_provider = 1\nmodel_provider = \"later\"\n", "openai"},
        {"model_providers = \"no\"\nmodel_provider_x = \"no\"\nmodel_provider = \"yes\"\n", "yes"},
        {"model_provider = \"open\n", "openai"},
        {"\r\n  model_provider   =   \"crlf\"  # note\r\n", "crlf"},
        {"note = \"\"\"\nmodel_provider = \"in-a-string\"\n\"\"\"\nmodel_provider = \"real\"\n", "real"},
        {"model_provider = \"a.b\" # note\n[model_providers.\"a.b\"]\n", "a.b"},
    };
    testsupport::TempDir dir;
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        write_file(dir.path() / "config.toml", text);
        EXPECT_EQ(provider_sync::read_current_provider(dir.path() / "config.toml"), want);
    }
    EXPECT_EQ(provider_sync::read_current_provider(dir.path() / "missing.toml"), "openai");
}

// ---- Rollout list ------------------------------------------------------------------------

TEST(ProviderSyncFiles, RolloutListOrderAndNames) {
    testsupport::TempDir dir;
    const fs::path home = dir.path();
    for (const char* p : {"sessions/2026/01/rollout-b.jsonl", "sessions/rollout-a.jsonl", "sessions/a/b/c/rollout-deep.jsonl",
                          "archived_sessions/rollout-z.jsonl", "sessions/rollout-x.json", "sessions/Rollout-y.jsonl"}) {
        write_file(home / p, "");
    }
    fs::create_directory_symlink(home / "sessions", home / "sessions/2026/loop");
    const auto files = provider_sync::rollout_files(home);
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(*files, (std::vector<fs::path>{home / "archived_sessions/rollout-z.jsonl",
                                             home / "sessions/2026/01/rollout-b.jsonl",
                                             home / "sessions/a/b/c/rollout-deep.jsonl",
                                             home / "sessions/rollout-a.jsonl"}))
        << "archived first, nested files listed, a folder link never walked";

    testsupport::TempDir broken;
    write_file(broken.path() / "sessions", "a file where the folder should be");
    EXPECT_FALSE(provider_sync::rollout_files(broken.path()));
}

// ---- Desktop state -----------------------------------------------------------------------

TEST(ProviderSyncDesktopState, PathForms) {
    using provider_sync::to_desktop_workspace_path;
    EXPECT_EQ(to_desktop_workspace_path("\\\\?\\C:\\a\\b"), "C:/a/b");
    EXPECT_EQ(to_desktop_workspace_path("\\\\?\\unc\\srv\\share/x"), "\\\\srv\\share\\x");
    EXPECT_EQ(to_desktop_workspace_path(" /Users/me/p "), "/Users/me/p");
    EXPECT_EQ(to_desktop_workspace_path("  "), std::nullopt);
    EXPECT_EQ(provider_sync::dedupe_paths({"C:/Work/", "c:\\work", "/b", ""}), (std::vector<std::string>{"C:/Work/", "/b"}));
}

TEST(ProviderSyncDesktopState, Normalisation) {
    const auto state = json::Value::parse(R"({
        "electron-saved-workspace-roots": "/a",
        "project-order": 5,
        "active-workspace-roots": ["/a", "/a/"],
        "electron-workspace-root-labels": {"\\\\?\\C:\\x": "one", "C:/x": "two", " ": "blank"},
        "open-in-target-preferences": {"global": "vscode", "perPath": {"/p ": "zed"}},
        "other": true})");
    const auto n = provider_sync::normalized_global_state(state);
    EXPECT_EQ(n.dump(), json::Value::parse(R"({
        "electron-saved-workspace-roots": ["/a"],
        "project-order": [],
        "active-workspace-roots": ["/a"],
        "electron-workspace-root-labels": {"C:/x": "two", " ": "blank"},
        "open-in-target-preferences": {"global": "vscode", "perPath": {"/p": "zed"}}})").dump());
    EXPECT_EQ(provider_sync::normalized_global_state(json::Value::parse(R"({"active-workspace-roots": " "})")).dump(),
              R"({"active-workspace-roots":" "})")
        << "a blank single string is left as it was";
    EXPECT_TRUE(provider_sync::json_equal(json::Value::parse(R"({"a":1,"b":[{"c":2,"d":3}]})"),
                                          json::Value::parse(R"({"b":[{"d":3,"c":2}],"a":1})")));
}

TEST(ProviderSyncDesktopState, StateWithoutWorkspaceKeysIsNeverWritten) {
    testsupport::TempDir dir;
    write_file(dir.path() / ".codex-global-state.json", "{\"x\":1}");
    const auto n = provider_sync::detail::update_global_state(dir.path());
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_FALSE(fs::exists(dir.path() / ".codex-global-state.json.bak"));
    write_file(dir.path() / ".codex-global-state.json", "{\"x\":");
    EXPECT_FALSE(provider_sync::detail::update_global_state(dir.path())) << "a broken state fails the run";
}

// ---- Target list -------------------------------------------------------------------------

TEST(ProviderSyncTargets, SourcesFromConfigRolloutsAndDatabases) {
    testsupport::TempDir dir;
    const fs::path home = dir.path();
    write_file(home / "config.toml",
               "model_provider = \"zeta\"\n[model_providers.relay]\n[model_providers. spaced ]\n[model_providers.x] # c\n");
    write_file(home / "sessions/rollout-1.jsonl",
               "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"relay\"}}\n"
               "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\"a\\tb\"}}\n"
               "{\"type\":\"session_meta\",\"payload\":{\"model_provider\":\" padded \"}}\n"
               // Records longer than what is parsed whole, and than any line held: read in pieces.
               "{\"type\":\"session_meta\",\"payload\":{\"instructions\":\"" + std::string(100 << 10, 'i') +
                   "\",\"model_provider\":\"mid\"}}\n"
               "{\"type\":\"session_meta\",\"payload\":{\"instructions\":\"" + std::string(5 << 20, 'i') +
                   "\",\"model_provider\":\"long\"}}\n");
    testsupport::sqlite_exec(home / "sqlite/codex-dev.db",
                             "CREATE TABLE threads(id TEXT, model_provider TEXT);"
                             "INSERT INTO threads VALUES('1','relay'),('2','Relay'),('3',''),('4',NULL);");
    testsupport::sqlite_exec(home / "state_5.sqlite", "CREATE TABLE threads(id TEXT);");
    const auto list = provider_sync::load_provider_sync_targets(home);
    EXPECT_EQ(list.to_json().dump(),
              json::Value::parse(R"({"currentProvider":"zeta","targets":[
                {"id":"zeta","sources":["config"],"isCurrentProvider":true,"isManual":false,"isSaved":false},
                {"id":" padded ","sources":["rollout"],"isCurrentProvider":false,"isManual":false,"isSaved":false},
                {"id":"Relay","sources":["sqlite"],"isCurrentProvider":false,"isManual":false,"isSaved":false},
                {"id":"long","sources":["rollout"],"isCurrentProvider":false,"isManual":false,"isSaved":false},
                {"id":"mid","sources":["rollout"],"isCurrentProvider":false,"isManual":false,"isSaved":false},
                {"id":"openai","sources":["config"],"isCurrentProvider":false,"isManual":false,"isSaved":false},
                {"id":"relay","sources":["config","rollout","sqlite"],"isCurrentProvider":false,"isManual":false,"isSaved":false},
                {"id":"spaced","sources":["config"],"isCurrentProvider":false,"isManual":false,"isSaved":false},
                {"id":"x","sources":["config"],"isCurrentProvider":false,"isManual":false,"isSaved":false}]})")
                  .dump());

    write_file(home / "sessions/rollout-2.jsonl", "\xff\xfe not UTF-8\n");
    const auto without_rollouts = provider_sync::load_provider_sync_targets(home);
    for (const auto& t : without_rollouts.targets) {
        EXPECT_NE(t.id, " padded ") << "one unreadable rollout drops every rollout source";
    }
}

TEST(ProviderSyncTargets, ConfigProvidersInEveryForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"model_providers.dotted.base_url = \"https://x/v1\"\n", "dotted"},
        {"model_providers = { inline = { base_url = \"https://x/v1\" } } # mine\n", "inline"},
        {"[model_providers]\nentry = { base_url = \"https://x/v1\" }\n", "entry"},
        {"[model_providers.commented] # my relay\nbase_url = \"https://x/v1\"\n", "commented"},
    };
    for (const auto& [text, id] : cases) {
        SCOPED_TRACE(text);
        testsupport::TempDir dir;
        write_file(dir.path() / "config.toml", text);
        const auto list = provider_sync::load_provider_sync_targets(dir.path());
        const auto found = std::find_if(list.targets.begin(), list.targets.end(), [&](const auto& t) { return t.id == id; });
        ASSERT_NE(found, list.targets.end()) << list.to_json().dump();
        EXPECT_EQ(found->sources, std::vector<provider_sync::ProviderSyncTargetSource>{provider_sync::ProviderSyncTargetSource::config});
    }
}

TEST(ProviderSyncTargets, NoHomeGivesOpenai) {
    testsupport::TempDir dir;
    const auto list = provider_sync::load_provider_sync_targets(dir.path() / "missing");
    EXPECT_EQ(list.to_json().dump(),
              R"({"currentProvider":"openai","targets":[{"id":"openai","sources":["config"],"isCurrentProvider":true,"isManual":false,"isSaved":false}]})");
}

// ---- Entry refusals ----------------------------------------------------------------------

TEST(ProviderSyncEntry, HomeAndTargetChecks) {
    testsupport::TempDir dir;
    const auto missing = provider_sync::run_provider_sync_with_target(dir.path() / "nope", "bad target");
    EXPECT_EQ(missing.sync_message, "Codex home not found: " + (dir.path() / "nope").string()) << "the home is checked first";
    EXPECT_EQ(missing.target_provider, "openai");

    const std::pair<const char*, const char*> invalid[] = {
        {" a b ", "Invalid provider sync target: \"a b\""},
        {"a/b", "Invalid provider sync target: \"a/b\""},
        {"x\"y\\z\tw", "Invalid provider sync target: \"x\\\"y\\\\z\\tw\""},
        {"é", "Invalid provider sync target: \"é\""},
        {"a\x01", "Invalid provider sync target: \"a\\u{1}\""},
    };
    for (const auto& [given, message] : invalid) {
        const auto r = provider_sync::run_provider_sync_with_target(dir.path(), std::string(given));
        EXPECT_EQ(r.sync_status, ProviderSyncStatus::skipped);
        EXPECT_EQ(r.sync_message, message);
        EXPECT_EQ(r.target_provider, "openai");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "tmp")) << "refused runs take no lock";

    const auto trimmed = provider_sync::run_provider_sync_with_target(dir.path(), "  relay.x_1-2 ");
    EXPECT_EQ(trimmed.sync_message, "Provider sync already up to date");
    EXPECT_EQ(trimmed.target_provider, "relay.x_1-2");
}

TEST(ProviderSyncEntry, HomeFromEnvironment) {
    platform::env::set("USERPROFILE", "");
    EXPECT_EQ(provider_sync::provider_sync_home(std::nullopt), fs::path(".codex"));
    platform::env::remove("USERPROFILE");
    platform::env::set("HOME", "/h");
    platform::env::set("CODEX_HOME", "/elsewhere");
    EXPECT_EQ(provider_sync::provider_sync_home(std::nullopt), fs::path("/h/.codex")) << "CODEX_HOME is not read";
    platform::env::reload();
}

TEST(ProviderSyncEntry, NonUtf8RolloutFailsTheRunAndChangesNothing) {
    testsupport::TempDir dir;
    write_file(dir.path() / "sessions/rollout-a.jsonl", "{\"type\":\"session_meta\",\"payload\":{}}\n\xc3\x28\n");
    const auto r = provider_sync::run_provider_sync_with_target(dir.path(), "t");
    EXPECT_EQ(r.sync_status, ProviderSyncStatus::skipped);
    EXPECT_EQ(r.sync_message,
              "Provider sync skipped: " + (dir.path() / "sessions/rollout-a.jsonl").string() + ": stream did not contain valid UTF-8");
    EXPECT_FALSE(fs::exists(dir.path() / "backups_state"));
    EXPECT_FALSE(fs::exists(dir.path() / "tmp/provider-sync.lock"));
}
