// The providers a sync could aim at: from config.toml, the rollout files and the session
// databases. Only reads.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "tessalo/data/codex_sqlite/codex_sqlite.hpp"
#include "tessalo/data/codex_sqlite/codex_sqlite_connection.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/data/provider_sync/provider_sync_detail.hpp"
#include "tessalo/data/rollout/line_reader.hpp"
#include "tessalo/data/rollout/safe_files.hpp"
#include "tessalo/core/config_text/config_text.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace fs = std::filesystem;

namespace provider_sync {

namespace {

bool acceptable_id(std::string_view id) { return !utf8::is_blank(id) && !utf8::has_control_char(id); }

std::vector<std::string> sorted_ids(const std::set<std::string>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (!utf8::is_blank(id)) out.push_back(id);
    }
    return out;  // std::set<std::string> is already in byte order
}

std::set<std::string> config_ids(const fs::path& config) {
    std::set<std::string> ids{"openai"};
    auto text = platform::fs::read_file(config);
    if (!text || !utf8::is_valid(*text)) return ids;
    // The provider tables in any form when the file parses; its headers otherwise.
    if (auto doc = config_text::parse_toml_document(*text)) {
        if (auto providers = config_text::provider_tables(*doc))
            for (const auto& id : providers->keys())
                if (acceptable_id(id)) ids.emplace(id);
        return ids;
    }
    std::string_view rest = *text;
    constexpr std::string_view prefix = "[model_providers.";
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = utf8::trim(line);
        if (line.size() < 18 || !line.starts_with(prefix) || !line.ends_with("]")) continue;
        const std::string_view id = utf8::trim(line.substr(prefix.size(), line.size() - prefix.size() - 1));
        if (acceptable_id(id)) ids.emplace(id);
    }
    return ids;
}

/// The providers of the session_meta records of every rollout file; none at all when one
/// file fails for a reason other than a lock.
std::set<std::string> rollout_ids(const fs::path& home) {
    std::set<std::string> ids;
    auto files = rollout_files(home);
    if (!files) return ids;
    for (const auto& path : *files) {
        int err = 0;
        auto opened = rollout::open_regular_file(path, {}, &err);
        if (!opened) {
            if (detail::is_locked_error(err) || err == ELOOP || err == EINVAL) continue;
            return {};
        }
        tessalo::UniqueFd fd = std::move(*opened);
        auto take = [&](const detail::LineInfo& info) {
            if (info.session_meta && info.provider != "(missing)" && acceptable_id(info.provider)) {
                ids.insert(info.provider);
            }
        };
        // As the sync reads them: a line up to `HELD_LINE` whole, a longer one in pieces,
        // spliced when it may be a session_meta record, so no line is ever held whole.
        rollout::LineReader reader(fd.get(), detail::LINE_PIECE);
        std::string held;
        detail::LongLine long_line;
        std::unique_ptr<detail::MetaSplicer> splicer;
        bool streaming = false;
        std::uint64_t line_offset = 0;
        std::uint64_t line_length = 0;
        for (;;) {
            std::string_view piece;
            bool ends = false;
            auto more = reader.next_piece(piece, ends);
            if (!more) return {};
            const bool at_end = !*more;
            if (!at_end) {
                line_length += piece.size();
                if (streaming) {
                    if (!long_line.add(piece)) return {};
                    if (splicer) (void)splicer->feed(piece);
                } else {
                    held.append(piece);
                    if (!ends && held.size() > detail::HELD_LINE) {
                        streaming = true;
                        if (!long_line.add(held)) return {};
                        if (long_line.may_be_session_meta()) {
                            splicer = std::make_unique<detail::MetaSplicer>("", line_offset, true);
                            (void)splicer->feed(held);
                        }
                        std::string().swap(held);
                    }
                }
            }
            if (!ends && !(at_end && line_length > 0)) {
                if (at_end) break;
                continue;
            }
            if (!streaming) {
                if (!utf8::is_valid(held)) return {};
                std::string_view content = held;
                while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
                take(detail::plan_line(content, 0, "").info);
            } else {
                if (!long_line.complete()) return {};
                if (splicer) {
                    take(splicer->finish().info);
                } else if (long_line.may_be_session_meta()) {
                    // Found to be a candidate only late in the line: read a second time.
                    auto plan = detail::splice_from_file(fd.get(), line_offset, line_length, "", path, true);
                    if (!plan) return {};
                    take(plan->info);
                }
            }
            line_offset += line_length;
            line_length = 0;
            held.clear();
            streaming = false;
            long_line = detail::LongLine{};
            splicer.reset();
            if (at_end) break;
        }
    }
    return ids;
}

