#pragma once
// Backend events to the console ("assistant-update-progress", "codex-install-progress").
// The host registers where they go: the GTK shell delivers them to every listener of the
// page, tessalo-invoke prints them. Without a host, events are dropped.

#include <functional>
#include <string_view>

#include "tessalo/core/json/json.hpp"

namespace bridge {

using EventSink = std::function<void(std::string_view event, const json::Value& payload)>;

/// Sends `payload` under `event` to the registered host. Callable from any thread.
void emit(std::string_view event, const json::Value& payload);

/// Registers the host's sink (replacing any earlier one); an empty sink drops events.
void set_event_sink(EventSink sink);

}  // namespace bridge
