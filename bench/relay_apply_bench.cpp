// Applying a relay profile to a large Codex home, end to end (completion, shared and
// context merge, live-entry preservation, machine-state carry-over, backup, both files
// replaced with fsync), against the floor of copying the two files with fsync. Prints the
// median of each and their ratio; it is not a test and ./test.sh does not run it.
//
// Goal: under 10 ms per apply on a 2,000-line config.toml (50 MCP servers, 100 projects),
// and within 3x of the copy.
//
// For meaningful numbers build it optimised:
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALO_BUILD_TESTS=ON -DTESSALO_BUILD_SHELL=OFF
//   cmake --build build/bench --target relay_apply_bench && build/bench/bin/relay_apply_bench
// Options: --runs N (50), --dir PATH (a scratch folder, default under /tmp), --rounds N (5,
// for the cases at 1,000 and 8,000 entries), --only NAME (just that case of those: tables,
// mcp, switch-root, switch-table, switch-servers, servers-projects, tables-first), --keep DIR
// (see below). The manager's state goes under a scratch HOME in that folder.
//
// Then the merge's growth: an apply whose profile changes 1,000 to 8,000 root keys (each
// over the same profile's earlier write, so every key is the manager's and changes), and
// the merge alone on 8,000 keys of one table written as dotted keys. Goal: linear in the
// keys changed, the 8,000-key apply under 0.5 s.
//
// And, each at 1,000 and 8,000 entries (and 0, the fixed cost of the realistic file around
// them): an apply whose profile adds N tables `[t_i]` with a key each to the 2,000-line
// config.toml it wrote before (the user has edited the live file since); one that adds N
// MCP servers `[mcp_servers.s_i]` with command, args and env; and the switch B -> A back to
// a profile that the switch A -> B back-filled with the N keys the user wrote into the live
// file under A (root keys, then keys of a table of their own), each switch through
// relay_switch::switch_relay_profile_in_home with a settings store of its own. Goals: 8,000
// within 10x of 1,000 (8x the entries), 8,000 under 0.5 s.
//
// And three shapes where the edits go inside the file rather than at its end, with the same
// goals: the switch A -> B where each of N MCP servers loses a key and gains another (A holds
// `{command, a = 1}` per server, B `{command, b = 1}`); an apply adding N MCP servers to a live
// file that holds N `[projects."<path>"]` tables after them (Codex writes one per trusted
// folder); an apply whose profile adds N root tables right after the file's first table.
// `--keep DIR` copies the config.toml each case at 0, 1,000 and 8,000 entries wrote
// (`<case>-<N>.toml`), to compare the bytes two builds write.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/relay_config/live_merge.hpp"
#include "tessalo/core/relay_config/live_commit.hpp"
#include "tessalo/core/relay_config/profile_apply.hpp"
#include "tessalo/core/relay_switch/relay_switch.hpp"
#include "tessalo/core/settings_store/settings_store.hpp"
#include "tessalo/platform/env.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A realistic config.toml of provider "relay<letter>": 50 MCP servers, 100 projects, 100
// plugins, 200 legacy profiles (about 2,000 lines). `new_servers` more servers
// (`[mcp_servers.s_<i>]` with command, args and env) follow the 50, `new_tables` tables
// (`[t_<i>]` with a key each) end the file.
std::string big_config(char letter = 'a', bool token = true, int new_servers = 0, int new_tables = 0) {
    const std::string l(1, letter), id = "relay" + l, upper(1, static_cast<char>(letter - 'a' + 'A'));
    std::string t = "# generated\nmodel_provider = \"" + id + "\"\nmodel = \"gpt-5.5\"\napproval_policy = \"on-request\"\n\n"
                    "[model_providers." + id + "]\nname = \"Relay " + upper + "\"\nbase_url = \"https://" + l +
                    ".example/v1\"\n" + (token ? "experimental_bearer_token = \"sk-" + l + "\"\n" : std::string()) +
                    "wire_api = \"responses\"\nrequires_openai_auth = true\n\n";
    for (int i = 0; i < 50; ++i)
        t += "# server " + std::to_string(i) + "\n[mcp_servers.s" + std::to_string(i) +
             "]\ncommand = \"npx\"\nargs = [\"-y\", \"server-" + std::to_string(i) + "\"]\n\n[mcp_servers.s" +
             std::to_string(i) + ".env]\nTOKEN_FILE = \"/home/me/.tokens/" + std::to_string(i) + "\"\n\n";
    for (int i = 0; i < new_servers; ++i) {
        const std::string n = std::to_string(i);
        t += "[mcp_servers.s_" + n + "]\ncommand = \"npx\"\nargs = [\"-y\", \"@scope/tool-" + n +
             "\", \"--stdio\"]\n\n[mcp_servers.s_" + n + ".env]\nTOOL_TOKEN = \"token-" + n + "\"\nTOOL_HOME = \"/home/me/tools/" +
             n + "\"\n\n";
    }
    for (int i = 0; i < 100; ++i)
        t += "[projects.\"/home/me/work/project-" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n\n";
    for (int i = 0; i < 100; ++i) t += "[plugins.\"tool-" + std::to_string(i) + "@market\"]\nenabled = true\n\n";
    for (int i = 0; i < 200; ++i)
        t += "[profiles.p" + std::to_string(i) + "]\nmodel = \"gpt-5.5\"\nmodel_reasoning_effort = \"high\"\n"
             "approval_policy = \"never\"\n\n";
    t += "[desktop]\nlocale = \"zh-CN\"\n\n[notice]\nhide_full_access_warning = true\n";
    for (int i = 0; i < new_tables; ++i) t += "\n[t_" + std::to_string(i) + "]\nkey = " + std::to_string(i) + "\n";
    return t;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// A profile's text with `keys` root keys of the given value, `prefix` before each name
// ("t." writes them as dotted keys of one table).
std::string many_keys(int keys, int value, std::string_view prefix) {
    std::string t = "model_provider = \"relaya\"\nmodel = \"gpt-5.5\"\n";
    for (int i = 0; i < keys; ++i) t += std::string(prefix) + "key_" + std::to_string(i) + " = " + std::to_string(value) + "\n";
    t += "\n[model_providers.relaya]\nname = \"Relay A\"\nbase_url = \"https://a.example/v1\"\n"
         "experimental_bearer_token = \"sk-a\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n";
    return t;
}

// The mixed-API profile "relay-a" the apply cases write, with `auth` as its auth.json; its
// config.toml is the case's.
settings::RelayProfile bench_profile(std::string_view auth) {
    settings::RelayProfile profile;
    profile.id = "relay-a";
    profile.name = "Relay A";
    profile.relay_mode = settings::RelayMode::mixed_api;
    profile.auth_contents = std::string(auth);
    return profile;
}

// The apply of a profile changing `keys` root keys over its own earlier write (or adding
// them, when that write had none).
int changed_keys_run(const fs::path& dir, int keys, std::string_view auth, bool adding = false) {
    const fs::path home = dir / ("keys-" + std::to_string(keys) + (adding ? "-added" : ""));
    fs::create_directories(home);
    settings::RelayProfile profile = bench_profile(auth);
    std::vector<double> times;
    for (int r = 0; r < 3; ++r) {
        fs::remove_all(home / "config.toml");
        profile.config_contents = many_keys(adding ? 0 : keys, 0, "");
        if (!relay_config::apply_relay_profile_to_home(home, profile, "")) return 1;
        profile.config_contents = many_keys(keys, 1, "");
        const auto start = Clock::now();
        auto written = relay_config::apply_relay_profile_to_home(home, profile, "");
        times.push_back(ms_since(start));
        if (!written) {
            std::fprintf(stderr, "apply failed: %s\n", written.error().full().c_str());
            return 1;
        }
    }
    std::printf("apply %s %5d root keys: median %8.1f ms\n", adding ? "adding  " : "changing", keys, median(times));
    return 0;
}

// The wall and CPU time of one step; wall < 0: the step failed.
struct Timed {
    double wall = -1, cpu = 0;
};

double cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Times the calls between its start and `done`.
struct Stopwatch {
    Clock::time_point wall = Clock::now();
    double cpu = cpu_ms();
    Timed done() const { return {ms_since(wall), cpu_ms() - cpu}; }
};

// A case run at 0, 1,000 and 8,000 entries: `once(n)` sets its home up and answers the time
// of the step measured. Prints the medians, the ratio 8,000 / 1,000 and the goals; the figure
// at 0 is the case's fixed cost (the realistic file around the entries). The CPU time beside
// the wall time is the one less moved by other work on a shared machine.
template <class Once>
bool growth_case(const char* what, int rounds, Once once) {
    double wall[3] = {}, cpu[3] = {};
    const int sizes[3] = {0, 1000, 8000};
    for (int s = 0; s < 3; ++s) {
        std::vector<double> walls, cpus;
        for (int r = 0; r < rounds; ++r) {
            const Timed t = once(sizes[s]);
            if (t.wall < 0) return false;
            walls.push_back(t.wall);
            cpus.push_back(t.cpu);
        }
        wall[s] = median(walls);
        cpu[s] = median(cpus);
    }
    const double ratio = wall[2] / wall[1];
    std::printf("%s\n  1000: %7.1f ms   8000: %7.1f ms (goal < 500 ms: %s)   8000 / 1000: %5.2fx (goal <= 10x: %s)\n"
                "  CPU: 1000 %.1f ms, 8000 %.1f ms, %.2fx; at 0 entries: %.1f ms (CPU %.1f ms)\n",
                what, wall[1], wall[2], wall[2] < 500 ? "met" : "NOT met", ratio, ratio <= 10 ? "met" : "NOT met", cpu[1],
                cpu[2], cpu[2] / cpu[1], wall[0], cpu[0]);
    std::fflush(stdout);
    return true;
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_whole(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The user's edit of the live file between two writes: a root key of their own.
bool user_edit(const fs::path& config) {
    std::string text = read_whole(config);
    const auto at = text.find("approval_policy");
    if (at == std::string::npos) return false;
    text.insert(at, "model_reasoning_effort = \"high\"\n");
    return write_whole(config, text);
}

// `text` with `more` put in front of its first line starting with `before`.
std::string with_inserted(std::string text, std::string_view before, std::string_view more) {
    const auto at = text.find(std::string("\n").append(before));
    text.insert(at == std::string::npos ? text.size() : at + 1, more);
    return text;
}

// The config.toml a case wrote, kept under `keep` (when set) as `<name>-<n>.toml`.
void keep_written(const fs::path& keep, std::string_view name, int n, const fs::path& config) {
    if (keep.empty()) return;
    fs::create_directories(keep);
    (void)write_whole(keep / (std::string(name) + "-" + std::to_string(n) + ".toml"), read_whole(config));
}

// An apply of profile "relay-a" whose text is `next`, over the realistic file the profile
// wrote before, with the user's own edit in the live file since and `codex_wrote` appended
// to it. Answers the apply's time and the config.toml it wrote.
struct Written {
    Timed time;
    std::string live;
};

Written apply_over_earlier_write(const fs::path& home, std::string_view auth, std::string next,
                                 std::string_view codex_wrote = {}) {
    fs::remove_all(home.parent_path());
    fs::create_directories(home);
    settings::RelayProfile profile = bench_profile(auth);
    profile.config_contents = big_config();
    if (!write_whole(home / "config.toml", profile.config_contents)) return {};
    {
        relay_config::LiveBaseProfile written_for(home, profile.id);
        if (!relay_config::apply_relay_profile_to_home(home, profile, "")) return {};
    }
    if (!user_edit(home / "config.toml")) return {};
    if (!codex_wrote.empty() && !write_whole(home / "config.toml", read_whole(home / "config.toml").append(codex_wrote)))
        return {};
    profile.config_contents = std::move(next);
    relay_config::LiveBaseProfile written_for(home, profile.id);
    const Stopwatch watch;
    auto written = relay_config::apply_relay_profile_to_home(home, profile, "");
    const Timed t = watch.done();
    if (!written) {
        std::fprintf(stderr, "apply failed: %s\n", written.error().full().c_str());
        return {};
    }
    std::string live = read_whole(home / "config.toml");
    if (count_of(live, "model_reasoning_effort = \"high\"\n") != 201) {
        std::fprintf(stderr, "the apply lost the user's edit\n");
        return {};
    }
    return {t, std::move(live)};
}

// An apply whose profile adds `n` MCP servers (`servers`) or `n` tables to the realistic file
// it wrote before, with the user's own edit in the live file since.
Timed adding_apply(const fs::path& scratch, std::string_view auth, int n, bool servers, const fs::path& keep) {
    const fs::path home = scratch / "codex-adding";
    const Written w = apply_over_earlier_write(home, auth, big_config('a', true, servers ? n : 0, servers ? 0 : n));
    if (w.time.wall < 0) return {};
    if (count_of(w.live, servers ? "[mcp_servers.s_" : "[t_") < static_cast<std::size_t>(n)) {
        std::fprintf(stderr, "the apply did not write what the case expects\n");
        return {};
    }
    keep_written(keep, servers ? "mcp" : "tables", n, home / "config.toml");
    return w.time;
}

// N MCP servers `[mcp_servers.m_i]` holding `command` and `key = 1`.
std::string servers_with_key(int n, std::string_view key) {
    std::string t;
    for (int i = 0; i < n; ++i)
        t.append("[mcp_servers.m_").append(std::to_string(i)).append("]\ncommand = \"npx\"\n").append(key).append(" = 1\n\n");
    return t;
}

// The settings of the switch cases: mixed-API profiles "a" and "b" with the config.toml
// `text(letter)` each and a ChatGPT login, "a" active and applied to `home` (a fresh one).
std::optional<settings::BackendSettings> a_applied(const fs::path& home, const std::function<std::string(char)>& text) {
    fs::remove_all(home);
    fs::create_directories(home);
    auto make = [&](char letter) {
        settings::RelayProfile p;
        p.id = std::string(1, letter);
        p.name = "Relay " + p.id;
        p.relay_mode = settings::RelayMode::mixed_api;
        p.use_common_config = false;
        p.config_contents = text(letter);
        p.auth_contents = "{\"auth_mode\":\"chatgpt\",\"tokens\":{\"refresh_token\":\"token-" + p.id + "\"}}";
        return p;
    };
    settings::BackendSettings s;
    s.relay_profiles = {make('a'), make('b')};
    s.active_relay_id = "a";
    relay_config::LiveBaseProfile written_for(home, "a");
    if (!relay_config::apply_relay_profile_to_home(home, s.relay_profiles[0], "")) return std::nullopt;
    return s;
}

// The switch A -> B where each of `n` MCP servers loses a key and gains another: A holds
// `{command, a = 1}` per server, B `{command, b = 1}`; the live file is A's write.
Timed switch_servers(const fs::path& scratch, int n, const fs::path& keep) {
    const fs::path home = scratch / "codex-switch-servers";
    fs::remove_all(scratch);
    const settings_store::SettingsStore store(scratch / "state" / "settings.json");
    auto applied = a_applied(home, [n](char letter) {
        return with_inserted(big_config(letter, false), "[projects.", servers_with_key(n, std::string(1, letter)));
    });
    if (!applied) return {};
    settings::BackendSettings s = std::move(*applied);
    s.active_relay_id = "b";
    const Stopwatch watch;
    auto r = relay_switch::switch_relay_profile_in_home(store, home, s, "a");
    const Timed t = watch.done();
    if (!r) {
        std::fprintf(stderr, "switch to b failed: %s\n", r.error().full().c_str());
        return {};
    }
    const std::string live = read_whole(home / "config.toml");
    const auto want = static_cast<std::size_t>(n);
    if (count_of(live, "\nb = 1\n") != want || count_of(live, "\na = 1\n") != 0) {
        std::fprintf(stderr, "the switch to b did not write what the case expects\n");
        return {};
    }
    keep_written(keep, "switch-servers", n, home / "config.toml");
    return t;
}

// An apply whose profile adds `n` MCP servers (as `adding_apply`) to a live file that holds
// `n` more `[projects."<path>"]` tables after them, which Codex wrote there; or, with
// `root_tables`, one whose profile adds `n` root tables `[t_i]` right after the file's first
// table.
Timed adding_inside(const fs::path& scratch, std::string_view auth, int n, bool root_tables, const fs::path& keep) {
    const fs::path home = scratch / "codex-adding-inside";
    std::string next, projects;
    if (root_tables) {
        std::string tables;
        for (int i = 0; i < n; ++i)
            tables.append("[t_").append(std::to_string(i)).append("]\nkey = ").append(std::to_string(i)).append("\n\n");
        next = with_inserted(big_config(), "# server 0", tables);
    } else {
        for (int i = 0; i < n; ++i)
            projects.append("\n[projects.\"/home/me/trusted/folder-").append(std::to_string(i)).append("\"]\ntrust_level = \"trusted\"\n");
        next = big_config('a', true, n, 0);
    }
    const Written w = apply_over_earlier_write(home, auth, std::move(next), projects);
    if (w.time.wall < 0) return {};
    const std::string& live = w.live;
    const auto want = static_cast<std::size_t>(n);
    const bool in_front = n == 0 || (root_tables ? live.find("[t_0]") < live.find("[mcp_servers.s0]")
                                                 : live.find("[mcp_servers.s_0]") < live.find("/home/me/trusted/"));
    const bool ok = in_front && (root_tables ? count_of(live, "\n[t_") == want
                                             : count_of(live, "[mcp_servers.s_") >= want &&
                                                   count_of(live, "/home/me/trusted/") == want);
    if (!ok) {
        std::fprintf(stderr, "the apply did not write what the case expects\n");
        return {};
    }
    keep_written(keep, root_tables ? "tables-first" : "servers-projects", n, home / "config.toml");
    return w.time;
}

// The switch back to profile A after A -> B back-filled A with the `keys` root keys (or keys
// of the table `[user]`) the user wrote into the live file under A. `to_b` gets the time of
// the switch A -> B.
Timed switch_back(const fs::path& scratch, int keys, bool in_table, Timed* to_b, const fs::path& keep) {
    const fs::path home = scratch / "codex-switch";
    fs::remove_all(scratch);
    const settings_store::SettingsStore store(scratch / "state" / "settings.json");
    auto applied = a_applied(home, [](char letter) { return big_config(letter, false); });
    if (!applied) return {};
    settings::BackendSettings s = std::move(*applied);
    // The user's keys: at the root before the first table, or a table of their own.
    std::string text = read_whole(home / "config.toml");
    std::string mine;
    for (int i = 0; i < keys; ++i) mine += "user_key_" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
    if (in_table) text += "\n[user]\n" + mine;
    else text.insert(text.find("\n[") + 1, mine + "\n");
    if (!write_whole(home / "config.toml", text)) return {};

    auto to = [&](const char* id, Timed* took) {
        const std::string from = s.active_relay_id;
        s.active_relay_id = id;
        const Stopwatch watch;
        auto r = relay_switch::switch_relay_profile_in_home(store, home, s, from);
        *took = watch.done();
        if (!r) {
            std::fprintf(stderr, "switch to %s failed: %s\n", id, r.error().full().c_str());
            return false;
        }
        s = r->settings;
        return true;
    };
    Timed back;
    if (!to("b", to_b)) return {};
    const auto& a = s.relay_profiles[0].id == "a" ? s.relay_profiles[0] : s.relay_profiles[1];
    if (count_of(a.config_contents, "user_key_") != static_cast<std::size_t>(keys)) {
        std::fprintf(stderr, "the switch to b did not back-fill a with the user's keys\n");
        return {};
    }
    if (!to("a", &back)) return {};
    const std::string live = read_whole(home / "config.toml");
    if (count_of(live, "user_key_") != static_cast<std::size_t>(keys) || live.find("model_provider = \"relaya\"") == std::string::npos) {
        std::fprintf(stderr, "the switch back to a did not write what the case expects\n");
        return {};
    }
    keep_written(keep, in_table ? "switch-table" : "switch-root", keys, home / "config.toml");
    return back;
}

// The cases at 1,000 and 8,000 entries (`only`: just the one of that name: tables, mcp,
// switch-root, switch-table): an apply adding
// tables, one adding MCP servers, and the switch back to a profile back-filled with the
// user's keys, at the root and in a table.
int growth_cases(const fs::path& dir, std::string_view auth, int rounds, std::string_view only, const fs::path& keep) {
    const fs::path scratch = dir / "home";
    std::printf("at 1,000 and 8,000 entries (and 0), median of %d rounds each:\n", rounds);
    auto wanted = [&](std::string_view name) { return only.empty() || only == name; };
    if (wanted("tables") && !growth_case("apply whose profile adds N tables [t_i] to a 2,000-line config.toml", rounds,
                                         [&](int n) { return adding_apply(scratch, auth, n, false, keep); }))
        return 1;
    if (wanted("mcp") && !growth_case("apply whose profile adds N MCP servers [mcp_servers.s_i] (command, args, env)",
                                      rounds, [&](int n) { return adding_apply(scratch, auth, n, true, keep); }))
        return 1;
    for (bool in_table : {false, true}) {
        if (!wanted(in_table ? "switch-table" : "switch-root")) continue;
        std::vector<double> to_b[3];
        auto back = [&](int n) {
            Timed there;
            const Timed t = switch_back(scratch, n, in_table, &there, keep);
            to_b[n == 0 ? 0 : n == 1000 ? 1 : 2].push_back(there.wall);
            return t;
        };
        if (!growth_case(in_table ? "switch B -> A, A back-filled with N keys of the user's table [user]"
                                  : "switch B -> A, A back-filled with N root keys of the user's",
                         rounds, back))
            return 1;
        std::printf("  (the switch A -> B that back-filled A: 0: %.1f ms, 1000: %.1f ms, 8000: %.1f ms)\n", median(to_b[0]),
                    median(to_b[1]), median(to_b[2]));
    }
    if (wanted("switch-servers") &&
        !growth_case("switch A -> B, each of N MCP servers losing a key and gaining another", rounds,
                     [&](int n) { return switch_servers(scratch, n, keep); }))
        return 1;
    if (wanted("servers-projects") &&
        !growth_case("apply adding N MCP servers in front of N [projects.\"<path>\"] tables", rounds,
                     [&](int n) { return adding_inside(scratch, auth, n, false, keep); }))
        return 1;
    if (wanted("tables-first") &&
        !growth_case("apply whose profile adds N root tables right after the file's first table", rounds,
                     [&](int n) { return adding_inside(scratch, auth, n, true, keep); }))
        return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 50, rounds = 5;
    std::string only;
    fs::path keep;
    fs::path dir = fs::temp_directory_path() / ("relay-apply-bench-" + std::to_string(::getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--dir") dir = argv[i + 1];
        else if (a == "--only") only = argv[i + 1];
        else if (a == "--keep") keep = fs::absolute(argv[i + 1]);
    }
    // The manager's state (bases, journals, backups, the diagnostic log) goes under HOME:
    // a scratch one, never the user's.
    platform::env::set("HOME", (dir / "home").string());
    const fs::path home = dir / "codex";
    fs::create_directories(home);
    const std::string config = big_config();
    const std::string auth = "{\n  \"auth_mode\": \"chatgpt\",\n  \"tokens\": {\n    \"refresh_token\": \"r\"\n  }\n}\n";
    if (!only.empty()) {
        const int failed = growth_cases(dir, auth, rounds, only, keep);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return failed;
    }
    const auto lines = std::count(config.begin(), config.end(), '\n');

    settings::RelayProfile profile = bench_profile(auth);
    profile.config_contents = config;
    const std::string shared = "[mcp_servers.s0]\ncommand = \"npx\"\nargs = [\"-y\", \"server-0\"]\n";

    std::vector<double> apply, copy, ratio;
    for (int r = 0; r < runs; ++r) {
        if (!tessalo::atomic_write_private(home / "config.toml", config) || !tessalo::atomic_write_private(home / "auth.json", auth)) {
            std::fprintf(stderr, "could not write the fixture under %s\n", home.c_str());
            return 1;
        }
        // Both in every round, alternating which goes first.
        auto copy_once = [&] {
            const auto start = Clock::now();
            (void)tessalo::atomic_write_private(dir / "copy-config.toml", config);
            (void)tessalo::atomic_write_private(dir / "copy-auth.json", auth);
            copy.push_back(ms_since(start));
        };
        if (r % 2 == 1) copy_once();
        const auto start = Clock::now();
        auto written = relay_config::apply_relay_profile_to_home(home, profile, shared);
        apply.push_back(ms_since(start));
        if (!written) {
            std::fprintf(stderr, "apply failed: %s\n", written.error().full().c_str());
            return 1;
        }
        if (r % 2 == 0) copy_once();
        ratio.push_back(apply.back() / copy.back());
    }
    const double a = median(apply), c = median(copy);
    std::printf("config.toml: %ld lines, %zu bytes; %d runs\n", static_cast<long>(lines), config.size(), runs);
    std::printf("apply (backup, both files, fsync): median %.2f ms (goal < 10 ms)\n", a);
    std::printf("copy of the two files with fsync:  median %.2f ms\n", c);
    std::sort(ratio.begin(), ratio.end());
    std::printf("ratio apply / copy over %d alternating rounds (min / median / max): %.2f / %.2f / %.2f (goal <= 3)\n",
                runs, ratio.front(), ratio[ratio.size() / 2], ratio.back());

    for (int keys : {1000, 2000, 4000, 8000})
        if (changed_keys_run(dir, keys, auth) != 0) return 1;
    if (changed_keys_run(dir, 8000, auth, true) != 0) return 1;
    {
        const std::string live = many_keys(8000, 0, "t."), fresh = many_keys(8000, 1, "t.");
        std::vector<double> times;
        for (int r = 0; r < 3; ++r) {
            const auto start = Clock::now();
            auto merged = relay_config::merge_live_entries(fresh, live, std::string_view(live), {});
            times.push_back(ms_since(start));
            if (!merged) {
                std::fprintf(stderr, "merge failed: %s\n", merged.error().full().c_str());
                return 1;
            }
        }
        std::printf("merge alone, 8000 dotted keys changed: median %8.1f ms (goal: linear, apply of 8000 keys < 500 ms)\n",
                    median(times));
    }
    const int failed = growth_cases(dir, auth, rounds, "", keep);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failed;
}
