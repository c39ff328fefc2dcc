#pragma once
// The command table: every bridge command with its run kind and its body. The rows are one
// explicit list in commands/command_list.cpp, grouped by family. A family's bodies are
// declared in its header apps/manager/commands/<family>_commands.hpp, in namespace
// `handlers`, one function per command named like the command:
//
//   bridge::Answer disable_watcher(bridge::Call& call);   // manager/commands/watcher_commands.hpp
//   {"disable_watcher", Exec::sync, handlers::disable_watcher},   // its row
//
// A row whose body is null is a command of the console that this build does not handle
// yet: the dispatcher answers it "Command <name> not found", like an unknown name.
//
// A body decodes its own arguments with `call.arg<T>("key", reader)` (which yields the
// exact rejection text on failure) and returns the answer text or a rejection.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "manager/protocol/command_result.hpp"
#include "tessalo/core/json/json.hpp"

namespace platform {
class Shell;
}

namespace bridge {

enum class Exec : std::uint8_t {
    sync,            ///< runs on the calling (main) thread
    async,           ///< runs as a task of the worker pool
    async_blocking,  ///< a task whose file/installer work runs on the blocking pool
};

/// The answer of one call: compact JSON text, or a rejection text.
using Answer = std::expected<std::string, std::string>;

/// Serialises a CommandResult; a flatten error becomes the rejection.
[[nodiscard]] Answer answer(const commands::CommandResult& result);
/// A bare JSON value as the answer.
[[nodiscard]] Answer bare(const json::Value& value);
/// A rejection with `text`.
[[nodiscard]] Answer reject(std::string text);

/// One call as the body sees it.
class Call {
public:
    Call(std::string name, json::Value args, platform::Shell* shell, std::string window)
        : m_name(std::move(name)), m_args(std::move(args)), m_shell(shell), m_window(std::move(window)) {}

    [[nodiscard]] const std::string& name() const { return m_name; }
    [[nodiscard]] const json::Value& args() const { return m_args; }
    /// The application handle (null in headless runs).
    [[nodiscard]] platform::Shell* shell() const { return m_shell; }
    /// Label of the calling window.
    [[nodiscard]] const std::string& window() const { return m_window; }

    /// The raw member under `key`: the missing-key rejection text when absent.
    [[nodiscard]] std::expected<std::reference_wrapper<const json::Value>, std::string> member(std::string_view key) const;

    /// Decodes the member under `key` with `decode` (value -> Result<T> or
    /// std::expected<T, std::string>); on failure the
    /// rejection "invalid args `<key>` for command `<name>`: <text>".
    template <class T, class Decode>
    [[nodiscard]] std::expected<T, std::string> arg(std::string_view key, Decode&& decode) const {
        auto m = member(key);
        if (!m) return std::unexpected(invalid(key, m.error()));
        // Paths, keys and URLs end at a NUL in every C interface below: refused here, for
        // every argument, before any decoder sees it.
        if (holds_nul(m->get())) return std::unexpected(invalid(key, k_nul_refused));
        auto r = decode(m->get());
        if (!r) {
            if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, std::string>) {
                return std::unexpected(invalid(key, r.error()));
            } else {
                return std::unexpected(invalid(key, r.error().message()));
            }
        }
        return T(std::move(*r));
    }
    /// A JSON string argument.
    [[nodiscard]] std::expected<std::string, std::string> string_arg(std::string_view key) const;
    /// A JSON boolean argument.
    [[nodiscard]] std::expected<bool, std::string> bool_arg(std::string_view key) const;
    /// Any JSON value, unchanged.
    [[nodiscard]] std::expected<json::Value, std::string> value_arg(std::string_view key) const;
    /// An optional string: absent or null is none.
    [[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string_arg(std::string_view key) const;
    /// An optional argument of any type: absent or null is none, otherwise decoded.
    template <class T, class Decode>
    [[nodiscard]] std::expected<std::optional<T>, std::string> optional_arg(std::string_view key, Decode&& decode) const {
        if (!m_args.is_object()) return std::optional<T>();
        auto it = m_args.find(std::string(key));
        if (it == m_args.end() || it->is_null()) return std::optional<T>();
        auto r = arg<T>(key, std::forward<Decode>(decode));
        if (!r) return std::unexpected(std::move(r.error()));
        return std::optional<T>(std::move(*r));
    }

    /// The decoding error of an argument holding U+0000 in any string or key.
    static constexpr std::string_view k_nul_refused = "text holds the NUL character U+0000";
    /// True when `value` holds U+0000 in any string or object key, at any depth.
    [[nodiscard]] static bool holds_nul(const json::Value& value);

    /// "invalid args `<key>` for command `<name>`: <text>"
    [[nodiscard]] std::string invalid(std::string_view key, std::string_view text) const;

private:
    std::string m_name;
    json::Value m_args;
    platform::Shell* m_shell;
    std::string m_window;
};

using Body = std::function<Answer(Call&)>;

/// One row: the command's name, its run kind, and its body (null: not handled yet).
struct Command {
    std::string name;
    Exec exec;
    Body body;
};

/// A table of commands.
class CommandTable {
public:
    CommandTable() = default;
    /// A table of `rows`; a name given twice is a programming error and ends the process.
    explicit CommandTable(std::vector<Command> rows);

    /// The application's table: every row of commands/command_list.cpp.
    static const CommandTable& global();

    /// Adds a row; a second row of the same name is a programming error and ends the process.
    void add(Command command);
    /// The row named `name` if it has a body; rows without one are not found.
    [[nodiscard]] const Command* find(std::string_view name) const;
    /// Every row in table order, with or without a body.
    [[nodiscard]] const std::vector<Command>& rows() const { return m_commands; }

private:
    std::vector<Command> m_commands;
};

/// The rows of the application's table. Defined by the command layer in
/// commands/command_list.cpp, which builds on this header; the bridge includes no family.
[[nodiscard]] std::vector<Command> command_list();

}  // namespace bridge
