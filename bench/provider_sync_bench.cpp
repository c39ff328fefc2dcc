// Provider sync figures on generated Codex homes: a full sync of many rollout files against
// copying the rollout folder with `cp -r`, alternating in every round, and the peak memory
// of syncing one huge rollout file. Prints its figures; it is not a test and ./test.sh does
// not run it. Each sync runs in a fresh process of this program started by `peak-launcher`,
// so its peak memory is its own (see bench_child.hpp).
//
// For meaningful numbers build it optimised:
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALO_DEV_HOOKS=ON
//   cmake --build build/rel --target provider_sync_bench peak-launcher && build/rel/bin/provider_sync_bench
// Options: --files N (5000), --total-mb N (1024), --rounds N (3), --big-mb N (2048; 0 skips
// the memory run), --line-mb N (0: skipped; 1024 syncs a rollout whose first line, its
// session_meta record, is 1 GiB, --rounds times against `cp` of the file), --dir PATH (a scratch folder, default under /tmp; it needs
// about 2x --total-mb plus 2x --big-mb free).

#include <sqlite3.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "tessalo/data/provider_sync/provider_sync.hpp"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

/// One rollout file of about `bytes` bytes: a session_meta record naming "openai", then
/// response lines of about 1 KB with an occasional user message.
void write_rollout(const fs::path& path, const std::string& id, std::uint64_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string meta = R"({"timestamp":"2026-01-01T00:00:00.000Z","type":"session_meta","payload":{"id":")" + id +
                       R"(","cwd":"/Users/me/project","originator":"codex_cli_rs","cli_version":"0.50.0",)"
                       R"("instructions":"You are a coding agent.","model_provider":"openai"}})" "\n";
    out << meta;
    std::uint64_t written = meta.size();
    const std::string filler(900, 'x');
    std::uint64_t n = 0;
    while (written < bytes) {
        std::string line = (n % 50 == 0)
                               ? R"({"timestamp":"2026-01-01T00:00:01.000Z","type":"event_msg","payload":{"type":"user_message","message":"please fix )" +
                                     std::to_string(n) + "\"}}\n"
                               : R"({"timestamp":"2026-01-01T00:00:01.000Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
                                     filler + "\"}]}}\n";
        out << line;
        written += line.size();
        ++n;
    }
}

void write_database(const fs::path& home, int threads) {
    sqlite3* db = nullptr;
    sqlite3_open((home / "state_5.sqlite").c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT, model_provider TEXT,"
                 " has_user_event INTEGER, cwd TEXT); BEGIN;",
                 nullptr, nullptr, nullptr);
    for (int i = 0; i < threads; ++i) {
        const std::string sql =
            "INSERT INTO threads VALUES('t" + std::to_string(i) + "','',  'openai', 0, '/Users/me/project');";
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

/// Runs `argv` and waits; its exit status.
int run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

/// A rollout whose first line, its session_meta record, is about `bytes` long: instructions
/// of Chinese and ASCII text with escaped quotes and line breaks, and the provider after
/// them, so that the sync must read the whole line to re-label it; then one user message.
void write_single_line_rollout(const fs::path& path, std::uint64_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << R"({"timestamp":"2026-01-01T00:00:00.000Z","type":"session_meta","payload":{"id":"one-line","cwd":"/Users/me/project","originator":"codex_cli_rs","cli_version":"0.50.0","base_instructions":{"text":")";
    std::string chunk;
    while (chunk.size() < (std::size_t{1} << 20)) chunk += R"(一段很长的说明 You are a \"coding\" agent.\n ))";
    for (std::uint64_t written = 0; written < bytes; written += chunk.size()) out << chunk;
    out << R"("},"model_provider":"openai"}})" "\n"
        << R"({"type":"event_msg","payload":{"type":"user_message","message":"hi"}})" "\n";
}

