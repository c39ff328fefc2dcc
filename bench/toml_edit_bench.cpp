// The TOML editor against toml++ on a 2,000-line config.toml: parse + one managed-key
// edit + render, compared with toml++'s parse alone (goal: within 3x), and the memory the
// document holds (goal: within 4x the file size on top of toml++'s own).
// Edits that add: parse + a new key, a new table and a key in it + render at 2,000 and
// 20,000 lines (goal: within 2x toml++'s parse), and parse + 10 new keys in 10 tables +
// render on a 10,000-table file (goal: within 3x).
// Removals one by one: 1,000 and 8,000 root keys (first to last and last to first) and
// 1,000 and 8,000 tables (goal: linear, the same cost a removal at either size).
// Edits inside a long text, one after another: N tables inserted in front of N later ones, N
// MCP servers in front of N projects, a key swapped for another in each of N tables (goal:
// linear, the same cost an edit at 1,000 and 8,000).
// Then the hostile shapes that once cost quadratic time or memory (long dotted keys, many
// tables, a 1 MB one-line array, JSON objects with many keys), each against toml++ or
// nlohmann::json on the same input (goal: within 3x).
// Every comparison times the reference and the editor in each round, alternating which goes
// first, and prints the ratio's min / median / max over the rounds: of wall time, and of CPU
// time (what a busy machine's waits leave out). Beside them the page faults each run takes
// (minor faults: heap memory the allocator gave back to the system and touches again).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <vector>
#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessalo/core/json/json.hpp"
#include "tessalo/core/toml_edit/toml_edit.hpp"
#include "tessalo/core/toml_edit/tomlpp.hpp"

namespace {

// Live and peak heap bytes, counted by the replaced global allocation functions below.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void note_alloc(std::size_t n) {
    auto now = g_live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    auto peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

void* operator new(std::size_t n) {
    auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
    if (!p) throw std::bad_alloc();
    *p = n;
    note_alloc(n);
    return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
    if (!p) return;
    auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
    g_live.fetch_sub(static_cast<long long>(*base));
    std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

/// A config.toml as a long-time user has it: many trusted projects, several MCP servers,
/// providers, profiles, comments and blank lines; exactly 2,000 lines.
std::string make_config(int total_lines = 2000) {
    std::string out;
    int lines = 0;
    auto line = [&](const std::string& l) {
        out += l;
        out += '\n';
        ++lines;
    };
    line("# Codex configuration");
    line("model = \"gpt-5-codex\"  # default");
    line("model_provider = \"tessalo\"");
    line("approval_policy = \"on-request\"");
    line("sandbox_mode = \"workspace-write\"");
    line("");
    line("[model_providers.tessalo]");
    line("name = \"Tessalo relay\"");
    line("base_url = \"https://relay.example/v1\"");
    line("wire_api = \"responses\"");
    line("requires_openai_auth = true");
    line("http_headers = { \"X-Team\" = \"core\", retries = 3 }");
    line("");
    for (int i = 0; i < 20; ++i) {
        line("[mcp_servers.server" + std::to_string(i) + "]");
        line("command = \"npx\"");
        line("args = [");
        line("  \"-y\",  # quiet");
        line("  \"@example/server-" + std::to_string(i) + "\",");
        line("]");
        line("env = { TOKEN = \"t" + std::to_string(i) + "\", LEVEL = 2 }");
        line("");
    }
    for (int i = 0; lines < total_lines - 10; ++i) {
        line("# project " + std::to_string(i));
        line("[projects.\"/home/dev/work/project-" + std::to_string(i) + "\"]");
        line("trust_level = \"trusted\"");
        line("");
    }
    while (lines < total_lines - 4) line("# padding");
    line("[profiles.work]");
    line("model = \"o3\"");
    line("model_provider = \"tessalo\"");
    line("model_reasoning_effort = \"high\"");
    return out;
}

const std::string& config() {
    static const std::string text = make_config();
    return text;
}

void tomlpp_parse(const std::string& text) {
    auto table = toml::parse(text);
    benchmark::DoNotOptimize(table);
}

void edit_cycle(const std::string& text) {
    auto doc = toml_edit::Document::parse(text);
    if (!doc) std::abort();
    auto provider = doc->root().table("model_providers")->table("tessalo");
    provider->set("base_url", toml_edit::Value::string("https://other.example/v1"));
    auto out = doc->render();
    benchmark::DoNotOptimize(out);
}

void BM_TomlppParse(benchmark::State& state) {
    for (auto _ : state) tomlpp_parse(config());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * config().size()));
}
BENCHMARK(BM_TomlppParse);

