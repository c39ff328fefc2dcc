#pragma once
// The one header that includes toml++.
//
// toml++ asserts on a few malformed inputs (a line `[.]`, for example) when NDEBUG is not
// set, which would abort the manager in a Debug build on a user's broken config.toml. Its
// assertions are compiled away here in every build type; every other file reaches toml++
// through this header.

#ifdef TOML_ASSERT
#undef TOML_ASSERT
#endif
#define TOML_ASSERT(expr) static_assert(true)

#include <toml++/toml.h>
