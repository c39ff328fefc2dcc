#pragma once
// UUIDs: new random ones (version 4) and recognising the usual written forms.

#include <string>
#include <string_view>

namespace tessalo {

/// A new random UUID version 4, lower-case hyphenated.
[[nodiscard]] std::string new_uuid_v4();
/// Whether the text is a UUID in one of the usual forms (hyphenated, 32 digits, braced, URN).
[[nodiscard]] bool parses_as_uuid(std::string_view text);

}  // namespace tessalo
