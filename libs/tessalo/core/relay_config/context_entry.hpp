#pragma once
// The context entry record: one MCP server, skill or plugin as the console lists it. The
// relay configuration reads the entries (context_entries.hpp); the context commands answer
// them (the manager's manager/protocol/answers.hpp).

#include <string>
#include <vector>

#include "tessalo/core/json/json.hpp"

namespace relay_config {

/// One listed entry (JSON keys id, kind, title, summary, toml_body, enabled).
struct CodexContextEntry {
    std::string id;
    std::string kind;  ///< "mcp", "skill" or "plugin"
    std::string title;
    std::string summary;
    std::string toml_body;
    bool enabled = true;

    [[nodiscard]] json::Value to_json() const;
    friend bool operator==(const CodexContextEntry&, const CodexContextEntry&) = default;
};

/// The entries of the three tables, each in its table's key order.
struct CodexContextEntries {
    std::vector<CodexContextEntry> mcp_servers;
    std::vector<CodexContextEntry> skills;
    std::vector<CodexContextEntry> plugins;

    [[nodiscard]] json::Value to_json() const;
};

}  // namespace relay_config
