#include "manager/protocol/command_result.hpp"

namespace commands {

CommandResult ok(std::string message, json::Value payload) {
    return {"ok", std::move(message), std::move(payload)};
}

CommandResult failed(std::string message, json::Value payload) {
    return {"failed", std::move(message), std::move(payload)};
}

tessalo::Result<std::string> to_answer(const CommandResult& result) {
    const auto& p = result.payload;
    if (!p.is_object() && !p.is_null()) {
        const char* what = p.is_boolean()            ? "a boolean"
                           : p.is_number_float()     ? "a float"
                           : p.is_number()           ? "an integer"
                           : p.is_string()           ? "a string"
                                                     : "a sequence";
        return tessalo::fail(std::string("can only flatten structs and maps (got ") + what + ")");
    }
    json::Writer w;
    w.begin_object().key("status").string(result.status).key("message").string(result.message);
    if (p.is_object()) w.members(p);
    w.end_object();
    return w.take();
}

}  // namespace commands
