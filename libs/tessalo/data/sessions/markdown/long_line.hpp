#pragma once
// The export of a rollout line too long to hold (an inline image, a tool's output): the line
// is read twice in pieces, never whole. The first pass checks it as the whole-line path does
// and learns whether it is a message, which "content" array holds its parts and how many of
// them are shown; the second pass reads that array again and writes each shown part's text
// into the document, decoding the JSON string as it goes. The bytes written equal what the
// whole-line path writes for the same line.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace sessions::markdown::long_line {

/// What the first pass found.
struct Verdict {
    enum class Kind : std::uint8_t { skip, invalid, message } kind = Kind::skip;
    /// For `invalid`: true when the line is not UTF-8, else `error` holds the parser's text.
    bool invalid_utf8 = false;
    std::string error;
    // For `message`:
    std::string_view role_label;
    std::optional<std::string> timestamp;  ///< formatted
    std::uint64_t content_begin = 0;       ///< the content array's bytes in the line
    std::uint64_t content_end = 0;
    std::size_t shown_parts = 0;
};

/// The first pass over one line, fed the line's bytes (without its line end) in pieces.
class FirstPass {
public:
    FirstPass();
    ~FirstPass();
    FirstPass(const FirstPass&) = delete;
    FirstPass& operator=(const FirstPass&) = delete;

    void feed(std::string_view bytes);
    [[nodiscard]] Verdict finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/// Writes the shown parts of a message, joined and trimmed as the whole-line path does,
/// reading the content array at `[begin, end)` of the open file `fd` (absolute offsets)
/// `piece` bytes at a time. `write` receives the text in order.
[[nodiscard]] tessalo::Result<void> write_content(int fd, std::uint64_t begin, std::uint64_t end,
                                                  std::size_t shown_parts, std::size_t piece,
                                                  const std::function<tessalo::Result<void>(std::string_view)>& write);

}  // namespace sessions::markdown::long_line
