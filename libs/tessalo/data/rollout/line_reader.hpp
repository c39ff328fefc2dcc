#pragma once
// Reads a rollout file line by line through a bounded buffer, so files of any size can
// be walked in constant memory (beyond the longest line), or in pieces of bounded size
// whatever the line length.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tessalo/base/result.hpp"

namespace rollout {

class LineReader {
public:
    /// Reads from the open descriptor `fd` (not owned), `chunk` bytes at a time.
    explicit LineReader(int fd, std::size_t chunk = std::size_t{1} << 20) : m_fd(fd), m_chunk(chunk) {}

    /// The next line, without its "\n" and without one "\r" just before it; the end of the
    /// file ends the last line. False at the end; the view lives until the next call.
    /// A read error is returned as the operating system's text.
    [[nodiscard]] tessalo::Result<bool> next(std::string_view& line);

    /// The next line with its own line end ("\n", "\r\n", or none for a last line
    /// without one). False at the end; the view lives until the next call. Writers that
    /// must reproduce a file byte for byte use this form.
    [[nodiscard]] tessalo::Result<bool> next_with_end(std::string_view& line);

    /// The next piece of the current line: at most about `chunk` bytes, ending at the line's
    /// "\n" (included) when it lies in reach, so a line of any length is walked in bounded
    /// memory. `ends_line` tells whether the piece ends its line; at the end of the file a
    /// last line without a line end simply has no more pieces. False at the end of the
    /// file. May be mixed with `next`: a piece continues where the last call stopped.
    [[nodiscard]] tessalo::Result<bool> next_piece(std::string_view& piece, bool& ends_line);

    /// Reads no byte at or beyond `offset` from the descriptor's start position: the file
    /// ends there for this reader (bytes appended later by another process are not seen).
    void set_limit(std::uint64_t bytes) { m_limit = bytes; }
    /// Bytes read from the descriptor so far.
    [[nodiscard]] std::uint64_t bytes_read() const { return m_read; }

    /// The 1-based number of the line last returned by `next` or `next_with_end`.
    [[nodiscard]] std::size_t line_number() const { return m_line; }

private:
    [[nodiscard]] tessalo::Result<bool> next_raw(std::string_view& line, bool keep_end);

    int m_fd;
    std::size_t m_chunk;
    // Bytes [m_pos, m_end) of m_buf are read and not yet returned; never zero-filled.
    std::unique_ptr<char[]> m_buf;
    std::size_t m_capacity = 0;
    std::size_t m_end = 0;
    std::size_t m_pos = 0;
    std::size_t m_line = 0;
    bool m_eof = false;
    std::uint64_t m_limit = UINT64_MAX;
    std::uint64_t m_read = 0;
};

}  // namespace rollout
