#include "manager/bridge/command_table.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tessalo/base/cat.hpp"
#include "tessalo/core/json/record_reader.hpp"

namespace bridge {

Answer answer(const commands::CommandResult& result) {
    auto text = commands::to_answer(result);
    if (!text) return std::unexpected(text.error().message());
    return std::move(*text);
}

Answer bare(const json::Value& value) { return json::write_compact(value); }

Answer reject(std::string text) { return std::unexpected(std::move(text)); }

std::expected<std::reference_wrapper<const json::Value>, std::string> Call::member(std::string_view key) const {
    // An argument value that is not an object has no members: every key is missing.
    if (m_args.is_object()) {
        auto it = m_args.find(std::string(key));
        if (it != m_args.end()) return std::cref(*it);
    }
    return std::unexpected(tessalo::cat("command ", m_name, " missing required key ", key));
}

bool Call::holds_nul(const json::Value& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (value.is_array()) {
        for (const auto& item : value)
            if (holds_nul(item)) return true;
        return false;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key().find('\0') != std::string::npos || holds_nul(it.value())) return true;
    }
    return false;
}

std::string Call::invalid(std::string_view key, std::string_view text) const {
    return tessalo::cat("invalid args `", key, "` for command `", m_name, "`: ", text);
}

std::expected<std::string, std::string> Call::string_arg(std::string_view key) const {
    return arg<std::string>(key, [](const json::Value& v) { return json::read_string(v); });
}

std::expected<bool, std::string> Call::bool_arg(std::string_view key) const {
    return arg<bool>(key, [](const json::Value& v) { return json::read_bool(v); });
}

std::expected<json::Value, std::string> Call::value_arg(std::string_view key) const {
    return arg<json::Value>(key, json::read_any);
}

std::expected<std::optional<std::string>, std::string> Call::optional_string_arg(std::string_view key) const {
    return optional_arg<std::string>(key, [](const json::Value& v) { return json::read_string(v); });
}

CommandTable::CommandTable(std::vector<Command> rows) {
    m_commands.reserve(rows.size());
    for (auto& row : rows) add(std::move(row));
}

const CommandTable& CommandTable::global() {
    static const CommandTable* table = new CommandTable(command_list());  // outlives every task
    return *table;
}

void CommandTable::add(Command command) {
    for (const auto& c : m_commands) {
        if (c.name == command.name) {
            std::fprintf(stderr, "command listed twice: %s\n", command.name.c_str());
            std::abort();
        }
    }
    m_commands.push_back(std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
    auto it = std::find_if(m_commands.begin(), m_commands.end(), [&](const Command& c) { return c.name == name; });
    return it == m_commands.end() || !it->body ? nullptr : &*it;
}

}  // namespace bridge
