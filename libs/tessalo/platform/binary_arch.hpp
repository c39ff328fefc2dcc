#pragma once
// The architectures an executable is built for, read from its own header: what
// `lipo -archs` prints on a Mac, for the machines that have no lipo. Mach-O (thin and
// universal) and ELF headers are understood; the names follow lipo ("arm64", "x86_64",
// "arm64e", "i386", ...).

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"

namespace platform {

/// The architectures named by the header at the start of `bytes`, in header order (a
/// universal binary lists one per slice). Empty when the bytes are no Mach-O or ELF
/// header, or too short to hold one. An architecture lipo has no name for reads
/// "unknown(<cputype>,<cpusubtype>)" (Mach-O) or "unknown(elf,<e_machine>)" (ELF).
[[nodiscard]] std::vector<std::string> header_architectures(std::span<const std::byte> bytes);

/// `header_architectures` of the first bytes of `file`; fails only when the file cannot be
/// read (the system error).
[[nodiscard]] tessalo::Result<std::vector<std::string>> binary_architectures(const std::filesystem::path& file);

/// This machine's architecture in lipo's naming: "arm64" on aarch64, "x86_64" on x86_64,
/// "i386" on 32-bit x86; other machines keep the kernel's own name.
[[nodiscard]] std::string host_architecture();

}  // namespace platform
