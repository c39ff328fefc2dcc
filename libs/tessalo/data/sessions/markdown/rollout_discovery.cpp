#include <algorithm>
#include <system_error>
#include <utility>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/data/sessions/markdown/line_text.hpp"
#include "tessalo/data/sessions/markdown/markdown.hpp"
#include "tessalo/data/rollout/json_scan.hpp"
#include "tessalo/data/rollout/line_reader.hpp"
#include "tessalo/data/rollout/safe_files.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;
using tessalo::Result;

namespace sessions::markdown {

Result<void> collect_jsonl_files(const fs::path& folder, std::vector<fs::path>& out) {
    // No link is followed and only regular files are listed: a FIFO or a linked day folder
    // under the session folders is never opened.
    rollout::WalkResult walk;
    auto walked = rollout::walk_regular_files(
        folder, [](std::string_view name) { return name.size() > 6 && name.ends_with(".jsonl"); }, walk);
    if (!walked) return tessalo::fail(tessalo::cat("failed to read ", walked.error().message()));
    out.insert(out.end(), std::make_move_iterator(walk.files.begin()), std::make_move_iterator(walk.files.end()));
    return {};
}

Result<std::optional<fs::path>> discover_rollout_path(const fs::path& db_path, std::string_view session_id) {
    const fs::path folder = db_path.parent_path();
    std::vector<fs::path> roots;
    for (fs::path f = folder;;) {
        std::error_code ec;
        if (fs::is_directory(f / "sessions", ec) || fs::is_directory(f / "archived_sessions", ec)) roots.push_back(f);
        if (f.empty()) break;
        fs::path parent = f.parent_path();
        if (parent == f) break;
        f = std::move(parent);
    }
    if (roots.empty()) {
        if (folder.empty() || folder.parent_path() == folder) return std::optional<fs::path>();
        roots.push_back(folder.parent_path());
    }

    for (const auto& root : roots) {
        std::vector<fs::path> files;
        TESSALO_TRY(collect_jsonl_files(root / "sessions", files));
        TESSALO_TRY(collect_jsonl_files(root / "archived_sessions", files));
        struct Candidate {
            fs::path path;
            std::optional<fs::file_time_type> mtime;
        };
        std::vector<Candidate> candidates;
        candidates.reserve(files.size());
        for (auto& f : files) {
            std::error_code ec;
            auto t = fs::last_write_time(f, ec);
            candidates.push_back({std::move(f), ec ? std::nullopt : std::optional(t)});
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            if (a.mtime.has_value() != b.mtime.has_value()) return a.mtime.has_value();
            return a.mtime && *a.mtime > *b.mtime;
        });
        for (const auto& c : candidates) {
            auto opened = rollout::open_regular_file(c.path, root);
            if (!opened) {
                if (opened.error().message() == rollout::NOT_REGULAR_FILE) continue;  // swapped since the walk
                return tessalo::fail(std::move(opened.error())
                    .context(tessalo::cat("failed to read ", utf8::lossy_path(c.path)), tessalo::Shows::outer_and_cause));
            }
            tessalo::UniqueFd fd = std::move(*opened);
            rollout::LineReader reader(fd.get());
            std::string_view line;
            bool matched = false;
            for (;;) {
                auto more = reader.next(line);
                if (!more) return tessalo::fail(std::move(more.error())
                    .context(tessalo::cat("failed to read ", utf8::lossy_path(c.path)), tessalo::Shows::outer_and_cause));
                if (!*more) break;
                if (matched) {
                    // The whole file must still be UTF-8 text, as a whole-file read requires.
                    if (!utf8::is_valid(line)) return tessalo::fail(std::string(kInvalidUtf8));
                    continue;
                }
                if (is_blank_line(line)) continue;
                rollout::JsonScanner s(line);
                rollout::RawString type;
                rollout::RawString top_id;
                rollout::RawString payload_id;
                bool payload_has_id = false;
                const bool ok = s.peek() == rollout::JsonKind::object &&
                                s.object([&](std::string_view key) {
                                    if (key == "type") return s.take(type);
                                    if (key == "id") return s.take(top_id);
                                    if (key == "payload") {
                                        payload_has_id = false;
                                        payload_id = {};
                                        if (s.peek() != rollout::JsonKind::object) return s.skip_value();
                                        return s.object([&](std::string_view pkey) {
                                            if (pkey != "id") return s.skip_value();
                                            payload_has_id = true;
                                            return s.take(payload_id);
                                        });
                                    }
                                    return s.skip_value();
                                }) &&
                                s.finish();
                if (!ok) {
                    // Not JSON, or not an object: passed over, but the text must still be UTF-8.
                    if (!utf8::is_valid(line)) return tessalo::fail(std::string(kInvalidUtf8));
                    continue;
                }
                if (!type.equals("session_meta")) continue;
                const std::string id = payload_has_id ? payload_id.text() : top_id.text();
                if (normalize_session_id(id) == session_id) matched = true;
            }
            if (matched) return std::optional<fs::path>(c.path);
        }
    }
    return std::optional<fs::path>();
}

}  // namespace sessions::markdown