std::set<std::string> sqlite_ids(const fs::path& db) {
    std::set<std::string> ids;
    std::error_code ec;
    if (!fs::exists(db, ec)) return ids;
    auto conn = codex_sqlite::Connection::open(db, codex_sqlite::OpenMode::read_only);
    if (!conn) return ids;
    auto columns = detail::table_columns(db);
    if (!columns || !columns->contains("model_provider")) return ids;
    auto stmt = conn->prepare(
        "SELECT DISTINCT COALESCE(model_provider, '') FROM threads WHERE COALESCE(model_provider, '') <> ''");
    if (!stmt) return ids;
    for (;;) {
        auto row = stmt->step();
        if (!row) return {};
        if (!*row) break;
        if (stmt->column_type(0) != codex_sqlite::ValueType::text) return {};
        const std::string_view id = stmt->column_text(0);
        if (utf8::is_valid(id) && acceptable_id(id)) ids.emplace(id);
    }
    return ids;
}

}  // namespace

std::string_view to_string(ProviderSyncTargetSource source) {
    switch (source) {
        case ProviderSyncTargetSource::config: return "config";
        case ProviderSyncTargetSource::rollout: return "rollout";
        case ProviderSyncTargetSource::sqlite: return "sqlite";
        case ProviderSyncTargetSource::manual: return "manual";
    }
    return "manual";
}

json::Value ProviderSyncTargetList::to_json() const {
    static const json::RecordTable<ProviderSyncTargetOption> option_table(
        "ProviderSyncTargetOption", json::answer_rules,
        {
            json::field("id", &ProviderSyncTargetOption::id),
            json::field("sources", &ProviderSyncTargetOption::sources),
            json::field("isCurrentProvider", &ProviderSyncTargetOption::is_current_provider),
            json::field("isManual", &ProviderSyncTargetOption::is_manual),
            json::field("isSaved", &ProviderSyncTargetOption::is_saved),
        });
    static const json::RecordTable<ProviderSyncTargetList> table(
        "ProviderSyncTargetList", json::answer_rules,
        {
            json::field("currentProvider", &ProviderSyncTargetList::current_provider),
            json::written("targets", &ProviderSyncTargetList::targets,
                          [](const std::vector<ProviderSyncTargetOption>& targets) {
                              json::Value out = json::Value::array();
                              for (const auto& t : targets) out.push_back(option_table.write(t));
                              return out;
                          }),
        });
    return table.write(*this);
}

void sort_targets(std::vector<ProviderSyncTargetOption>& targets) {
    std::stable_sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) {
        if (a.is_current_provider != b.is_current_provider) return a.is_current_provider;
        return a.id < b.id;
    });
}

void add_sources(std::map<std::string, std::set<ProviderSyncTargetSource>>& map, const std::vector<std::string>& names,
                 ProviderSyncTargetSource source) {
    for (const auto& name : names) {
        if (acceptable_id(name)) map[name].insert(source);
    }
}

ProviderSyncTargetList load_provider_sync_targets(const std::optional<fs::path>& home_arg) {
    const fs::path home = provider_sync_home(home_arg);
    ProviderSyncTargetList list;
    list.current_provider = read_current_provider(home / "config.toml");
    std::map<std::string, std::set<ProviderSyncTargetSource>> map;
    add_sources(map, sorted_ids(config_ids(home / "config.toml")), ProviderSyncTargetSource::config);
    add_sources(map, {list.current_provider}, ProviderSyncTargetSource::config);
    add_sources(map, sorted_ids(rollout_ids(home)), ProviderSyncTargetSource::rollout);
    for (const auto& db : codex_sqlite::codex_session_db_paths_from_home(home)) {
        add_sources(map, sorted_ids(sqlite_ids(db)), ProviderSyncTargetSource::sqlite);
    }
    for (auto& [id, sources] : map) {
        ProviderSyncTargetOption option;
        option.id = id;
        option.sources.assign(sources.begin(), sources.end());
        option.is_current_provider = id == list.current_provider;
        option.is_manual = sources.contains(ProviderSyncTargetSource::manual);
        list.targets.push_back(std::move(option));
    }
    sort_targets(list.targets);
    return list;
}

}  // namespace provider_sync
