// Local-session figures on a generated Codex home: listing against the sqlite3 shell,
// Markdown export throughput, and the peak memory of exporting and deleting a huge
// rollout. Prints its figures; it is not a test and ./test.sh does not run it.
//
// The listing is timed as whole processes, `tessalo-invoke list_local_sessions` against
// `sqlite3 -json` running the same statements, in alternating rounds. Peak memory is each
// child's own, read by `peak-launcher` (see bench_child.hpp).
//
// For meaningful numbers build it optimised, with the dev hooks (for tessalo-invoke):
//   cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALO_DEV_HOOKS=ON
//   cmake --build build/rel --target sessions_bench tessalo-invoke peak-launcher && build/rel/bin/sessions_bench
// Options: --threads N (20000), --rounds N (9, listing rounds), --export-mb N (50),
// --big-mb N (2048; 0 skips the memory runs), --line-mb N (0: skipped; 1024 exports a
// rollout whose one line is 1 GiB), --dir PATH (a scratch folder, default under /tmp; it
// needs about 3x --big-mb free), --keep 1 (leave the scratch folder, e.g. to diff answers),
// --invoke PATH (another tessalo-invoke, e.g. an earlier build's).

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench_child.hpp"
#include "manager/protocol/command_result.hpp"
#include "manager/commands/local_sessions_commands.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/data/sessions/store/store.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

/// A rollout that is one line of about `bytes`: a user message holding all the text.
void write_single_line_rollout(const fs::path& path, std::uint64_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << R"({"timestamp":"2024-05-01T08:00:01.250Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")";
    const std::string chunk = std::string(1 << 20, 'y');
    for (std::uint64_t written = 0; written < bytes; written += chunk.size()) out << chunk;
    out << R"("}]}})" "\n";
}

