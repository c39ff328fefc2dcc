// libFuzzer target: fuzz_checks::session_meta_splice (see session_meta_splice_check.hpp). Built by scripts/fuzz with clang.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/session_meta_splice_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto failure = fuzz_checks::session_meta_splice(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!failure.empty()) {
        std::fprintf(stderr, "check failed: %s\n", failure.c_str());
        std::abort();
    }
    return 0;
}
