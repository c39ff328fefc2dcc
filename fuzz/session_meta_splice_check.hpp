#pragma once
// The provider sync's two ways of relabelling a session_meta record, held against each
// other: the whole-line rewrite (records up to the parse threshold) and the streamed splice
// (longer ones). Shared by the libFuzzer target and the replay test.

#include <string>
#include <string_view>

namespace fuzz_checks {

/// A flags byte, a piece-size byte, then text that becomes the record's payload members
/// (or the whole line, as a flag says). Both paths give one verdict on whether the line is
/// a session_meta record to relabel; where both relabel, the results mean the same JSON (or,
/// where no double holds a number, are the same bytes), the splice changes nothing but the
/// provider's value (or adds it as the payload's last member), feeding the splice in pieces
/// or from a file changes nothing, and a record padded past the threshold is spliced alike.
std::string session_meta_splice(std::string_view input);

}  // namespace fuzz_checks
