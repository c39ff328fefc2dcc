#include "tessalo/platform/binary_arch.hpp"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "tessalo/base/cat.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"

namespace platform {

namespace {

// The header fields used here. Universal headers are stored big-endian; thin Mach-O and
// ELF headers in the byte order their magic shows.
constexpr std::uint32_t mh_magic = 0xfeedface;
constexpr std::uint32_t mh_magic_64 = 0xfeedfacf;
constexpr std::uint32_t fat_magic = 0xcafebabe;
constexpr std::uint32_t fat_magic_64 = 0xcafebabf;
constexpr std::size_t fat_arch_size = 20;
constexpr std::size_t fat_arch_64_size = 32;
// A universal binary has a handful of slices; 0xcafebabe also opens Java class files,
// whose version fields read as a count of 45 and more.
constexpr std::uint32_t max_fat_slices = 32;

constexpr std::int32_t cpu_arch_abi64 = 0x01000000;
constexpr std::int32_t cpu_arch_abi64_32 = 0x02000000;
constexpr std::int32_t cpu_type_x86 = 7;
constexpr std::int32_t cpu_type_arm = 12;
constexpr std::int32_t cpu_type_powerpc = 18;
constexpr std::uint32_t cpu_subtype_mask = 0x00ffffff;  // the high byte holds capability bits

constexpr std::size_t read_limit = 4096;

std::uint32_t load32(std::span<const std::byte> b, std::size_t at, bool big) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto byte = std::to_integer<std::uint32_t>(b[at + (big ? i : 3 - i)]);
        v = (v << 8) | byte;
    }
    return v;
}

std::uint16_t load16(std::span<const std::byte> b, std::size_t at, bool big) {
    const auto lo = std::to_integer<std::uint16_t>(b[at + (big ? 1 : 0)]);
    const auto hi = std::to_integer<std::uint16_t>(b[at + (big ? 0 : 1)]);
    return static_cast<std::uint16_t>((hi << 8) | lo);
}

std::string macho_name(std::int32_t type, std::uint32_t raw_subtype) {
    const std::uint32_t sub = raw_subtype & cpu_subtype_mask;
    switch (type) {
        case cpu_type_x86: return "i386";
        case cpu_type_x86 | cpu_arch_abi64: return sub == 8 ? "x86_64h" : "x86_64";
        case cpu_type_arm | cpu_arch_abi64: return sub == 2 ? "arm64e" : "arm64";
        case cpu_type_arm | cpu_arch_abi64_32: return "arm64_32";
        case cpu_type_arm:
            switch (sub) {
                case 5: return "armv4t";
                case 6: return "armv6";
                case 7: return "armv5";
                case 9: return "armv7";
                case 11: return "armv7s";
                case 12: return "armv7k";
                case 14: return "armv6m";
                case 15: return "armv7m";
                case 16: return "armv7em";
                default: return "arm";
            }
        case cpu_type_powerpc: return "ppc";
        case cpu_type_powerpc | cpu_arch_abi64: return "ppc64";
        default: return tessalo::cat("unknown(", type, ",", static_cast<std::int32_t>(raw_subtype), ")");
    }
}

std::string elf_name(std::uint16_t machine) {
    switch (machine) {
        case 3: return "i386";       // EM_386
        case 20: return "ppc";       // EM_PPC
        case 21: return "ppc64";     // EM_PPC64
        case 40: return "arm";       // EM_ARM
        case 62: return "x86_64";    // EM_X86_64
        case 183: return "arm64";    // EM_AARCH64
        default: return tessalo::cat("unknown(elf,", machine, ")");
    }
}

std::optional<std::vector<std::string>> fat_architectures(std::span<const std::byte> b) {
    if (b.size() < 8) return std::nullopt;
    const std::uint32_t magic = load32(b, 0, true);
    if (magic != fat_magic && magic != fat_magic_64) return std::nullopt;
    const std::uint32_t count = load32(b, 4, true);
    const std::size_t entry = magic == fat_magic ? fat_arch_size : fat_arch_64_size;
    if (count > max_fat_slices || 8 + count * entry > b.size()) return std::vector<std::string>{};
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = 8 + i * entry;
        out.push_back(macho_name(static_cast<std::int32_t>(load32(b, at, true)), load32(b, at + 4, true)));
    }
    return out;
}

std::optional<std::vector<std::string>> thin_architectures(std::span<const std::byte> b) {
    if (b.size() < 12) return std::nullopt;
    for (bool big : {true, false}) {
        const std::uint32_t magic = load32(b, 0, big);
        if (magic == mh_magic || magic == mh_magic_64)
            return std::vector<std::string>{
                macho_name(static_cast<std::int32_t>(load32(b, 4, big)), load32(b, 8, big))};
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> elf_architectures(std::span<const std::byte> b) {
    // e_ident (16 bytes), e_type (2), e_machine (2): the same place for 32- and 64-bit files.
    if (b.size() < 20) return std::nullopt;
    if (b[0] != std::byte{0x7f} || b[1] != std::byte{'E'} || b[2] != std::byte{'L'} || b[3] != std::byte{'F'})
        return std::nullopt;
    const auto data = std::to_integer<int>(b[5]);  // EI_DATA: 1 little-endian, 2 big-endian
    if (data != 1 && data != 2) return std::vector<std::string>{};
    return std::vector<std::string>{elf_name(load16(b, 18, data == 2))};
}

}  // namespace

std::vector<std::string> header_architectures(std::span<const std::byte> bytes) {
    if (auto fat = fat_architectures(bytes)) return *fat;
    if (auto thin = thin_architectures(bytes)) return *thin;
    if (auto elf = elf_architectures(bytes)) return *elf;
    return {};
}

tessalo::Result<std::vector<std::string>> binary_architectures(const std::filesystem::path& file) {
    // Only the header of an executable of any size is read, through a link as the system
    // would start it; not a whole-file read.
    tessalo::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(errno));
    std::string head;
    if (int err = tessalo::read_up_to(fd.get(), read_limit, head)) return tessalo::fail(tessalo::os_error(err));
    return header_architectures(std::as_bytes(std::span<const char>(head.data(), head.size())));
}

std::string host_architecture() {
    std::string machine;
    struct utsname names{};
    if (::uname(&names) == 0) machine = names.machine;
    if (machine.empty()) {
#if defined(__aarch64__)
        machine = "aarch64";
#elif defined(__x86_64__)
        machine = "x86_64";
#elif defined(__i386__)
        machine = "i686";
#endif
    }
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    if (machine == "amd64") return "x86_64";
    if (machine.size() == 4 && machine[0] == 'i' && machine.ends_with("86")) return "i386";
    return machine;
}

}  // namespace platform
