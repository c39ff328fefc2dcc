// The TOML editor against toml++ on a 2,000-line config.toml: parse + one managed-key
// edit + render, compared with toml++'s parse alone (goal: within 3x), and the memory the
// document holds (goal: within 4x the file size on top of toml++'s own).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "toml_edit/toml_edit.hpp"
#include "toml_edit/tomlpp.hpp"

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
std::string make_config() {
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
    for (int i = 0; lines < 1990; ++i) {
        line("# project " + std::to_string(i));
        line("[projects.\"/home/dev/work/project-" + std::to_string(i) + "\"]");
        line("trust_level = \"trusted\"");
        line("");
    }
    while (lines < 1996) line("# padding");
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
double seconds_per_run(F f, int runs) {
    f();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

/// Peak heap bytes above the starting level while `f` runs.
template <class F>
long long peak_of(F f) {
    auto base = g_live.load();
    g_peak.store(base);
    f();
    return g_peak.load() - base;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& text = config();
    double tomlpp = seconds_per_run([&] { tomlpp_parse(text); }, 200);
    double editor = seconds_per_run([&] { edit_cycle(text); }, 200);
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
    std::printf("time: toml++ parse %.1f us; editor parse+edit+render %.1f us; ratio %.2fx (goal <= 3x)\n",
                tomlpp * 1e6, editor * 1e6, editor / tomlpp);
    std::printf("memory: toml++ parse peak %lld B; editor peak %lld B; document held %lld B (%.2fx file)\n",
                tomlpp_peak, editor_peak, held, static_cast<double>(held) / static_cast<double>(text.size()));
    std::printf("memory ratio: editor peak / (4 x file size + toml++ peak) = %.2f (goal <= 1); "
                "(editor peak - toml++ peak) / file size = %.2fx\n",
                static_cast<double>(editor_peak) / (4.0 * static_cast<double>(text.size()) + static_cast<double>(tomlpp_peak)),
                static_cast<double>(editor_peak - tomlpp_peak) / static_cast<double>(text.size()));
    return 0;
}
