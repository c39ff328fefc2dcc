#pragma once
// Stepwise suggestions: short follow-up prompts that a chat-completions endpoint of the
// user's choice proposes after a Codex exchange. The only caller in the manager is the
// settings test, which sends one fixed exchange with the settings being edited (never the
// saved ones) and reports how many suggestions came back. Nothing here stores anything.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/settings/backend_settings.hpp"

namespace stepwise {

/// The exchange to suggest for.
struct StepwiseRequest {
    std::string last_user_message;
    std::string last_assistant_message;
    std::string thread_title;
    std::string page_url;
};

/// One suggestion: `label` at most 36 characters (may be empty), `prompt` 1 to 420.
struct StepwiseItem {
    std::string label;
    std::string prompt;
    friend bool operator==(const StepwiseItem&, const StepwiseItem&) = default;
    /// {"label"?, "prompt"}: the label is left out when empty.
    [[nodiscard]] json::Value to_json() const;
};

/// One request: {status "ok"|"failed", disabled? (true), items [...], error?}, or an error
/// when the request could not be made or its answer could not be read.
[[nodiscard]] tessalo::Result<json::Value> generate(const StepwiseRequest& request,
                                                    const settings::BackendSettings& settings);
/// `generate` with the fixed test exchange.
[[nodiscard]] tessalo::Result<json::Value> test_connection(const settings::BackendSettings& settings);

/// The key in the settings (trimmed), else the trimmed value of the environment variable the
/// settings name; "" when neither gives one. A variable name that does not look like an
/// environment variable name ([A-Za-z_][A-Za-z0-9_]*) is not looked up.
[[nodiscard]] std::string stepwise_api_key(const settings::BackendSettings& settings);
/// The system and user chat messages for `request`.
[[nodiscard]] json::Value build_messages(const StepwiseRequest& request, const settings::BackendSettings& settings);
/// The suggestions found in a parsed answer (at most `max_items`).
[[nodiscard]] std::vector<StepwiseItem> extract_stepwise_items(const json::Value& value, std::size_t max_items);
/// The usable, distinct suggestions of a JSON array (at most `max_items`).
[[nodiscard]] std::vector<StepwiseItem> clamp_items(const json::Value& array, std::size_t max_items);
/// Line ends tidied, blank runs shortened, trimmed, then the last `n` characters.
[[nodiscard]] std::string short_text(std::string_view text, std::size_t n);
/// All white space collapsed to single spaces, ends trimmed.
[[nodiscard]] std::string normalize_spaces(std::string_view text);

/// The outcome of one test request with the saved settings.
struct StepwiseTestOutcome {
    bool ok = false;
    std::string message;         ///< the sentence for the user
    std::uint64_t item_count = 0;  ///< suggestions the upstream returned
    std::string error;           ///< the upstream's or the request's error; empty when none
};

/// One test request. A base URL that sends the key over plain http to another machine adds
/// a warning to the message.
[[nodiscard]] StepwiseTestOutcome test_stepwise_settings(const settings::BackendSettings& settings);

}  // namespace stepwise