void BM_EditorParseEditRender(benchmark::State& state) {
    for (auto _ : state) edit_cycle(config());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * config().size()));
}
BENCHMARK(BM_EditorParseEditRender);

template <class F>
double seconds_per_run(F f, int runs, bool warm_up = true) {
    if (warm_up) f();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

/// Wall time, CPU time and minor page faults of one run, averaged over `runs`.
struct Cost {
    double wall = 0;
    double cpu = 0;
    double faults = 0;
};

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

template <class F>
Cost cost_per_run(F f, int runs) {
    const long faults = minor_faults();
    const double cpu = cpu_seconds();
    const double wall = seconds_per_run(f, runs, false);
    return Cost{wall, (cpu_seconds() - cpu) / runs, static_cast<double>(minor_faults() - faults) / runs};
}

/// Peak heap bytes above the starting level while `f` runs.
template <class F>
long long peak_of(F f) {
    auto base = g_live.load();
    g_peak.store(base);
    f();
    return g_peak.load() - base;
}

std::string dotted_keys(bool inline_table) {
    // 200 keys of 250 parts, every part a new name.
    std::string out;
    for (int line = 0; line < 200; ++line) {
        std::string key;
        for (int part = 0; part < 250; ++part) {
            if (part) key += '.';
            key += "k" + std::to_string(line) + "_" + std::to_string(part);
        }
        if (inline_table) out += "t" + std::to_string(line) + " = { " + key + " = 1 }\n";
        else out += key + " = 1\n";
    }
    return out;
}

std::string many_tables(int n) {
    std::string out = "model = \"o3\"\n";
    for (int i = 0; i < n; ++i) out += "\n[projects.\"/home/dev/p" + std::to_string(i) + "\"]\ntrust_level = \"trusted\"\n";
    return out;
}

std::string long_array() {
    std::string out = "x = [";
    while (out.size() < 1'000'000) out += "12345, ";
    out += "1]\n";
    return out;
}

std::string json_keys(int n, bool same_key) {
    std::string out = "{";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out += same_key ? "\"key\"" : "\"key" + std::to_string(i) + "\"";
        out += ":" + std::to_string(i);
    }
    out += "}";
    return out;
}

/// Min, median and max of a set of figures.
struct Spread {
    double low, mid, high;
};

Spread spread_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

struct Ratio {
    double ours;    ///< median seconds
    double theirs;  ///< median seconds
    Spread time;    ///< the per-round ratio of wall time
    Spread cpu;     ///< the same of CPU time
    double our_faults, their_faults;    ///< median minor page faults per run
    long long our_peak;
    long long their_peak;
};

double median_of(std::vector<double> v) { return spread_of(std::move(v)).mid; }

