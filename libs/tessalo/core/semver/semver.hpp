#pragma once
// Semantic versions (major.minor.patch with optional pre-release and build parts):
// strict parsing, canonical text and precedence ordering.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessalo/base/result.hpp"

namespace semver {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    ///< pre-release identifiers, empty for a release
    std::vector<std::string> build;  ///< build identifiers (ignored by precedence)

    /// Canonical text: "1.2.3", "1.2.3-beta.1", "1.2.3+build.7".
    [[nodiscard]] std::string to_string() const;
};

/// Parses the whole text (no surrounding blanks, no leading zeros in numbers).
[[nodiscard]] tessalo::Result<Version> parse(std::string_view text);

/// Precedence: numbers first, a pre-release below its release, build parts ignored.
[[nodiscard]] std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace semver
