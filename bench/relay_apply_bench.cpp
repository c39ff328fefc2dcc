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
// Options: --runs N (50), --dir PATH (a scratch folder, default under /tmp).
//
// Then the merge's growth: an apply whose profile changes 1,000 to 8,000 root keys (each
// over the same profile's earlier write, so every key is the manager's and changes), and
// the merge alone on 8,000 keys of one table written as dotted keys. Goal: linear in the
// keys changed, the 8,000-key apply under 0.5 s.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/core/relay_config/live_merge.hpp"
#include "tessalo/core/relay_config/profile_apply.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string big_config() {
    std::string t = "# generated\nmodel_provider = \"relaya\"\nmodel = \"gpt-5.5\"\napproval_policy = \"on-request\"\n\n"
                    "[model_providers.relaya]\nname = \"Relay A\"\nbase_url = \"https://a.example/v1\"\n"
                    "experimental_bearer_token = \"sk-a\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n\n";
    for (int i = 0; i < 50; ++i)
        t += "# server " + std::to_string(i) + "\n[mcp_servers.s" + std::to_string(i) +
             "]\ncommand = \"npx\"\nargs = [\"-y\", \"server-" + std::to_string(i) + "\"]\n\n[mcp_servers.s" +
             std::to_string(i) + ".env]\nTOKEN_FILE = \"/home/me/.tokens/" + std::to_string(i) + "\"\n\n";
    for (int i = 0; i < 100; ++i)
        t += "[projects.\"/home/me/work/project-" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n\n";
    for (int i = 0; i < 100; ++i) t += "[plugins.\"tool-" + std::to_string(i) + "@market\"]\nenabled = true\n\n";
    for (int i = 0; i < 200; ++i)
        t += "[profiles.p" + std::to_string(i) + "]\nmodel = \"gpt-5.5\"\nmodel_reasoning_effort = \"high\"\n"
             "approval_policy = \"never\"\n\n";
    t += "[desktop]\nlocale = \"zh-CN\"\n\n[notice]\nhide_full_access_warning = true\n";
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

// The apply of a profile changing `keys` root keys over its own earlier write (or adding
// them, when that write had none).
int changed_keys_run(const fs::path& dir, int keys, std::string_view auth, bool adding = false) {
    const fs::path home = dir / ("keys-" + std::to_string(keys) + (adding ? "-added" : ""));
    fs::create_directories(home);
    settings::RelayProfile profile;
    profile.id = "relay-a";
    profile.name = "Relay A";
    profile.relay_mode = settings::RelayMode::mixed_api;
    profile.auth_contents = std::string(auth);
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

}  // namespace

int main(int argc, char** argv) {
    int runs = 50;
    fs::path dir = fs::temp_directory_path() / ("relay-apply-bench-" + std::to_string(::getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--dir") dir = argv[i + 1];
    }
    const fs::path home = dir / "codex";
    fs::create_directories(home);
    const std::string config = big_config();
    const std::string auth = "{\n  \"auth_mode\": \"chatgpt\",\n  \"tokens\": {\n    \"refresh_token\": \"r\"\n  }\n}\n";
    const auto lines = std::count(config.begin(), config.end(), '\n');

    settings::RelayProfile profile;
    profile.id = "relay-a";
    profile.name = "Relay A";
    profile.relay_mode = settings::RelayMode::mixed_api;
    profile.config_contents = config;
    profile.auth_contents = auth;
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
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
