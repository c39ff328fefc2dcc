#include "manager/bridge/dispatcher.hpp"

#include <atomic>
#include <memory>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/panic/panic_logger.hpp"
#include "tessalo/core/runtime/runtime.hpp"

namespace bridge {
namespace {

/// Guarantees the single answer: a second answer (which only a bug could produce) is
/// dropped, and a responder that throws is reported instead of unwinding into the caller.
class OnceResponder {
public:
    explicit OnceResponder(Responder respond) : m_respond(std::move(respond)) {}

    void operator()(Answer answer) {
        if (m_done.exchange(true)) return;
        try {
            m_respond(std::move(answer));
        } catch (...) {
            panic::report_current_exception();
        }
    }

private:
    Responder m_respond;
    std::atomic<bool> m_done{false};
};

/// Runs the body behind the boundary catch: an exception is reported as a panic once
/// and the call is rejected, so the console's promise never hangs.
Answer run_body(const Command& command, Call& call) noexcept {
    try {
        return command.body(call);
    } catch (...) {
        panic::report_current_exception();
        std::string what = "unknown error";
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        return reject(tessalo::cat("command ", command.name, " panicked: ", what));
    }
}

}  // namespace

std::string not_found_text(std::string_view name) { return tessalo::cat("Command ", name, " not found"); }

bool Dispatcher::dispatch(std::string name, json::Value args, std::string window, Responder respond) const {
    auto once = std::make_shared<OnceResponder>(std::move(respond));
    const Command* command = m_table->find(name);
    if (command == nullptr) {
        (*once)(reject(not_found_text(name)));
        return false;
    }
    auto call = std::make_shared<Call>(std::move(name), std::move(args), m_shell, std::move(window));
    if (command->exec == Exec::sync) {
        (*once)(run_body(*command, *call));
        return true;
    }
    // Table entries live for the whole process, so the task may keep the pointer.
    runtime::spawn([command, call, once] { (*once)(run_body(*command, *call)); });
    return true;
}

}  // namespace bridge
