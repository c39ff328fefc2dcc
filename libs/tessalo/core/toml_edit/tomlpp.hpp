#pragma once
// The one header that includes toml++.
//
// toml++ asserts on a few malformed inputs (a line `[.]`, for example) when NDEBUG is not
// set, which would abort the manager in a Debug build on a user's broken config.toml. Its
// assertions are compiled away here in every build type; every other file reaches toml++
// through this header.
//
// toml++ 3.3.0 compiled header-only reaches __builtin_unreachable on a non-ASCII bare key
// (`μ = 1`). The project links Debian's shared toml++ (its pkg-config file sets
// TOML_HEADER_ONLY=0), where such a key is refused with an ordinary parse error: keep it so
// (fuzz/corpus/toml_parse_render/non-ascii-bare-key.toml is replayed in every build).

#ifdef TOML_ASSERT
#undef TOML_ASSERT
#endif
#define TOML_ASSERT(expr) static_assert(true)

#include <toml++/toml.h>
