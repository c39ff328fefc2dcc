// Local-session figures on a generated Codex home: listing against the sqlite3 shell,
// Markdown export throughput, and the peak memory of exporting and deleting a huge
// rollout. Prints its figures; it is not a test and ./test.sh does not run it.
//
// For meaningful numbers build it optimised:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALO_BUILD_TESTS=ON -DTESSALO_BUILD_SHELL=OFF
//   cmake --build build/bench --target sessions_bench && build/bench/bin/sessions_bench
// Options: --threads N (20000), --export-mb N (50), --big-mb N (2048; 0 skips the memory runs),
// --dir PATH (a scratch folder, default under /tmp; it needs about 3x --big-mb free).

#include <fcntl.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "commands/command_result.hpp"
#include "commands/local_sessions.hpp"
#include "platform/env.hpp"
#include "storage/storage.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// CPU time of this process (user and system), in milliseconds.
double cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void die(const std::string& what) {
    std::fprintf(stderr, "sessions_bench: %s\n", what.c_str());
    std::exit(1);
}

void exec_sql(sqlite3* db, const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) die(err ? err : "sql failed");
}

std::string rollout_name(int i) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "rollout-2024-%02d-%02dT10-00-00-%08x-0000-4000-8000-%012d.jsonl", 1 + i % 12,
                  1 + i % 28, i, i);
    return buf;
}

/// A realistic mix of rollout records, about `bytes` long in all.
void write_rollout(const fs::path& path, std::uint64_t bytes, const std::string& id) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << R"({"timestamp":"2024-05-01T08:00:00.000Z","type":"session_meta","payload":{"id":")" << id
        << R"(","cwd":"/work/app","originator":"codex_cli_rs","cli_version":"0.50.0"}})" "\n";
    const std::string para = "The build fails because the linker cannot find libfoo; "
                             "install the development package and rerun the configure step. ";
    std::string long_text;
    while (long_text.size() < 1800) long_text += para;
    const std::string output(3500, 'x');
    const std::string encrypted(2800, 'A');
    std::uint64_t written = 0;
    for (int n = 0; written < bytes; ++n) {
        std::string line;
        switch (n % 5) {
            case 0:
                line = R"({"timestamp":"2024-05-01T08:00:01.250Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"Why does the build fail on arm64? \u4f1a\u8bdd )" +
                       std::to_string(n) + R"("}]}})";
                break;
            case 1:
                line = R"({"timestamp":"2024-05-01T08:00:02Z","type":"response_item","payload":{"type":"reasoning","summary":[],"encrypted_content":")" +
                       encrypted + R"("}})";
                break;
            case 2:
                line = R"({"timestamp":"2024-05-01T08:00:03Z","type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":")" +
                       output + R"("}})";
                break;
            case 3:
                line = R"({"timestamp":"2024-05-01T08:00:04.5Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
                       long_text + R"(\n\n```sh\nsudo apt install libfoo-dev\n```"}]}})";
                break;
            default:
                line = R"({"timestamp":"2024-05-01T08:00:05Z","type":"event_msg","payload":{"type":"token_count","info":{"total":12345}}})";
                break;
        }
        line += '\n';
        out << line;
        written += line.size();
    }
}

