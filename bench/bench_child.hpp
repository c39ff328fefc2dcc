#pragma once
// Starting a bench's child processes and reading their own figures (header-only; the benches
// are single files). Peak memory comes from `peak-launcher`, built next to the benches: a
// child started straight from a bench would report the bench's own peak as its floor.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace bench_child {

struct Figures {
    double wall_ms = 0;
    double cpu_ms = 0;
    long peak_kb = 0;
    int exit_status = 0;
};

/// This process's environment with `overrides` ("NAME=value") in place of the same names.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
            const auto eq = o.find('=');
            return entry.substr(0, eq + 1) == std::string_view(o).substr(0, eq + 1);
        });
        if (!replaced) out.emplace_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

inline std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

/// Runs `args` (an absolute program path first) to completion with its standard output
/// sent to `stdout_path` ("/dev/null" to drop it). Wall and CPU time are measured with
/// wait4 from here; the peak is not (see `run_measured`).
inline Figures run(const std::vector<std::string>& args, const std::string& stdout_path,
                   const std::vector<std::string>& env) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto argv = pointers(args);
    auto envp = pointers(env);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        std::fprintf(stderr, "bench: cannot start %s\n", args[0].c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Figures f;
    f.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    f.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    f.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return f;
}

/// The folder this bench's program lives in (the other build outputs are beside it).
inline std::filesystem::path own_folder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

/// Runs `args` through `peak-launcher`, so that the peak RSS is the child's own.
inline Figures run_measured(const std::vector<std::string>& args, const std::string& stdout_path,
                            const std::vector<std::string>& env, const std::filesystem::path& scratch) {
    const auto launcher = own_folder() / "peak-launcher";
    const auto report = scratch / "peak-launcher.report";
    std::vector<std::string> wrapped{launcher.string(), report.string()};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    const Figures outer = run(wrapped, stdout_path, env);
    Figures f;
    std::ifstream in(report);
    if (!(in >> f.wall_ms >> f.cpu_ms >> f.peak_kb >> f.exit_status)) {
        std::fprintf(stderr, "bench: peak-launcher gave no report for %s (exit %d)\n", args[0].c_str(), outer.exit_status);
        std::exit(1);
    }
    std::filesystem::remove(report);
    return f;
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace bench_child