/// The child: one sync of `home` to `target`, its message and where the time went on stdout.
int child_sync(const fs::path& home, const std::string& target) {
    // Where the time goes: scan, count and backup until the first file is streamed;
    // the file replacements; the databases, desktop state and prune; the finish.
    std::vector<std::pair<const char*, Steady::time_point>> marks{{"start", Steady::now()}};
    provider_sync::RunHooks hooks;
    hooks.after_stream = [&](const fs::path&) {
        if (marks.size() == 1) marks.emplace_back("scan+backup", Steady::now());
    };
    hooks.before_database = [&] { marks.emplace_back("files", Steady::now()); };
    hooks.before_finish = [&] { marks.emplace_back("db+state+prune", Steady::now()); };
    const auto r = provider_sync::run_provider_sync_with_target(home, target, hooks);
    marks.emplace_back("finish", Steady::now());
    std::string text = r.sync_message + " (" + std::to_string(r.changed_session_files) + " files;";
    for (std::size_t i = 1; i < marks.size(); ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %s %.2f s", marks[i].first,
                      std::chrono::duration<double>(marks[i].second - marks[i - 1].second).count());
        text += buf;
    }
    text += ")";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

struct SyncFigures {
    double seconds = 0;
    long peak_kb = 0;
    std::string message;
};

/// A sync of `home` to `target` in a fresh process whose peak memory is its own.
SyncFigures timed_sync(const fs::path& home, const std::string& target, const fs::path& scratch) {
    const fs::path message_file = scratch / "sync-message.txt";
    const auto self = fs::read_symlink("/proc/self/exe").string();
    const auto f = bench_child::run_measured({self, "--child-sync", home.string(), target}, message_file.string(),
                                             bench_child::environment_with({}), scratch);
    SyncFigures out;
    out.seconds = f.wall_ms / 1000.0;
    out.peak_kb = f.peak_kb;
    std::ifstream in(message_file);
    std::getline(in, out.message);
    if (f.exit_status != 0) out.message += " (exit status " + std::to_string(f.exit_status) + ")";
    fs::remove(message_file);
    return out;
}