/// The generated Codex home: `threads` rows, one small rollout each, plus extra sessions.
void generate_home(const fs::path& home, int threads) {
    fs::create_directories(home);
    sqlite3* db = nullptr;
    if (sqlite3_open((home / "state_5.sqlite").c_str(), &db) != SQLITE_OK) die("open state_5.sqlite");
    exec_sql(db, "PRAGMA journal_mode=WAL;"
                 "CREATE TABLE threads(id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL, created_at INTEGER NOT NULL,"
                 " updated_at INTEGER NOT NULL, source TEXT NOT NULL, model_provider TEXT NOT NULL, cwd TEXT NOT NULL,"
                 " title TEXT NOT NULL, sandbox_policy TEXT NOT NULL, approval_mode TEXT NOT NULL,"
                 " tokens_used INTEGER NOT NULL DEFAULT 0, has_user_event INTEGER NOT NULL DEFAULT 0,"
                 " archived INTEGER NOT NULL DEFAULT 0, archived_at INTEGER, git_sha TEXT, git_branch TEXT,"
                 " git_origin_url TEXT);"
                 "CREATE INDEX idx_threads_updated ON threads(updated_at DESC, id DESC);"
                 "BEGIN;");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO threads(id, rollout_path, created_at, updated_at, source, model_provider, cwd, title,"
                       " sandbox_policy, approval_mode, archived) VALUES(?1, ?2, ?3, ?4, 'cli', 'openai', ?5, ?6,"
                       " 'workspace-write', 'on-request', ?7)",
                       -1, &insert, nullptr);
    for (int i = 0; i < threads; ++i) {
        char id[64];
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", i, i);
        const fs::path rollout = home / "sessions" / "2024" / std::to_string(1 + i % 12) / std::to_string(1 + i % 28) / rollout_name(i);
        {
            fs::create_directories(rollout.parent_path());
            std::ofstream out(rollout, std::ios::binary);
            out << R"({"type":"session_meta","payload":{"id":")" << id << "\"}}\n";
        }
        const std::string cwd = "/home/user/projects/project-" + std::to_string(i % 97);
        const std::string title = "Session " + std::to_string(i) + ": fix the failing build of module " + std::to_string(i % 31);
        const std::string path = rollout.string();
        sqlite3_bind_text(insert, 1, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, 1700000000 + i);
        sqlite3_bind_int64(insert, 4, 1700000000 + i * 7 % 100000);
        sqlite3_bind_text(insert, 5, cwd.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 7, i % 10 == 0);
        if (sqlite3_step(insert) != SQLITE_DONE) die(sqlite3_errmsg(db));
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec_sql(db, "COMMIT;");
    sqlite3_close(db);
}

void add_thread(const fs::path& home, const std::string& id, const fs::path& rollout) {
    sqlite3* db = nullptr;
    sqlite3_open((home / "state_5.sqlite").c_str(), &db);
    exec_sql(db, "INSERT OR REPLACE INTO threads(id, rollout_path, created_at, updated_at, source, model_provider, cwd, title,"
                 " sandbox_policy, approval_mode) VALUES('" + id + "', '" + rollout.string() +
                     "', 1, 1, 'cli', 'openai', '/work', 'Big session " + id + "', 'workspace-write', 'on-request');");
    sqlite3_close(db);
}

struct ChildRun {
    double wall_ms = 0;
    double cpu_ms = 0;
    long max_rss_kb = 0;
};

/// Runs `args` to completion: wall and CPU milliseconds and peak RSS.
ChildRun run_child(const std::vector<std::string>& args, bool quiet) {
    // posix_spawn, not fork: a forked child would count our own resident pages in its peak.
    const auto start = Clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) die("cannot start " + args[0]);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("child failed: " + args[0] + " " + (args.size() > 1 ? args[1] : ""));
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    return {ms_since(start), cpu, usage.ru_maxrss};
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

