#pragma once
// The command dispatcher: the one function the shell (or tessalo-invoke) hands every
// console call to. It looks the name up exactly, runs synchronous commands on the
// calling thread and asynchronous ones as tasks of the run time, and answers each call
// exactly once through its responder.

#include <functional>
#include <string>

#include "manager/bridge/command_table.hpp"
#include "tessalo/core/json/json.hpp"

namespace bridge {

/// Receives the one answer of a call: compact JSON text, or a rejection text. May be
/// called on a worker thread (asynchronous commands).
using Responder = std::function<void(Answer)>;

/// Rejection text of a name that is not in the table.
[[nodiscard]] std::string not_found_text(std::string_view name);

class Dispatcher {
public:
    /// `shell` is the application handle given to bodies (null in headless runs).
    explicit Dispatcher(platform::Shell* shell = nullptr, const CommandTable& table = CommandTable::global())
        : m_shell(shell), m_table(&table) {}

    /// Handles one call. Returns whether the name is in the table; when it is not, the
    /// call is answered with the "Command <name> not found" rejection. Either way
    /// `respond` is called exactly once (later, for asynchronous commands).
    bool dispatch(std::string name, json::Value args, std::string window, Responder respond) const;

private:
    platform::Shell* m_shell;
    const CommandTable* m_table;
};

}  // namespace bridge
