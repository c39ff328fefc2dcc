#pragma once
// The checks the fuzzers run, shared with the replay test that runs them on the checked-in
// corpus in every build. Each returns an empty string when the input passes, else what
// went wrong.

#include <string>
#include <string_view>

namespace fuzz_checks {

/// TOML text: the editor and toml++ accept and refuse alike (the editor may refuse more
/// only for nesting beyond its depth limit), an accepted text renders back byte for byte,
/// and the editor reads the values toml++ reads.
std::string toml_parse_render(std::string_view input);

/// TOML text, then a NUL byte, then bytes that choose edits. After every edit the text
/// still parses with toml++ and with the editor, the edited value reads back, top-level
/// items the edit did not name render as before (the comment lines opening the text are
/// the file's; those closing an entry, right below it with a blank line before the next
/// header, are the item's of that entry wherever they are kept, and a table removed with
/// nothing in its place may leave its own to what is around them), and the same edits made
/// one after another on a document never read again (its index kept in step) render and
/// read alike.
std::string toml_edits(std::string_view input);

/// Bytes that steer a generated user config.toml and two profiles' texts (tables in every
/// form, files ending in comments, without a final newline, CRLF): written as the relay
/// switch writes them (each switch back-fills the profile it leaves) through A→B→A→B→A,
/// every text parses, the user's keys keep their values, the live profile's keys and root
/// provider keys are as its text holds them, and from the first cycle on every switch to a
/// profile writes the same bytes. A user's edit, back-filled into both profiles, then set
/// back or removed: that latest change stays at every later switch.
std::string relay_merge(std::string_view input);

/// JSON text: the strict reader and nlohmann::json agree, or differ only where the reader
/// refuses on purpose (a byte-order mark, a repeated key, nesting beyond its limit).
std::string json_read(std::string_view input);

}  // namespace fuzz_checks