int child_main(int argc, char** argv) {
    const std::string mode = argv[1];
    if (argc < 5) die("child arguments");
    platform::env::set("HOME", argv[2]);
    platform::env::set("CODEX_HOME", argv[3]);
    commands::CommandResult result;
    if (mode == "--child-export") {
        commands::ExportLocalSessionsRequest request;
        request.directory = argv[5];
        request.sessions.push_back({argv[4], "", std::nullopt});
        result = commands::export_local_sessions(request);
    } else if (mode == "--child-delete") {
        result = commands::delete_local_session({argv[4], "", std::nullopt});
    } else {
        die("unknown child mode " + mode);
    }
    if (result.status != "ok") die(mode + ": " + result.message);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]).starts_with("--child-")) return child_main(argc, argv);
    int threads = 20000;
    std::uint64_t export_mb = 50;
    std::uint64_t big_mb = 2048;
    fs::path scratch;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--threads") threads = std::atoi(argv[i + 1]);
        else if (opt == "--export-mb") export_mb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--big-mb") big_mb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--dir") scratch = argv[i + 1];
        else die("unknown option " + opt);
    }
    if (scratch.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "sessions-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) die("mkdtemp");
        scratch = tmpl;
    }
    const fs::path home = scratch / "home";
    const fs::path codex = home / ".codex";
    const fs::path out = scratch / "exports";
    fs::create_directories(out);
    platform::env::set("HOME", home.string());
    platform::env::set("CODEX_HOME", codex.string());

    std::printf("generating %d threads and rollout files in %s\n", threads, scratch.c_str());
    generate_home(codex, threads);

    // Listing: our command against the same SELECTs in the sqlite3 shell.
    std::vector<double> ours;
    std::vector<double> ours_cpu;
    std::vector<double> reading;
    std::size_t answer_bytes = 0;
    for (int run = 0; run < 7; ++run) {
        auto start = Clock::now();
        const double cpu_start = cpu_ms();
        auto answer = commands::to_answer(commands::list_local_sessions());
        ours.push_back(ms_since(start));
        ours_cpu.push_back(cpu_ms() - cpu_start);
        answer_bytes = answer ? answer->size() : 0;
        start = Clock::now();
        auto merged = storage::list_local_sessions_from_paths({codex / "state_5.sqlite"}, home);
        reading.push_back(ms_since(start));
    }
    const std::set<std::string, std::less<>> columns{"id", "rollout_path", "created_at", "updated_at", "source",
                                                     "model_provider", "cwd", "title", "archived"};
    const std::string sql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'threads' LIMIT 1;"
                            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sessions';"
                            "PRAGMA table_info(\"threads\");" + storage::threads_listing_sql(columns) + ";";
    std::vector<double> shell;
    std::vector<double> shell_cpu;
    for (int run = 0; run < 7; ++run) {
        const auto r = run_child({"/usr/bin/sqlite3", "-readonly", (codex / "state_5.sqlite").string(), sql}, true);
        shell.push_back(r.wall_ms);
        shell_cpu.push_back(r.cpu_ms);
    }
    const double ours_ms = median(ours);
    const double shell_ms = median(shell);
    std::printf("list_local_sessions: %d sessions, answer %zu bytes: %.1f ms wall, %.1f ms CPU (reading the rows %.1f ms); "
                "sqlite3 shell: %.1f ms wall, %.1f ms CPU; ratio %.2f wall, %.2f CPU (goal <= 1.5)\n",
                threads, answer_bytes, ours_ms, median(ours_cpu), median(reading), shell_ms, median(shell_cpu),
                ours_ms / shell_ms, median(ours_cpu) / median(shell_cpu));

    // Export throughput.
    if (export_mb > 0) {
        const fs::path rollout = codex / "sessions" / "2024" / "06" / "01" / "rollout-export-50.jsonl";
        write_rollout(rollout, export_mb << 20, "export-50");
        add_thread(codex, "export-50", rollout);
        const double mb = static_cast<double>(fs::file_size(rollout)) / (1 << 20);
        std::vector<double> times;
        for (int run = 0; run < 5; ++run) {
            commands::ExportLocalSessionsRequest request;
            request.directory = out.string();
            request.sessions.push_back({"export-50", "", std::nullopt});
            const auto start = Clock::now();
            auto result = commands::export_local_sessions(request);
            times.push_back(ms_since(start));
            if (result.status != "ok") die("export: " + result.message);
        }
        const double t = median(times);
        std::printf("export of a %.0f MB rollout: %.1f ms, %.0f MB/s (goal > 200 MB/s)\n", mb, t, mb / (t / 1000.0));
    }

    // Peak memory of a huge export and of its delete with backup, each in a fresh process.
    if (big_mb > 0) {
        const fs::path rollout = codex / "sessions" / "2024" / "06" / "02" / "rollout-big.jsonl";
        write_rollout(rollout, big_mb << 20, "big");
        add_thread(codex, "big", rollout);
        const double mb = static_cast<double>(fs::file_size(rollout)) / (1 << 20);
        const auto exported =
            run_child({self_exe(), "--child-export", home.string(), codex.string(), "big", out.string()}, false);
        std::printf("export of a %.0f MB rollout: %.1f s, peak RSS %.1f MB (goal < 64 MB)\n", mb, exported.wall_ms / 1000,
                    static_cast<double>(exported.max_rss_kb) / 1024.0);
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
        const auto deleted = run_child({self_exe(), "--child-delete", home.string(), codex.string(), "big"}, false);
        std::printf("delete with backup of a %.0f MB rollout: %.1f s, peak RSS %.1f MB (goal < 64 MB)\n", mb,
                    deleted.wall_ms / 1000, static_cast<double>(deleted.max_rss_kb) / 1024.0);
    }
    fs::remove_all(scratch);
    return 0;
}
