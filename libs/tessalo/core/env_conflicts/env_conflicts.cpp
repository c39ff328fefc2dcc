#include "tessalo/core/env_conflicts/env_conflicts.hpp"

#include <algorithm>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/platform/clock.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace env_conflicts {
namespace {

constexpr std::string_view k_prefix = "OPENAI_";

json::Value backup_record(const std::vector<EnvConflict>& conflicts) {
    json::Value array = json::Value::array();
    for (const auto& c : conflicts) array.push_back(to_json(c));
    return array;
}

}  // namespace

json::Value to_json(const EnvConflict& conflict) {
    // The answers' element and the backup record's: the one place its keys are spelled.
    static const json::RecordTable<EnvConflict> table("EnvConflict", json::answer_rules,
                                                      {
                                                          json::field("name", &EnvConflict::name),
                                                          json::field("source", &EnvConflict::source),
                                                          json::field("valuePresent", &EnvConflict::value_present),
                                                      });
    return table.write(conflict);
}

bool is_conflict_name(std::string_view trimmed_name) {
    return trimmed_name.size() >= k_prefix.size() && trimmed_name.starts_with(k_prefix);
}

std::vector<EnvConflict> detect_env_conflicts() {
    std::vector<EnvConflict> out;
    for (const auto& [raw_name, value] : platform::env::all()) {
        // A name that is not text cannot be shown or confirmed; it is left alone.
        if (!utf8::is_valid(raw_name)) continue;
        std::string name(utf8::trim(raw_name));
        if (!is_conflict_name(name)) continue;
        out.push_back({std::move(name), "process", !utf8::is_blank(value)});
    }
    std::ranges::sort(out, [](const auto& a, const auto& b) { return a.name < b.name; });
    auto dup = std::ranges::unique(out, [](const auto& a, const auto& b) { return a.name == b.name && a.source == b.source; });
    out.erase(dup.begin(), dup.end());
    return out;
}

std::vector<std::string> normalized_conflict_names(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) {
        std::string name(utf8::trim(n));
        if (is_conflict_name(name)) out.push_back(std::move(name));
    }
    std::ranges::sort(out);
    auto dup = std::ranges::unique(out);
    out.erase(dup.begin(), dup.end());
    return out;
}

tessalo::Result<RemovalResult> remove_env_conflicts(const std::vector<std::string>& names,
                                                    const std::filesystem::path& backup_dir) {
    return remove_env_conflicts_with_user_env(names, backup_dir);
}

tessalo::Result<RemovalResult> remove_env_conflicts_with_user_env(const std::vector<std::string>& names,
                                                                  const std::filesystem::path& backup_dir) {
    auto kept = normalized_conflict_names(names);
    if (kept.empty()) return RemovalResult{};
    for (const auto& name : kept) {
        if (name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
            return tessalo::fail(tessalo::cat("环境变量名不能包含“=”或 NUL 字符：", utf8::lossy(name)));
        }
    }
    if (auto made = tessalo::create_dir_all(backup_dir, 0700); !made) return tessalo::fail(made.error());

    std::vector<EnvConflict> backed_up;
    for (auto& c : detect_env_conflicts()) {
        if (std::ranges::binary_search(kept, c.name)) backed_up.push_back(std::move(c));
    }
    std::int64_t now = std::max<std::int64_t>(platform::Clock::now_ms(), 0);
    auto path = backup_dir / tessalo::cat("env-conflicts-", now, ".json");
    if (auto written = tessalo::atomic_write_private(path, json::write_pretty(backup_record(backed_up))); !written) {
        return tessalo::fail(written.error());
    }

    RemovalResult result;
    result.backup_path = utf8::lossy_path(path);
    for (const auto& name : kept) {
        bool was_set = platform::env::remove(name);
        result.removed.push_back({name, was_set, false});
    }
    return result;
}

}  // namespace env_conflicts