/// Both timed in every round, alternating which goes first.
template <class Ours, class Theirs>
Ratio compare(Ours ours, Theirs theirs, int rounds) {
    ours();
    // Runs per round: about 20 ms of the reference, so a busy machine's hiccups average out.
    const int runs = std::max(1, static_cast<int>(0.02 / seconds_per_run(theirs, 1, false)));
    std::vector<double> a, b, r, cpu_r, fa, fb;
    for (int i = 0; i < rounds; ++i) {
        Cost mine, ref;
        if (i % 2 == 0) {
            ref = cost_per_run(theirs, runs);
            mine = cost_per_run(ours, runs);
        } else {
            mine = cost_per_run(ours, runs);
            ref = cost_per_run(theirs, runs);
        }
        a.push_back(mine.wall);
        b.push_back(ref.wall);
        r.push_back(mine.wall / ref.wall);
        cpu_r.push_back(mine.cpu / std::max(ref.cpu, 1e-9));
        fa.push_back(mine.faults);
        fb.push_back(ref.faults);
    }
    Ratio out{};
    out.ours = median_of(a);
    out.theirs = median_of(b);
    out.time = spread_of(r);
    out.cpu = spread_of(cpu_r);
    out.our_faults = median_of(fa);
    out.their_faults = median_of(fb);
    out.their_peak = peak_of(theirs);
    out.our_peak = peak_of(ours);
    return out;
}

void print_ratio(const char* what, const char* other, const Ratio& r, bool same_data = true, const char* goal = "3x") {
    std::printf("%-58s %9.2f ms vs %s %9.2f ms: time %.2f / %.2f / %.2fx (goal <= %s)", what, r.ours * 1e3, other,
                r.theirs * 1e3, r.time.low, r.time.mid, r.time.high, goal);
    if (same_data)
        std::printf(", peak memory %.2fx\n", static_cast<double>(r.our_peak) / static_cast<double>(std::max(r.their_peak, 1LL)));
    else
        std::printf(" (peak memory not comparable: %s keeps one member, we keep every repeat)\n", other);
    std::printf("%-58s cpu time %.2f / %.2f / %.2fx; page faults per run %.1f vs %.1f\n", "", r.cpu.low, r.cpu.mid,
                r.cpu.high, r.our_faults, r.their_faults);
}

void edit_first_key(const std::string& text) {
    auto doc = toml_edit::Document::parse(text);
    if (!doc) std::abort();
    auto root = doc->root();
    auto keys = root.keys();
    root.set("added", toml_edit::Value::integer(1));
    auto out = doc->render();
    benchmark::DoNotOptimize(out);
}

/// Parse + a new key at the root, a new table with a key in it + render.
void add_key_and_table(const std::string& text) {
    auto doc = toml_edit::Document::parse(text);
    if (!doc) std::abort();
    auto root = doc->root();
    root.set("added_key", toml_edit::Value::integer(1));
    auto server = root.table("mcp_servers")->table_mut_or_insert("added");
    server->set("command", toml_edit::Value::string("uvx"));
    auto out = doc->render();
    if (out.size() <= text.size()) std::abort();  // the edits must change the document
    benchmark::DoNotOptimize(out);
}

/// Parse + one new key in each of 10 tables spread over the file + render.
void add_ten_keys(const std::string& text, int tables) {
    auto doc = toml_edit::Document::parse(text);
    if (!doc) std::abort();
    auto projects = doc->root().table("projects");
    for (int k = 0; k < 10; ++k) {
        projects->table("/home/dev/p" + std::to_string(k * (tables / 10) + 3))->set("added", toml_edit::Value::boolean(true));
    }
    auto out = doc->render();
    if (out.size() <= text.size()) std::abort();
    benchmark::DoNotOptimize(out);
}

