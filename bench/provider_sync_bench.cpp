// Provider sync figures on generated Codex homes: a full sync of many rollout files against
// copying the rollout folder once with `cp -r`, and the peak memory of syncing one huge
// rollout file. Prints its figures; it is not a test and ./test.sh does not run it.
//
// For meaningful numbers build it optimised:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALO_BUILD_TESTS=ON -DTESSALO_BUILD_SHELL=OFF
//   cmake --build build/bench --target provider_sync_bench && build/bench/bin/provider_sync_bench
// Options: --files N (5000), --total-mb N (1024), --big-mb N (2048; 0 skips the memory run),
// --dir PATH (a scratch folder, default under /tmp; it needs about 2x --total-mb plus
// 2x --big-mb free).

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

#include "provider_sync/provider_sync.hpp"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

extern char** environ;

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

struct SyncFigures {
    double seconds = 0;
    long peak_kb = 0;
    std::string message;
};

/// A sync of `home` in a child process, so its peak memory is its own.
SyncFigures timed_sync(const fs::path& home) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) std::abort();
    const auto start = Steady::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // Where the time goes: scan, count and backup until the first file is streamed;
        // the file replacements; the databases, desktop state and prune; the finish.
        std::vector<std::pair<const char*, Steady::time_point>> marks{{"start", Steady::now()}};
        provider_sync::RunHooks hooks;
        hooks.after_stream = [&](const fs::path&) {
            if (marks.size() == 1) marks.emplace_back("scan+backup", Steady::now());
        };
        hooks.before_database = [&] { marks.emplace_back("files", Steady::now()); };
        hooks.before_finish = [&] { marks.emplace_back("db+state+prune", Steady::now()); };
        const auto r = provider_sync::run_provider_sync_with_target(home, "pellory", hooks);
        marks.emplace_back("finish", Steady::now());
        std::string text = r.syncMessage + " (" + std::to_string(r.changedSessionFiles) + " files;";
        for (std::size_t i = 1; i < marks.size(); ++i) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " %s %.2f s", marks[i].first,
                          std::chrono::duration<double>(marks[i].second - marks[i - 1].second).count());
            text += buf;
        }
        text += ")";
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    SyncFigures f;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) f.message.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    f.seconds = seconds_since(start);
    f.peak_kb = usage.ru_maxrss;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 5000;
    std::uint64_t total_mb = 1024;
    std::uint64_t big_mb = 2048;
    fs::path scratch = fs::temp_directory_path() / ("provider-sync-bench-" + std::to_string(::getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--files") files = std::atoi(argv[i + 1]);
        if (flag == "--total-mb") total_mb = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--big-mb") big_mb = std::strtoull(argv[i + 1], nullptr, 10);
        if (flag == "--dir") scratch = fs::path(argv[i + 1]) / ("provider-sync-bench-" + std::to_string(::getpid()));
    }

    // Many files: a full sync against `cp -r` of the rollout folder.
    {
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

        const auto cp_start = Steady::now();
        const int cp_status = run({"cp", "-r", (home / "sessions").string(), (scratch / "many" / "copy").string()});
        const double cp_seconds = seconds_since(cp_start);
        (void)run({"sync", "-f", (scratch / "many" / "copy").string()});
        const double cp_sync_seconds = seconds_since(cp_start);
        fs::remove_all(scratch / "many" / "copy");
        (void)run({"sync"});

        const auto sync = timed_sync(home);
        std::printf("cp -r of the rollout folder: %.2f s (status %d)\n", cp_seconds, cp_status);
        std::printf("full provider sync: %.2f s, %s, peak RSS %.1f MB\n", sync.seconds, sync.message.c_str(),
                    static_cast<double>(sync.peak_kb) / 1024.0);
        std::printf("ratio sync / cp -r: %.2f (goal: at most 2.0)\n", sync.seconds / cp_seconds);
        // The sync makes its new files durable (one syncfs) before it drops the originals;
        // cp -r leaves its data in the page cache. The same copy followed by `sync -f`:
        std::printf("cp -r then sync -f: %.2f s; ratio sync / (cp -r + sync -f): %.2f\n", cp_sync_seconds,
                    sync.seconds / cp_sync_seconds);
        fs::remove_all(scratch / "many");
    }

    // One huge file: the peak memory of syncing it.
    if (big_mb > 0) {
        const fs::path home = scratch / "big" / ".codex";
        std::printf("generating one rollout file of %llu MB...\n", static_cast<unsigned long long>(big_mb));
        write_rollout(home / "sessions/2026/01/01/rollout-2026-01-01T00-00-00-big.jsonl", "big", big_mb * 1024 * 1024);
        write_database(home, 1);
        const auto sync = timed_sync(home);
        std::printf("sync of one %llu MB rollout: %.2f s, %s, peak RSS %.1f MB (goal: under 64 MB)\n",
                    static_cast<unsigned long long>(big_mb), sync.seconds, sync.message.c_str(),
                    static_cast<double>(sync.peak_kb) / 1024.0);
    }
    fs::remove_all(scratch);
    return 0;
}
