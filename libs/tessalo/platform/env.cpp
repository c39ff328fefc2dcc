#include "tessalo/platform/env.hpp"

#include <mutex>

extern char** environ;

namespace platform::env {
namespace {

struct State {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> vars;
    bool loaded = false;
};

State& state() {
    static State s;
    return s;
}

void load_locked(State& s) {
    s.vars.clear();
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        s.vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    s.loaded = true;
}

State& loaded() {
    auto& s = state();
    if (!s.loaded) load_locked(s);
    return s;
}

}  // namespace

std::optional<std::string> get(std::string_view name) {
    std::lock_guard lock(state().mutex);
    auto& s = loaded();
    auto it = s.vars.find(name);
    if (it == s.vars.end()) return std::nullopt;
    return it->second;
}

bool contains(std::string_view name) {
    std::lock_guard lock(state().mutex);
    return loaded().vars.contains(name);
}

void set(std::string_view name, std::string_view value) {
    std::lock_guard lock(state().mutex);
    loaded().vars.insert_or_assign(std::string(name), std::string(value));
}

bool remove(std::string_view name) {
    std::lock_guard lock(state().mutex);
    auto& s = loaded();
    auto it = s.vars.find(name);
    if (it == s.vars.end()) return false;
    s.vars.erase(it);
    return true;
}

std::map<std::string, std::string> all() {
    std::lock_guard lock(state().mutex);
    auto& s = loaded();
    return {s.vars.begin(), s.vars.end()};
}

std::vector<std::string> snapshot() {
    std::lock_guard lock(state().mutex);
    std::vector<std::string> out;
    for (const auto& [k, v] : loaded().vars) out.push_back(k + "=" + v);
    return out;
}

void reload() {
    std::lock_guard lock(state().mutex);
    load_locked(state());
}

}  // namespace platform::env
