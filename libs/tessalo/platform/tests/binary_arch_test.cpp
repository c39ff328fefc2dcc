#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "tessalo/platform/binary_arch.hpp"
#include "support/temp_home.hpp"

namespace {

using Bytes = std::vector<std::byte>;

void put32(Bytes& b, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) {
        const int shift = big ? 24 - 8 * i : 8 * i;
        b.push_back(static_cast<std::byte>((v >> shift) & 0xff));
    }
}

// A thin Mach-O header: magic, cputype, cpusubtype and the rest of the header zeroed.
Bytes macho(std::uint32_t magic, std::uint32_t cputype, std::uint32_t subtype, bool big) {
    Bytes b;
    put32(b, magic, big);
    put32(b, cputype, big);
    put32(b, subtype, big);
    b.resize(magic == 0xfeedfacf ? 32 : 28);
    return b;
}

struct Slice {
    std::uint32_t cputype;
    std::uint32_t subtype;
};

// A universal header (always big-endian) with one fat_arch / fat_arch_64 entry per slice.
Bytes fat(bool wide, std::initializer_list<Slice> slices) {
    Bytes b;
    put32(b, wide ? 0xcafebabf : 0xcafebabe, true);
    put32(b, static_cast<std::uint32_t>(slices.size()), true);
    for (const auto& s : slices) {
        put32(b, s.cputype, true);
        put32(b, s.subtype, true);
        if (wide) {
            put32(b, 0, true), put32(b, 0x4000, true);  // offset
            put32(b, 0, true), put32(b, 0x1000, true);  // size
            put32(b, 14, true), put32(b, 0, true);      // align, reserved
        } else {
            put32(b, 0x4000, true), put32(b, 0x1000, true), put32(b, 14, true);
        }
    }
    return b;
}

// The first 20 bytes of an ELF header: e_ident, e_type, e_machine.
Bytes elf(int elf_class, bool big, std::uint16_t machine) {
    Bytes b{std::byte{0x7f}, std::byte{'E'}, std::byte{'L'}, std::byte{'F'},
            static_cast<std::byte>(elf_class), static_cast<std::byte>(big ? 2 : 1), std::byte{1}};
    b.resize(16);
    b.push_back(big ? std::byte{0} : std::byte{2}), b.push_back(big ? std::byte{2} : std::byte{0});  // ET_EXEC
    b.push_back(static_cast<std::byte>(big ? machine >> 8 : machine & 0xff));
    b.push_back(static_cast<std::byte>(big ? machine & 0xff : machine >> 8));
    b.resize(elf_class == 2 ? 64 : 52);
    return b;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(HeaderArchitectures, MachOAndElfHeaders) {
    constexpr std::uint32_t arm64 = 0x0100000c, x86_64 = 0x01000007;
    struct Case {
        const char* name;
        Bytes bytes;
        Names expected;
    };
    const std::vector<Case> cases = {
        {"thin 64-bit little-endian arm64", macho(0xfeedfacf, arm64, 0, false), {"arm64"}},
        {"thin 64-bit arm64e (capability bits set)", macho(0xfeedfacf, arm64, 0x80000002, false), {"arm64e"}},
        {"thin 64-bit x86_64", macho(0xfeedfacf, x86_64, 3, false), {"x86_64"}},
        {"thin 64-bit x86_64h", macho(0xfeedfacf, x86_64, 8, false), {"x86_64h"}},
        {"thin 32-bit i386", macho(0xfeedface, 7, 3, false), {"i386"}},
        {"thin 32-bit big-endian ppc", macho(0xfeedface, 18, 0, true), {"ppc"}},
        {"thin 64-bit big-endian ppc64", macho(0xfeedfacf, 0x01000012, 0, true), {"ppc64"}},
        {"thin 32-bit armv7", macho(0xfeedface, 12, 9, false), {"armv7"}},
        {"thin unknown cpu", macho(0xfeedfacf, 99, 1, false), {"unknown(99,1)"}},
        {"universal x86_64 + arm64", fat(false, {{x86_64, 3}, {arm64, 0}}), {"x86_64", "arm64"}},
        {"universal 64 arm64 + arm64e", fat(true, {{arm64, 0}, {arm64, 2}}), {"arm64", "arm64e"}},
        {"universal with no slices", fat(false, {}), {}},
        {"ELF 64-bit aarch64", elf(2, false, 183), {"arm64"}},
        {"ELF 64-bit x86_64", elf(2, false, 62), {"x86_64"}},
        {"ELF 32-bit i386", elf(1, false, 3), {"i386"}},
        {"ELF 32-bit big-endian ppc", elf(1, true, 20), {"ppc"}},
        {"ELF 64-bit big-endian aarch64", elf(2, true, 183), {"arm64"}},
        {"ELF riscv", elf(2, false, 243), {"unknown(elf,243)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::header_architectures(c.bytes), c.expected) << c.name;
}

TEST(HeaderArchitectures, NotAnExecutableHeader) {
    auto text = [](std::string_view s) {
        Bytes b;
        for (char c : s) b.push_back(static_cast<std::byte>(c));
        return b;
    };
    // A Java class file shares the universal magic; its version fields read as 45+ slices.
    Bytes java;
    put32(java, 0xcafebabe, true);
    put32(java, 0x00000034, true);
    java.resize(64);
    Bytes truncated_fat = fat(false, {{0x0100000c, 0}});
    truncated_fat.resize(20);
    Bytes truncated_elf = elf(2, false, 183);
    truncated_elf.resize(19);
    Bytes bad_elf_order = elf(2, false, 183);
    bad_elf_order[5] = std::byte{7};

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"shell script", text("#!/bin/sh\necho arm64\n")},
        {"Java class", java},
        {"universal header cut inside its slice table", truncated_fat},
        {"ELF header cut before e_machine", truncated_elf},
        {"ELF with an unknown byte order", bad_elf_order},
        {"Mach-O magic alone", Bytes{std::byte{0xcf}, std::byte{0xfa}, std::byte{0xed}, std::byte{0xfe}}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::header_architectures(c.bytes), Names{}) << c.name;
}

TEST(BinaryArchitectures, ReadsTheFileHeader) {
    testsupport::TempDir dir;
    const auto file = dir.path() / "exe";
    {
        const Bytes b = fat(false, {{0x01000007, 3}, {0x0100000c, 0}});
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    EXPECT_EQ(platform::binary_architectures(file).value(), (Names{"x86_64", "arm64"}));

    // The running test program is an ELF of this machine.
    EXPECT_EQ(platform::binary_architectures("/proc/self/exe").value(), Names{platform::host_architecture()});

    EXPECT_FALSE(platform::binary_architectures(dir.path() / "missing"));
    EXPECT_FALSE(platform::binary_architectures(dir.path())) << "a folder is no executable";
}

TEST(HostArchitecture, LipoNaming) {
    struct utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    const std::string machine = names.machine;
    if (machine == "aarch64") EXPECT_EQ(platform::host_architecture(), "arm64");
    else if (machine == "x86_64") EXPECT_EQ(platform::host_architecture(), "x86_64");
    else EXPECT_FALSE(platform::host_architecture().empty());
}
