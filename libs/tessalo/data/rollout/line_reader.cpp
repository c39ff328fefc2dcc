#include "tessalo/data/rollout/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tessalo/base/os_error.hpp"

namespace rollout {

tessalo::Result<bool> LineReader::next(std::string_view& line) { return next_raw(line, false); }

tessalo::Result<bool> LineReader::next_with_end(std::string_view& line) { return next_raw(line, true); }

tessalo::Result<bool> LineReader::next_raw(std::string_view& line, bool keep_end) {
    std::size_t scanned = m_pos;
    for (;;) {
        const char* base = m_buf.get();
        const void* nl = scanned < m_end ? std::memchr(base + scanned, '\n', m_end - scanned) : nullptr;
        if (nl) {
            const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
            std::size_t len = end - m_pos;
            if (keep_end) {
                ++len;
            } else if (len > 0 && base[end - 1] == '\r') {
                --len;
            }
            line = std::string_view(base + m_pos, len);
            m_pos = end + 1;
            ++m_line;
            return true;
        }
        if (m_eof) {
            if (m_pos >= m_end) return false;
            line = std::string_view(base + m_pos, m_end - m_pos);
            m_pos = m_end;
            ++m_line;
            return true;
        }
        // Keep the unfinished line at the front and read more after it.
        const std::size_t kept = m_end - m_pos;
        if (kept + m_chunk > m_capacity) {
            const std::size_t capacity = std::max(kept + m_chunk, 2 * m_capacity);
            auto grown = std::unique_ptr<char[]>(new char[capacity]);
            if (kept > 0) std::memcpy(grown.get(), base + m_pos, kept);
            m_buf = std::move(grown);
            m_capacity = capacity;
        } else if (m_pos > 0 && kept > 0) {
            std::memmove(m_buf.get(), base + m_pos, kept);
        }
        m_pos = 0;
        m_end = kept;
        scanned = kept;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_chunk, m_limit - std::min(m_limit, m_read)));
        ssize_t n = 0;
        if (want > 0) {
            do {
                n = ::read(m_fd, m_buf.get() + m_end, want);
            } while (n < 0 && errno == EINTR);
        }
        if (n < 0) return tessalo::fail(tessalo::os_error_text(errno));
        if (n == 0) m_eof = true;
        m_end += static_cast<std::size_t>(n);
        m_read += static_cast<std::uint64_t>(n);
    }
}

tessalo::Result<bool> LineReader::next_piece(std::string_view& piece, bool& ends_line) {
    for (;;) {
        if (m_pos < m_end) {
            const char* base = m_buf.get();
            const void* nl = std::memchr(base + m_pos, '\n', m_end - m_pos);
            const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) + 1 : m_end;
            piece = std::string_view(base + m_pos, end - m_pos);
            ends_line = nl != nullptr;
            m_pos = end;
            return true;
        }
        if (m_eof) return false;
        if (m_capacity < m_chunk) {
            m_buf = std::unique_ptr<char[]>(new char[m_chunk]);
            m_capacity = m_chunk;
        }
        m_pos = 0;
        m_end = 0;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_chunk, m_limit - std::min(m_limit, m_read)));
        ssize_t n = 0;
        if (want > 0) {
            do {
                n = ::read(m_fd, m_buf.get(), want);
            } while (n < 0 && errno == EINTR);
        }
        if (n < 0) return tessalo::fail(tessalo::os_error_text(errno));
        if (n == 0) m_eof = true;
        m_end = static_cast<std::size_t>(n);
        m_read += static_cast<std::uint64_t>(n);
    }
}

}  // namespace rollout