/// The ratio's spread over rounds: min / median / max.
std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]).starts_with("--child-")) return child_main(argc, argv);
    int threads = 20000;
    int rounds = 9;
    std::uint64_t export_mb = 50;
    std::uint64_t big_mb = 2048;
    std::uint64_t line_mb = 0;
    bool keep = false;
    fs::path scratch;
    fs::path invoke = bench_child::own_folder() / "tessalo-invoke";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--threads") threads = std::atoi(argv[i + 1]);
        else if (opt == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (opt == "--export-mb") export_mb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--big-mb") big_mb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--line-mb") line_mb = std::strtoull(argv[i + 1], nullptr, 10);
        else if (opt == "--dir") scratch = argv[i + 1];
        else if (opt == "--keep") keep = std::atoi(argv[i + 1]) != 0;
        else if (opt == "--invoke") invoke = argv[i + 1];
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
    const auto child_env = bench_child::environment_with({"HOME=" + home.string(), "CODEX_HOME=" + codex.string()});

    std::printf("generating %d threads and rollout files in %s\n", threads, scratch.c_str());
    generate_home(codex, threads);

    // Listing, process against process: tessalo-invoke against the sqlite3 shell printing the
    // same statements' rows as JSON, alternating which goes first.
    const std::set<std::string, std::less<>> columns{"id", "rollout_path", "created_at", "updated_at", "source",
                                                     "model_provider", "cwd", "title", "archived"};
    const std::string sql = "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'threads' LIMIT 1;"
                            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'sessions';"
                            "PRAGMA table_info(\"threads\");" + sessions::store::threads_listing_sql(columns) + ";";
    const std::vector<std::string> shell_args{"/usr/bin/sqlite3", "-readonly", "-json", (codex / "state_5.sqlite").string(), sql};
    if (!fs::exists(invoke)) {
        std::printf("list_local_sessions: skipped, %s is not built (configure with -DTESSALO_DEV_HOOKS=ON)\n", invoke.c_str());
    } else {
        const std::vector<std::string> ours_args{invoke.string(), "list_local_sessions", "{}"};
        const std::string answer_file = (scratch / "listing.json").string();
        const std::string shell_file = (scratch / "shell.json").string();
        std::vector<double> ours, ours_cpu, shell, shell_cpu, ratio, cpu_ratio;
        for (int run = 0; run < rounds; ++run) {
            bench_child::Figures a, b;
            if (run % 2 == 0) {
                a = bench_child::run(ours_args, answer_file, child_env);
                b = bench_child::run(shell_args, shell_file, child_env);
            } else {
                b = bench_child::run(shell_args, shell_file, child_env);
                a = bench_child::run(ours_args, answer_file, child_env);
            }
            if (a.exit_status != 0 || b.exit_status != 0) die("listing child failed");
            ours.push_back(a.wall_ms);
            ours_cpu.push_back(a.cpu_ms);
            shell.push_back(b.wall_ms);
            shell_cpu.push_back(b.cpu_ms);
            ratio.push_back(a.wall_ms / b.wall_ms);
            cpu_ratio.push_back(a.cpu_ms / b.cpu_ms);
        }
        std::printf("list_local_sessions (tessalo-invoke): %d sessions, answer %ju bytes: %.1f ms wall, %.1f ms CPU\n",
                    threads, static_cast<std::uintmax_t>(fs::file_size(answer_file)), bench_child::median(ours),
                    bench_child::median(ours_cpu));
        std::printf("sqlite3 -json, the same statements: %ju bytes: %.1f ms wall, %.1f ms CPU\n",
                    static_cast<std::uintmax_t>(fs::file_size(shell_file)), bench_child::median(shell),
                    bench_child::median(shell_cpu));
        std::printf("listing ratio over %d alternating rounds (min / median / max): wall %s, CPU %s (goal: within 1.5x the sqlite3 shell)\n",
                    rounds, spread(ratio).c_str(), spread(cpu_ratio).c_str());
    }
    // Where our time goes, in this process: reading the rows, then the whole command and answer.
    {
        std::vector<double> reading, whole;
        for (int run = 0; run < 5; ++run) {
            auto start = Clock::now();
            auto merged = sessions::store::list_local_sessions_from_paths({codex / "state_5.sqlite"}, home);
            reading.push_back(ms_since(start));
            start = Clock::now();
            auto answer = commands::list_local_sessions_answer();
            whole.push_back(ms_since(start));
        }
        std::printf("  in process: reading the rows %.1f ms; reading, building and writing the answer %.1f ms\n",
                    median(reading), median(whole));
    }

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

    // Peak memory of a huge export and of its delete with backup, each in a fresh process
    // whose peak is its own.
    auto measured = [&](const std::vector<std::string>& args) {
        auto f = bench_child::run_measured(args, "/dev/null", child_env, scratch);
        if (f.exit_status != 0) die("child failed: " + args[1]);
        return f;
    };
    if (big_mb > 0) {
        const fs::path rollout = codex / "sessions" / "2024" / "06" / "02" / "rollout-big.jsonl";
        write_rollout(rollout, big_mb << 20, "big");
        add_thread(codex, "big", rollout);
        const double mb = static_cast<double>(fs::file_size(rollout)) / (1 << 20);
        const auto exported = measured({self_exe(), "--child-export", home.string(), codex.string(), "big", out.string()});
        std::printf("export of a %.0f MB rollout: %.1f s, peak RSS %.1f MB (goal < 64 MB)\n", mb, exported.wall_ms / 1000,
                    static_cast<double>(exported.peak_kb) / 1024.0);
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
        const auto deleted = measured({self_exe(), "--child-delete", home.string(), codex.string(), "big"});
        std::printf("delete with backup of a %.0f MB rollout: %.1f s, peak RSS %.1f MB (goal < 64 MB)\n", mb,
                    deleted.wall_ms / 1000, static_cast<double>(deleted.peak_kb) / 1024.0);
    }
    // One line as long as the whole rollout: the export must stream the line, not hold it.
    if (line_mb > 0) {
        const fs::path rollout = codex / "sessions" / "2024" / "06" / "03" / "rollout-one-line.jsonl";
        write_single_line_rollout(rollout, line_mb << 20);
        add_thread(codex, "one-line", rollout);
        const double mb = static_cast<double>(fs::file_size(rollout)) / (1 << 20);
        const auto exported = measured({self_exe(), "--child-export", home.string(), codex.string(), "one-line", out.string()});
        std::printf("export of a %.0f MB single-line rollout: %.1f s, peak RSS %.1f MB (goal: under 64 MB)\n", mb,
                    exported.wall_ms / 1000, static_cast<double>(exported.peak_kb) / 1024.0);
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
        fs::remove(rollout);
    } else {
        std::printf("export of a 1 GiB single-line rollout: skipped (--line-mb 1024 runs it; goal: under 64 MB)\n");
    }
    if (!keep) fs::remove_all(scratch);
    return 0;
}
