// The bundle swap with a way back at every step. Every move is a rename between the
// installed bundle's folder and the staging directory beside it; nothing is copied.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "tessalo/base/os_error.hpp"
#include "tessalo/core/update_install/update_install.hpp"

namespace update_install {
namespace fs = std::filesystem;

using tessalo::fail;
using tessalo::Result;

namespace {

Result<void> move(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(tessalo::os_error(errno));
    return {};
}

// Following links; a failed query counts as nothing there.
bool occupied(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The old bundle is back at its place: start it, and tell how the update ended.
Result<void> restart_old(const PreparedUpdate& update, const StartApp& start, tessalo::Error cause,
                         std::string_view restored_message) {
    if (auto started = start(update.app, update.current_version); !started)
        return fail(std::move(started.error()).context("旧版助手已恢复，但重新打开失败"));
    return fail(std::move(cause).context(std::string(restored_message)));
}

}  // namespace

Result<void> replace_with_rollback(const PreparedUpdate& update, const StartApp& start) {
    for (const auto* path : {&update.app, &update.new_app, &update.previous_app, &update.failed_app})
        TESSALO_TRY(plain_path(*path));
    if (occupied(update.previous_app) || occupied(update.failed_app)) return fail("更新恢复位置已被使用");

    if (auto kept = move(update.app, update.previous_app); !kept)
        return fail(std::move(kept.error()).context("保留旧版助手失败"));

    if (auto placed = move(update.new_app, update.app); !placed) {
        // The new bundle stays at "new.app"; the old one goes back.
        if (auto restored = move(update.previous_app, update.app); !restored)
            return fail(std::move(restored.error()).context("恢复旧版助手失败，请联系支持"));
        return restart_old(update, start, std::move(placed.error()), "替换应用失败，已恢复旧版助手");
    }

    auto started = start(update.app, update.target_version);
    if (started) return {};

    if (auto parked = move(update.app, update.failed_app); !parked)
        return fail(std::move(parked.error()).context("保留未启动的新版失败，请联系支持"));
    if (auto restored = move(update.previous_app, update.app); !restored)
        return fail(std::move(restored.error()).context("恢复旧版助手失败，请联系支持"));
    return restart_old(update, start, std::move(started.error()), "新版启动失败，已恢复旧版助手");
}

}  // namespace update_install