void print_adding_ratios() {
    std::printf("\nEdits that add (editor: parse + edits + render; toml++: parse):\n");
    for (int lines : {2000, 20000}) {
        const auto text = make_config(lines);
        auto r = compare([&] { add_key_and_table(text); }, [&] { tomlpp_parse(text); }, 15);
        char what[96];
        std::snprintf(what, sizeof what, "%d lines: a new key, a new table and its key", lines);
        print_ratio(what, "toml++", r, true, "2x");
    }
    const auto text = many_tables(10'000);
    auto r = compare([&] { add_ten_keys(text, 10'000); }, [&] { tomlpp_parse(text); }, 9);
    print_ratio("10,000 tables: 10 new keys in 10 tables", "toml++", r, true, "3x");
}

/// Root keys `k0 = 0` ... one a line, then a table.
std::string many_root_keys(int n) {
    std::string out = "# settings\n";
    for (int i = 0; i < n; ++i) {
        const auto number = std::to_string(i);
        out.append("k").append(number).append(" = ").append(number).append("\n");
    }
    return out.append("\n[t]\nx = 1\n");
}

/// Parse + every one of `names` removed one by one from the table at `table` (the root when
/// empty) + render.
void remove_each(const std::string& text, const std::string& table, const std::vector<std::string>& names) {
    auto doc = toml_edit::Document::parse(text);
    if (!doc) std::abort();
    auto t = table.empty() ? doc->root() : *doc->root().table(table);
    for (const auto& name : names)
        if (!t.remove(name)) std::abort();
    auto out = doc->render();
    if (out.size() >= text.size()) std::abort();
    benchmark::DoNotOptimize(out);
}

void print_removing_figures() {
    std::printf("\nRemoving one by one (editor: parse + removals + render; toml++: parse; goal: linear, the\n"
                "cost per removal the same at 1,000 and 8,000):\n");
    struct Case {
        const char* what;
        std::string text;
        std::string table;
        std::vector<std::string> names;
    };
    std::vector<Case> cases;
    for (int n : {1000, 8000}) {
        std::vector<std::string> keys;
        for (int i = 0; i < n; ++i) keys.push_back(std::string("k").append(std::to_string(i)));
        std::vector<std::string> backwards(keys.rbegin(), keys.rend());
        cases.push_back({n == 1000 ? "1,000 root keys, first to last" : "8,000 root keys, first to last",
                         many_root_keys(n), "", keys});
        cases.push_back({n == 1000 ? "1,000 root keys, last to first" : "8,000 root keys, last to first",
                         many_root_keys(n), "", backwards});
    }
    for (int n : {1000, 8000}) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back(std::string("/home/dev/p").append(std::to_string(i)));
        cases.push_back({n == 1000 ? "1,000 tables [projects.\"...\"], first to last"
                                   : "8,000 tables [projects.\"...\"], first to last",
                         many_tables(n), "projects", names});
    }
    for (const auto& c : cases) {
        auto run = [&] { remove_each(c.text, c.table, c.names); };
        // A run that takes long already (the quadratic cost this watches for) is timed once.
        const double once = seconds_per_run(run, 1, false);
        const double ours = once > 0.2 ? once : seconds_per_run(run, 5);
        const double theirs = seconds_per_run([&] { tomlpp_parse(c.text); }, 5);
        std::printf("%-58s %9.2f ms (%6.2f us a removal) vs toml++ parse %7.2f ms: %.1fx\n", c.what, ours * 1e3,
                    ours * 1e6 / static_cast<double>(c.names.size()), theirs * 1e3, ours / theirs);
    }
}

/// Parse + `edits(doc)` + render.
template <class Edits>
void edit_inside(const std::string& text, Edits edits) {
    auto doc = toml_edit::Document::parse(text);
    if (!doc) std::abort();
    edits(*doc);
    auto out = doc->render();
    if (out.size() == text.size()) std::abort();
    benchmark::DoNotOptimize(out);
}

void print_inserting_figures() {
    std::printf("\nEdits inside a long text, one after another (editor: parse + edits + render; goal: linear,\n"
                "the cost per edit the same at 1,000 and 8,000):\n");
    // The item each insert copies in: a table with a key and a sub-table.
    const auto server = *toml_edit::Document::parse("[s]\ncommand = \"npx\"\n\n[s.env]\nK = \"v\"\n");
    const auto server_item = *toml_edit::Document(server).root().copy("s");
    for (int n : {1000, 8000}) {
        struct Case {
            std::string what;
            std::string text;
            std::function<void(toml_edit::Document&)> edits;
        };
        std::vector<Case> cases;
        {
            std::string text = "[first]\nx = 1\n";
            for (int i = 0; i < n; ++i) text.append("\n[later_").append(std::to_string(i)).append("]\ny = 1\n");
            cases.push_back({std::to_string(n) + " tables inserted in front of " + std::to_string(n) + " later ones", text,
                             [n, &server_item](toml_edit::Document& d) {
                                 auto root = d.root();
                                 std::string after = "first";
                                 for (int i = 0; i < n; ++i) {
                                     std::string key = "new_" + std::to_string(i);
                                     if (!root.insert_placed(key, server_item, after)) std::abort();
                                     after = std::move(key);
                                 }
                             }});
        }
        {
            std::string text = "[mcp_servers.s]\ncommand = \"npx\"\n";
            for (int i = 0; i < n; ++i)
                text.append("\n[projects.\"/home/dev/p").append(std::to_string(i)).append("\"]\ntrust_level = \"trusted\"\n");
            cases.push_back({std::to_string(n) + " MCP servers in front of " + std::to_string(n) + " projects", text,
                             [n, &server_item](toml_edit::Document& d) {
                                 auto servers = *d.root().table("mcp_servers");
                                 std::string after = "s";
                                 for (int i = 0; i < n; ++i) {
                                     std::string key = "s_" + std::to_string(i);
                                     if (!servers.insert_placed(key, server_item, after)) std::abort();
                                     after = std::move(key);
                                 }
                             }});
        }
        {
            std::string text;
            for (int i = 0; i < n; ++i)
                text.append("[mcp_servers.m_").append(std::to_string(i)).append("]\ncommand = \"npx\"\na = 1\n\n");
            cases.push_back({"a key swapped for another in each of " + std::to_string(n) + " tables", text,
                             [n](toml_edit::Document& d) {
                                 auto servers = *d.root().table("mcp_servers");
                                 for (int i = 0; i < n; ++i) {
                                     auto t = *servers.table("m_" + std::to_string(i));
                                     t.set_placed("bb", toml_edit::Value::integer(1), "command");
                                     if (!t.remove("a")) std::abort();
                                 }
                             }});
        }
        for (const auto& c : cases) {
            auto run = [&] { edit_inside(c.text, c.edits); };
            const double once = seconds_per_run(run, 1, false);
            const double ours = once > 0.2 ? once : seconds_per_run(run, 5);
            const double theirs = seconds_per_run([&] { tomlpp_parse(c.text); }, 5);
            std::printf("%-58s %9.2f ms (%6.2f us an edit) vs toml++ parse %7.2f ms: %.1fx\n", c.what.c_str(), ours * 1e3,
                        ours * 1e6 / n, theirs * 1e3, ours / theirs);
        }
    }
}

void print_hostile_ratios() {
    std::printf("\nHostile shapes (editor: parse + one edit + render; toml++: parse; JSON: parse):\n");
    for (bool inl : {false, true}) {
        auto text = dotted_keys(inl);
        auto r = compare([&] { edit_first_key(text); }, [&] { tomlpp_parse(text); }, 3);
        print_ratio(inl ? "200 inline tables, a 250-part dotted key each" : "200 dotted keys of 250 parts", "toml++", r);
    }
    for (int n : {10'000, 40'000}) {
        auto text = many_tables(n);
        auto r = compare(
            [&] {
                auto doc = toml_edit::Document::parse(text);
                if (!doc) std::abort();
                auto projects = doc->root().table("projects");
                projects->table("/home/dev/p5")->set("trust_level", toml_edit::Value::string("untrusted"));
                auto out = doc->render();
                benchmark::DoNotOptimize(out);
            },
            [&] { tomlpp_parse(text); }, 3);
        char what[96];
        std::snprintf(what, sizeof what, "%d tables, one edit", n);
        print_ratio(what, "toml++", r);
        // Each further edit adds a key to another table: the document changes every time.
        auto doc = toml_edit::Document::parse(text);
        if (!doc) std::abort();
        int i = 0;
        double per_edit = seconds_per_run(
            [&] {
                auto t = doc->root().table("projects")->table("/home/dev/p" + std::to_string(i % n));
                t->set("added_" + std::to_string(i++), toml_edit::Value::string("trusted"));
            },
            20);
        std::printf("%-58s %9.2f ms vs toml++ parse %9.2f ms: %.3fx\n", "  each further edit, a new key", per_edit * 1e3,
                    r.theirs * 1e3, per_edit / r.theirs);
    }
    {
        auto text = long_array();
        auto r = compare(
            [&] {
                auto doc = toml_edit::Document::parse(text);
                if (!doc) std::abort();
                auto out = doc->render();
                benchmark::DoNotOptimize(out);
            },
            [&] { tomlpp_parse(text); }, 3);
        print_ratio("1 MB one-line array, parse + render", "toml++", r);
    }
    {
        auto text = json_keys(100'000, false);
        auto r = compare(
            [&] {
                auto v = json::parse_strict(text);
                if (!v) std::abort();
                benchmark::DoNotOptimize(v);
            },
            [&] {
                auto v = nlohmann::json::parse(text);
                benchmark::DoNotOptimize(v);
            },
            3);
        print_ratio("JSON object of 100,000 distinct keys", "nlohmann", r);
    }
    {
        auto text = json_keys(100'000, true);
        auto r = compare(
            [&] {
                auto v = json::parse_strict(text, {.mark_repeated_keys = true});
                if (!v) std::abort();
                benchmark::DoNotOptimize(v);
            },
            [&] {
                auto v = nlohmann::json::parse(text);
                benchmark::DoNotOptimize(v);
            },
            3);
        print_ratio("JSON object of one key 100,000 times, repeats marked", "nlohmann", r, false);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // `--adding-only`, `--removing-only`, `--inserting-only`: just those edits, in a fresh
    // process (a quick look after a change).
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--adding-only") {
            print_adding_ratios();
            return 0;
        }
        if (std::string_view(argv[i]) == "--removing-only") {
            print_removing_figures();
            return 0;
        }
        if (std::string_view(argv[i]) == "--inserting-only") {
            print_inserting_figures();
            return 0;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& text = config();
    const auto timed = compare([&] { edit_cycle(text); }, [&] { tomlpp_parse(text); }, 21);
    const double tomlpp = timed.theirs;
    const double editor = timed.ours;
    long long tomlpp_peak = peak_of([&] { tomlpp_parse(text); });
    long long editor_peak = peak_of([&] { edit_cycle(text); });
    long long held = 0;
    {
        auto base = g_live.load();
        auto doc = toml_edit::Document::parse(text);
        held = g_live.load() - base;
        benchmark::DoNotOptimize(doc);
    }
    std::printf("\nconfig.toml: %zu bytes, 2000 lines\n", text.size());
    std::printf("time: toml++ parse %.1f us; editor parse+edit+render %.1f us; ratio %.2f / %.2f / %.2fx (goal <= 3x)\n",
                tomlpp * 1e6, editor * 1e6, timed.time.low, timed.time.mid, timed.time.high);
    std::printf("cpu time ratio %.2f / %.2f / %.2fx; page faults per run: editor %.1f, toml++ %.1f\n", timed.cpu.low,
                timed.cpu.mid, timed.cpu.high, timed.our_faults, timed.their_faults);
    std::printf("memory: toml++ parse peak %lld B; editor peak %lld B; document held %lld B (%.2fx file)\n",
                tomlpp_peak, editor_peak, held, static_cast<double>(held) / static_cast<double>(text.size()));
    std::printf("memory ratio: editor peak / (4 x file size + toml++ peak) = %.2f (goal <= 1); "
                "(editor peak - toml++ peak) / file size = %.2fx\n",
                static_cast<double>(editor_peak) / (4.0 * static_cast<double>(text.size()) + static_cast<double>(tomlpp_peak)),
                static_cast<double>(editor_peak - tomlpp_peak) / static_cast<double>(text.size()));
    print_adding_ratios();
    print_removing_figures();
    print_inserting_figures();
    print_hostile_ratios();
    return 0;
}
