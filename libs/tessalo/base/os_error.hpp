#pragma once
// Operating-system error texts, shared by every module that wraps a system call.
//
// The text is the C library's description followed by the error number, e.g.
// "No such file or directory (os error 2)", so that a message shown after a Chinese
// prefix still tells support which call failed and why.

#include <cerrno>
#include <cstring>
#include <string>

#include "tessalo/base/result.hpp"

namespace tessalo {

/// "<description> (os error <n>)" for the error number `err`.
[[nodiscard]] inline std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, possibly not in `buf`.
    const char* text = strerror_r(err, buf, sizeof buf);
    std::string out = text ? text : "Unknown error";
    out += " (os error ";
    out += std::to_string(err);
    out += ')';
    return out;
}

/// An Error whose only line is the text of `err`, carrying `err` as its system error number.
[[nodiscard]] inline Error os_error(int err) { return Error(os_error_text(err)).with_os_code(err); }

/// An Error "<outer>" caused by the operating-system error `err`.
[[nodiscard]] inline Error os_error(std::string outer, int err) {
    return os_error(err).context(std::move(outer));
}

}  // namespace tessalo
