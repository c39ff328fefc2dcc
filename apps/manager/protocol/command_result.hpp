#pragma once
// The answer envelope of most bridge commands.
//
// On the wire: {"status":..,"message":..,<payload members>} as compact JSON, the payload's
// members flattened after `message` in their order, never compared with the envelope's
// names (a payload with its own `status`/`message` repeats them).

#include <string>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"

namespace commands {

struct CommandResult {
    std::string status;   ///< "ok" or "failed"
    std::string message;  ///< one sentence for the user (may be empty)
    json::Value payload;  ///< an object (members in answer order) or null
};

/// A successful answer. Payload records are built as ordered JSON objects with every
/// member present (absent optionals as null).
[[nodiscard]] CommandResult ok(std::string message, json::Value payload = nullptr);
/// A failed answer; it still carries a full payload.
[[nodiscard]] CommandResult failed(std::string message, json::Value payload = nullptr);

/// The compact answer text, or the flatten error
/// "can only flatten structs and maps (got a sequence)" for a payload that is neither an
/// object nor null.
[[nodiscard]] tessalo::Result<std::string> to_answer(const CommandResult& result);

}  // namespace commands
