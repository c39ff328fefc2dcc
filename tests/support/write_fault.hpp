#pragma once
// Failures and kills at a chosen step of the file replacements (`tessalo::atomic_write`'s
// fault seam), for tests; the seam is reset when the object goes away.

#include <filesystem>
#include <functional>
#include <string>

#include "core/atomic_write.hpp"

namespace testsupport {

class WriteFault {
public:
    explicit WriteFault(tessalo::testing::WriteFault fault) { tessalo::testing::set_write_fault(std::move(fault)); }
    ~WriteFault() { tessalo::testing::set_write_fault(nullptr); }
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;

    /// Fails `step` of every write whose target's file name is `name` with `err`.
    static tessalo::testing::WriteFault fail_named(std::string name, tessalo::WriteStep step, int err = EIO) {
        return [name = std::move(name), step, err](tessalo::WriteStep s, const std::filesystem::path& target) {
            return s == step && target.filename() == name ? err : 0;
        };
    }
    /// Fails `step` of the write of exactly `target` with `err`.
    static tessalo::testing::WriteFault fail_at(std::filesystem::path target, tessalo::WriteStep step, int err = EIO) {
        return [target = std::move(target), step, err](tessalo::WriteStep s, const std::filesystem::path& t) {
            return s == step && t == target ? err : 0;
        };
    }
};

}  // namespace testsupport
