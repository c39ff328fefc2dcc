#include "tessalo/core/panic/panic_logger.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "tessalo/core/diagnostic_log/diagnostic_log.hpp"

namespace panic {
namespace {

std::atomic<bool> g_installed{false};

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

Sink& sink_slot() {
    static Sink s;
    return s;
}

void default_sink(std::string_view event, const json::Value& detail) {
    // A failure to write is ignored: the report never fails itself.
    (void)diagnostic_log::append_diagnostic_log(event, detail);
}

void deliver(const json::Value& detail) noexcept {
    try {
        Sink sink;
        {
            std::lock_guard lock(sink_mutex());
            sink = sink_slot();
        }
        if (sink) {
            sink("manager.panic", detail);
        } else {
            default_sink("manager.panic", detail);
        }
    } catch (...) {
        // A failure to write the report is ignored: the report must never fail itself.
    }
}

[[noreturn]] void on_terminate() noexcept {
    if (auto error = std::current_exception()) {
        deliver(panic_detail(error));
    } else {
        json::Value detail = json::Value::object();
        detail["payload"] = "std::terminate called without an active exception";
        detail["location"] = nullptr;
        deliver(detail);
    }
    std::abort();
}

}  // namespace

void raise(std::string message, std::source_location where) {
    throw PanicError(std::move(message), where);
}

json::Value panic_detail(const std::exception_ptr& error) {
    json::Value detail = json::Value::object();
    json::Value location = nullptr;
    std::string payload(kNonStringPayload);
    try {
        if (error) std::rethrow_exception(error);
    } catch (const PanicError& e) {
        payload = e.what();
        location = json::Value::object();
        location["file"] = e.where().file_name();
        location["line"] = e.where().line();
        location["column"] = e.where().column();
    } catch (const std::exception& e) {
        payload = e.what();
    } catch (const std::string& s) {
        payload = s;
    } catch (const char* s) {
        payload = s ? s : std::string(kNonStringPayload);
    } catch (...) {
        // numbers, records and other payloads carry no text
    }
    detail["payload"] = payload;
    detail["location"] = location;
    return detail;
}

void install_panic_logger() {
    bool expected = false;
    if (!g_installed.compare_exchange_strong(expected, true)) return;
    std::set_terminate(&on_terminate);
}

void report_current_exception() noexcept {
    try {
        auto detail = panic_detail(std::current_exception());
        if (g_installed.load()) {
            deliver(detail);
        } else {
            std::string line = "panic: " + json::write_compact(detail) + "\n";
            std::fputs(line.c_str(), stderr);
        }
    } catch (...) {
    }
}

void set_sink(Sink sink) {
    std::lock_guard lock(sink_mutex());
    sink_slot() = std::move(sink);
}

}  // namespace panic
