#include "tessalo/core/native_catalog/probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace native_catalog {
namespace {

using tessalo::fail;
using Clock = std::chrono::steady_clock;

/// The cache record {"version", "catalog"} (or the pair [version, catalog]).
struct CachedCatalog {
    std::string version;
    json::Value catalog;
};

std::optional<CachedCatalog> parse_cached(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::nullopt;
    if (value->is_array()) {
        if (value->size() != 2 || !(*value)[0].is_string()) return std::nullopt;
        return CachedCatalog{(*value)[0].get<std::string>(), (*value)[1]};
    }
    if (!value->is_object()) return std::nullopt;
    auto version = value->find("version");
    auto catalog = value->find("catalog");
    if (version == value->end() || catalog == value->end() || !version->is_string()) return std::nullopt;
    return CachedCatalog{version->get<std::string>(), *catalog};
}

std::string write_cached(const std::string& version, const json::Value& catalog) {
    json::Value record = json::Value::object();
    record["version"] = version;
    record["catalog"] = catalog;
    return json::write_compact(record);
}

/// The cache file's text when it exists and is not larger than the cap.
std::optional<std::string> read_cache_file(const std::filesystem::path& path) {
    // The cache is ours: never through a link, never a FIFO, never above the cap.
    auto text = tessalo::read_checked(path, {.max_bytes = MAX_CATALOG_BYTES, .refuse_links = true});
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::chrono::milliseconds remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds{0};
}

}  // namespace

tessalo::Result<std::string> binary_hash(const std::filesystem::path& file) {
    // Hashed chunk by chunk: an executable is too large to hold whole, and it is the file
    // the system starts, link or not.
    tessalo::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(tessalo::os_error(errno));
    tessalo::Sha256 digest;
    if (int err = tessalo::read_chunks(fd.get(), [&](std::string_view piece) { digest.update(piece); }))
        return fail(tessalo::os_error(err));
    return digest.finish_hex();
}

tessalo::Result<std::string> run_probe(const std::filesystem::path& tool, const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
    platform::process::Options options;
    options.deadline = limit;
    // One byte over the cap tells "too large" apart from "exactly at the cap".
    options.output_cap = MAX_CATALOG_BYTES + 1;
    auto run = platform::process::run(tool, args, options);
    if (!run) return fail(run.error());
    if (run->out_truncated || run->out.size() > MAX_CATALOG_BYTES) return fail("模型目录超过大小限制");
    if (run->timed_out) return fail("模型探测超时");
    if (!run->success()) return fail("模型探测命令失败");
    if (!utf8::is_valid(run->out)) return fail("invalid utf-8 sequence in the tool's output");
    return std::move(run->out);
}

tessalo::Result<CatalogSelection> probe_catalog(const std::filesystem::path& tool,
                                                const std::filesystem::path& cache_dir, const ProbeLimits& limits) {
    auto deadline = Clock::now() + limits.selection;
    std::string h1 = TESSALO_TRY(binary_hash(tool));
    auto cache_file = cache_dir / (h1 + ".json");

    if (auto text = read_cache_file(cache_file)) {
        if (auto cached = parse_cached(*text)) {
            if (auto selection = select_from_native(cached->version, cached->catalog)) return *selection;
        }
    }

    auto run_limit = [&] { return std::min(limits.run, remaining(deadline)); };
    std::string version_text = TESSALO_TRY(run_probe(tool, {"--version"}, run_limit()));
    semver::Version version = TESSALO_TRY(parse_version(version_text));
    std::string canonical = version.to_string();
    if (semver::compare(version, source_version()) < 0) return fallback("native_older", canonical);

    std::string output = TESSALO_TRY(run_probe(tool, {"debug", "models", "--bundled"}, run_limit()));
    json::Value catalog = TESSALO_TRY(json::parse_strict(output));
    CatalogSelection selection = TESSALO_TRY(select_from_native(canonical, catalog));

    std::string h2 = TESSALO_TRY(binary_hash(tool));
    if (h2 != h1) return fail("探测期间 Codex 二进制发生变化");

    // A folder of the state folder: 0700 and its files 0600, like every other.
    if (tessalo::create_private_dir(cache_dir)) {
        (void)tessalo::atomic_write_private(cache_file, write_cached(canonical, catalog),
                                            {.max_bytes = tessalo::k_codex_file_limit});
    }
    return selection;
}

CatalogSelection select_for_app(const std::filesystem::path& app, const std::filesystem::path& cache_dir,
                                const ProbeLimits& limits) {
    auto tool = bundled_cli_path(app);
    if (!tool) return fallback("cli_not_found", std::nullopt);
    auto started = Clock::now();
    auto selection = probe_catalog(*tool, cache_dir, limits);
    if (!selection || Clock::now() - started > limits.selection) return fallback("native_probe_failed", std::nullopt);
    return *selection;
}

}  // namespace native_catalog