std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child-sync") return child_sync(argv[2], argv[3]);
    int files = 5000;
    int rounds = 3;
    std::uint64_t total_mb = 1024;
    std::uint64_t big_mb = 2048;
    std::uint64_t line_mb = 0;
    fs::path scratch = fs::temp_directory_path() / ("provider-sync-bench-" + std::to_string(::getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files") files = std::atoi(argv[i + 1]);
        if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--total-mb") total_mb = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--big-mb") big_mb = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--line-mb") line_mb = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--dir") scratch = fs::path(argv[i + 1]) / ("provider-sync-bench-" + std::to_string(::getpid()));
    }
    fs::create_directories(scratch);

    // Many files: a full sync against `cp -r` of the rollout folder, both in every round.
    // The syncs alternate their target provider, so each one rewrites every file.
    if (files > 0) {
        const fs::path home = scratch / "many" / ".codex";
        const std::uint64_t each = total_mb * 1024 * 1024 / static_cast<std::uint64_t>(files);
        std::printf("generating %d rollout files of %llu KB...\n", files, static_cast<unsigned long long>(each / 1024));
        for (int i = 0; i < files; ++i) {
            const std::string day = std::to_string(1 + i % 28);
            write_rollout(home / "sessions/2026/01" / day / ("rollout-2026-01-01T00-00-00-" + std::to_string(i) + ".jsonl"),
                          "t" + std::to_string(i), each);
        }
        write_database(home, files);
        (void)run({"sync"});

        std::vector<double> cp_times, cp_sync_times, sync_times, ratios, durable_ratios;
        long peak_kb = 0;
        std::string message;
        for (int round = 0; round < rounds; ++round) {
            const fs::path copy = scratch / "many" / "copy";
            auto copy_once = [&] {
                const auto cp_start = Steady::now();
                const int cp_status = run({"cp", "-r", (home / "sessions").string(), copy.string()});
                if (cp_status != 0) std::printf("cp -r failed (status %d)\n", cp_status);
                cp_times.push_back(seconds_since(cp_start));
                (void)run({"sync", "-f", copy.string()});
                cp_sync_times.push_back(seconds_since(cp_start));
                fs::remove_all(copy);
                (void)run({"sync"});
            };
            auto sync_once = [&] {
                const auto sync = timed_sync(home, round % 2 == 0 ? "pellory" : "openai", scratch);
                sync_times.push_back(sync.seconds);
                peak_kb = std::max(peak_kb, sync.peak_kb);
                message = sync.message;
            };
            if (round % 2 == 0) {
                copy_once();
                sync_once();
            } else {
                sync_once();
                copy_once();
            }
            ratios.push_back(sync_times.back() / cp_times.back());
            durable_ratios.push_back(sync_times.back() / cp_sync_times.back());
            std::printf("round %d: cp -r %.2f s (then sync -f %.2f s); provider sync %.2f s, %s\n", round + 1,
                        cp_times.back(), cp_sync_times.back(), sync_times.back(), message.c_str());
        }
        std::printf("full provider sync: median %.2f s, peak RSS %.1f MB; cp -r: median %.2f s\n",
                    bench_child::median(sync_times), static_cast<double>(peak_kb) / 1024.0,
                    bench_child::median(cp_times));
        std::printf("ratio sync / cp -r over %d alternating rounds (min / median / max): %s (goal: at most 2.0)\n", rounds,
                    spread(ratios).c_str());
        // The sync makes its new files durable (one syncfs) before it drops the originals;
        // cp -r leaves its data in the page cache. The same copy followed by `sync -f`:
        std::printf("ratio sync / (cp -r + sync -f) (min / median / max): %s\n", spread(durable_ratios).c_str());
        fs::remove_all(scratch / "many");
    }

    // One huge file: the peak memory of syncing it.
    if (big_mb > 0) {
        const fs::path home = scratch / "big" / ".codex";
        std::printf("generating one rollout file of %llu MB...\n", static_cast<unsigned long long>(big_mb));
        write_rollout(home / "sessions/2026/01/01/rollout-2026-01-01T00-00-00-big.jsonl", "big", big_mb * 1024 * 1024);
        write_database(home, 1);
        const auto sync = timed_sync(home, "pellory", scratch);
        std::printf("sync of one %llu MB rollout: %.2f s, %s, peak RSS %.1f MB (goal: under 64 MB)\n",
                    static_cast<unsigned long long>(big_mb), sync.seconds, sync.message.c_str(),
                    static_cast<double>(sync.peak_kb) / 1024.0);
        fs::remove_all(scratch / "big");
    }

    // A session_meta line as long as the file: the sync must stream the line it rewrites,
    // its backup included, against a copy of the file made durable.
    if (line_mb > 0) {
        const fs::path home = scratch / "line" / ".codex";
        const fs::path file = home / "sessions/2026/01/01/rollout-2026-01-01T00-00-00-one-line.jsonl";
        std::printf("generating a rollout whose session_meta line is %llu MB...\n", static_cast<unsigned long long>(line_mb));
        write_single_line_rollout(file, line_mb << 20);
        write_database(home, 1);
        (void)run({"sync"});
        std::vector<double> cp_times, sync_times, ratios;
        SyncFigures sync;
        for (int round = 0; round < rounds; ++round) {
            const auto cp_start = Steady::now();
            (void)run({"cp", file.string(), (scratch / "line-copy").string()});
            (void)run({"sync", "-f", (scratch / "line-copy").string()});
            cp_times.push_back(seconds_since(cp_start));
            fs::remove(scratch / "line-copy");
            fs::remove_all(home / "backups_state");
            (void)run({"sync"});
            sync = timed_sync(home, round % 2 == 0 ? "pellory" : "openai", scratch);
            sync_times.push_back(sync.seconds);
            ratios.push_back(sync_times.back() / cp_times.back());
            std::printf("round %d: cp + sync -f %.2f s; provider sync %.2f s, %s, peak RSS %.1f MB\n", round + 1,
                        cp_times.back(), sync_times.back(), sync.message.c_str(), static_cast<double>(sync.peak_kb) / 1024.0);
        }
        std::printf("sync of a %llu MB session_meta line: peak RSS %.1f MB (goal: under 64 MB); ratio sync / (cp + sync -f) "
                    "(min / median / max): %s (goal: at most 3.0)\n",
                    static_cast<unsigned long long>(line_mb), static_cast<double>(sync.peak_kb) / 1024.0,
                    spread(ratios).c_str());
    } else {
        std::printf("sync of a 1 GiB session_meta line: skipped (--line-mb 1024 runs it; goal: under 64 MB, 3x a copy)\n");
    }
    fs::remove_all(scratch);
    return 0;
}
