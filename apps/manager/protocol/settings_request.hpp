#pragma once
// The `settings` a request hands over (save, switch, back-fill, the context commands, the
// stepwise test), checked at the bridge's edge before the settings record reads it. The
// record reads a missing key as its default, so a request of the wrong shape would read as
// the default record and a save of it would drop every relay profile: such a request is
// refused instead, with a Chinese text that names what is wrong.
//
// Refused: a value that is not an object (the record's array form included), an object
// holding none of the record's keys (the whole `load_settings` answer among them), and a
// key of the record whose value the record cannot read (the key named, with the JSON type
// it wants where the type is wrong). Keys the record does not know are skipped beside
// known ones, as the record skips them. A readable object that leaves out a key holding the
// user's stored content is refused by the commands that store it (settings_commands.hpp).

#include <expected>
#include <optional>
#include <string>

#include "tessalo/core/json/json.hpp"
#include "tessalo/core/settings/backend_settings.hpp"

namespace commands {

/// The refusal of a `settings` value that is not an object; none for an object.
[[nodiscard]] std::optional<std::string> refuse_settings_not_object(const json::Value& value);

/// The settings record of a request, or the Chinese text of the refusal.
[[nodiscard]] std::expected<settings::BackendSettings, std::string> decode_settings_request(const json::Value& value);

}  // namespace commands
