#include "rollout/line_reader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os_error.hpp"

namespace rollout {

tessalo::Result<bool> LineReader::next(std::string_view& line) {
    std::size_t scanned = m_pos;
    for (;;) {
        const char* start = m_buf.data() + scanned;
        const void* nl = scanned < m_buf.size() ? std::memchr(start, '\n', m_buf.size() - scanned) : nullptr;
        if (nl) {
            const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - m_buf.data());
            std::size_t len = end - m_pos;
            if (len > 0 && m_buf[end - 1] == '\r') --len;
            line = std::string_view(m_buf.data() + m_pos, len);
            m_pos = end + 1;
            ++m_line;
            return true;
        }
        if (m_eof) {
            if (m_pos >= m_buf.size()) return false;
            line = std::string_view(m_buf.data() + m_pos, m_buf.size() - m_pos);
            m_pos = m_buf.size();
            ++m_line;
            return true;
        }
        // Keep the unfinished line at the front and read more after it.
        if (m_pos > 0) {
            m_buf.erase(0, m_pos);
            m_pos = 0;
        }
        scanned = m_buf.size();
        const std::size_t old = m_buf.size();
        m_buf.resize(old + m_chunk);
        ssize_t n;
        do {
            n = ::read(m_fd, m_buf.data() + old, m_chunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int err = errno;
            m_buf.resize(old);
            return tessalo::fail(tessalo::os_error_text(err));
        }
        m_buf.resize(old + static_cast<std::size_t>(n));
        if (n == 0) m_eof = true;
    }
}

}  // namespace rollout
