#pragma once
// An owned file descriptor and the whole-buffer read and write loops around it, for the
// modules that work on descriptors directly (secrets, state files, replacements).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace tessalo {

/// Closes its descriptor when it goes out of scope (a negative one is none).
class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    [[nodiscard]] int get() const { return m_fd; }
    /// Gives up ownership, for a caller that closes the descriptor itself and checks the result.
    int release() { return std::exchange(m_fd, -1); }
    /// Closes the descriptor held now and holds `fd` instead.
    void reset(int fd = -1);

private:
    int m_fd;
};

/// Both ends of a pipe, each closed when it goes.
struct PipeEnds {
    UniqueFd read{-1};
    UniqueFd write{-1};
};

/// Opens a pipe (both ends close on exec) into `ends`. 0, or the errno of the failure.
[[nodiscard]] int open_pipe(PipeEnds& ends);

/// Writes all of `bytes`, retrying after EINTR. 0, or the errno of the failed write.
[[nodiscard]] int write_all(int fd, std::string_view bytes);

/// Hands each piece read up to end of file to `chunk`, retrying after EINTR (files too
/// large to hold, such as an executable being hashed). 0, or the errno of the failed read.
[[nodiscard]] int read_chunks(int fd, const std::function<void(std::string_view)>& chunk);

/// Appends everything up to end of file to `out`, retrying after EINTR. 0, or the errno
/// of the failed read (what was read before it stays in `out`).
[[nodiscard]] int read_to_end(int fd, std::string& out);

/// Reads until end of file or until `out` holds `limit` bytes, retrying after EINTR.
/// `out` is replaced by what was read. 0, or the errno of the failed read.
[[nodiscard]] int read_up_to(int fd, std::size_t limit, std::string& out);

}  // namespace tessalo
