#include "tessalo/core/credentials/assistant_credentials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/fd.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/base/sha256.hpp"
#include "tessalo/base/uuid.hpp"
#include "tessalo/core/credentials/detail.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace credentials {
namespace fs = std::filesystem;
using tessalo::os_error;

namespace {

constexpr std::size_t max_secret = 65536;

}  // namespace

fs::path credentials_dir() { return paths::default_app_state_dir() / "credentials"; }

fs::path credential_path(const fs::path& folder, std::string_view key) {
    return folder / (tessalo::sha256_hex(key) + ".credential");
}

Result<void> validate_credentials_path(const fs::path& path, bool want_folder) {
    if (!path.is_absolute() || detail::has_dotdot(path)) return tessalo::fail("本机登录信息路径无效");
    fs::path current = path;
    while (true) {
        struct stat st{};
        if (::lstat(current.c_str(), &st) != 0) {
            int err = errno;
            if (err != ENOENT) return tessalo::fail(os_error("检查本机登录信息位置失败", err));
        } else {
            if (S_ISLNK(st.st_mode)) return tessalo::fail("本机登录信息位置包含链接，请联系支持");
            bool is_self = detail::same_components(current, path);
            if (!is_self && !S_ISDIR(st.st_mode)) return tessalo::fail("本机登录信息目录异常，请联系支持");
            if (is_self) {
                if (st.st_uid != ::geteuid()) return tessalo::fail("本机登录信息归属异常，请联系支持");
                bool shape_ok = want_folder ? S_ISDIR(st.st_mode) : (S_ISREG(st.st_mode) && st.st_nlink == 1);
                if (!shape_ok) return tessalo::fail("本机登录信息位置类型异常，请联系支持");
            }
        }
        fs::path parent = current.parent_path();
        if (parent.empty() || parent == current) break;
        current = parent;
    }
    return {};
}

bool is_missing(const Error& error) {
    for (const auto& line : error.lines())
        if (detail::is_not_found_line(line)) return true;
    return false;
}

Result<std::string> load_secret_at(std::string_view key) {
    const fs::path folder = credentials_dir();
    const fs::path file = credential_path(folder, key);
    TESSALO_TRY(validate_credentials_path(folder, true));
    TESSALO_TRY(validate_credentials_path(file, false));
    // Opened here rather than through `read_checked`: a secret has checks of its own (one
    // hard link, no group or other bits) and its own texts for each refusal.
    // O_NONBLOCK: a FIFO swapped in after the check above must not hang the account lock.
    tessalo::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return tessalo::fail(os_error("读取本机登录信息失败", errno));
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return tessalo::fail(os_error(errno));
    if (!S_ISREG(st.st_mode)) return tessalo::fail("本机登录信息位置类型异常，请联系支持");
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (st.st_nlink != 1 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return tessalo::fail("本机登录信息权限异常，请联系支持");
    std::string bytes;
    if (int err = tessalo::read_up_to(fd.get(), max_secret + 1, bytes)) return tessalo::fail(os_error("读取本机登录信息失败", err));
    if (bytes.empty() || bytes.size() > max_secret || !utf8::is_valid(bytes))
        return tessalo::fail("本机登录信息无效，请重新登录");
    return bytes;
}

Result<void> store_secret_at(std::string_view key, std::string_view secret) {
    if (secret.empty() || secret.size() > max_secret) return tessalo::fail("凭据内容无效");
    const fs::path folder = credentials_dir();
    const fs::path file = credential_path(folder, key);
    TESSALO_TRY(validate_credentials_path(folder, true));
    // Often the first write of a fresh home: the state folder is created private here too.
    if (auto made = tessalo::create_private_dir(folder); !made) return tessalo::fail(os_error("创建本机登录信息目录失败", errno));
    if (::chmod(folder.c_str(), 0700) != 0) return tessalo::fail(os_error("设置本机登录信息目录权限失败", errno));
    TESSALO_TRY(validate_credentials_path(file, false));

    // A new, exclusively created temporary file whose mode is set through its descriptor;
    // the folder and the target are checked again right before the rename.
    tessalo::AtomicWriteOptions options{.max_bytes = max_secret};
    // ".<uuid>.tmp": what `remove_credential_leftovers` recognises after a killed write.
    options.temp_name = [] { return "." + tessalo::new_uuid_v4() + ".tmp"; };
    options.before_replace = [&]() -> Result<void> {
        TESSALO_TRY(validate_credentials_path(folder, true));
        return validate_credentials_path(file, false);
    };
    options.describe = [](tessalo::WriteStep step, int err, const fs::path&) {
        switch (step) {
            case tessalo::WriteStep::create_parent: return os_error("创建本机登录信息目录失败", err);
            case tessalo::WriteStep::create_temp: return os_error("创建本机登录信息临时文件失败", err);
            case tessalo::WriteStep::set_mode: return os_error("设置本机登录信息权限失败", err);
            case tessalo::WriteStep::write: return os_error("保存本机登录信息失败", err);
            case tessalo::WriteStep::flush: return os_error("同步本机登录信息失败", err);
            case tessalo::WriteStep::replace: break;
        }
        return os_error("更新本机登录信息失败", err);
    };
    return tessalo::atomic_write_private(file, secret, options);
}

Result<void> clear_secret_at(std::string_view key) {
    const fs::path folder = credentials_dir();
    const fs::path file = credential_path(folder, key);
    TESSALO_TRY(validate_credentials_path(folder, true));
    TESSALO_TRY(validate_credentials_path(file, false));
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) return tessalo::fail(os_error("清除本机登录信息失败", errno));
    return {};
}

void remove_credential_leftovers() {
    const fs::path folder = credentials_dir();
    if (!validate_credentials_path(folder, true)) return;
    // Every hidden ".tmp" file here is a temporary file of a credential write.
    auto is_leftover = [](std::string_view name) {
        return name.size() > 5 && name.starts_with('.') && name.ends_with(".tmp");
    };
    for (const auto& name : tessalo::names_in(folder, tessalo::FolderLink::follow, is_leftover)) {
        const fs::path leftover = folder / name;
        struct stat st{};
        if (::lstat(leftover.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(leftover.c_str());
    }
}

Result<std::string> load_assistant_session() { return load_secret_at(session_key); }

Result<std::string> validate_api_key(std::string_view key) {
    if (utf8::trim(key).size() != key.size()) return tessalo::fail("Pellory Proxy Key 不能包含首尾空白");
    if (key.size() < 8 || key.size() > 2048) return tessalo::fail("Pellory Proxy Key 长度无效");
    if (utf8::has_control_char(key)) return tessalo::fail("Pellory Proxy Key 包含无效字符");
    return std::string(key);
}

Result<std::string> proxy_key_target() {
    auto text = TESSALO_TRY(load_secret_at(session_key));
    auto value = json::parse_strict(text);
    if (!value) return tessalo::fail("请重新登录Pellory");
    const json::Value* id = nullptr;
    if (value->is_object()) {
        auto account = value->find("account");
        if (account != value->end() && account->is_object()) {
            auto it = account->find("id");
            if (it != account->end()) id = &*it;
        }
    }
    if (!id || !id->is_string()) return tessalo::fail("请重新登录Pellory");
    const auto& account_id = id->get_ref<const std::string&>();
    if (account_id.empty() || account_id.size() > 256) return tessalo::fail("请重新登录Pellory");
    return std::string(proxy_key_prefix) + tessalo::sha256_hex(account_id);
}

Result<std::string> load_api_key_at(std::string_view key) {
    auto text = TESSALO_TRY(load_secret_at(key));
    return validate_api_key(text);
}

Result<std::string> load_api_key() {
    auto target = TESSALO_TRY(proxy_key_target());
    return load_api_key_at(target);
}

Result<std::optional<std::string>> optional_api_key() {
    auto target = proxy_key_target();
    if (!target) {
        if (is_missing(target.error())) return std::optional<std::string>{};
        return tessalo::fail(std::move(target.error()));
    }
    auto text = load_secret_at(*target);
    if (!text) {
        if (is_missing(text.error())) return std::optional<std::string>{};
        return tessalo::fail(std::move(text.error()));
    }
    auto key = TESSALO_TRY(validate_api_key(*text));
    return std::optional<std::string>(std::move(key));
}

Result<void> store_api_key(std::string_view key) {
    auto target = TESSALO_TRY(proxy_key_target());
    auto valid = TESSALO_TRY(validate_api_key(key));
    return store_secret_at(target, valid);
}

Result<void> clear_api_key() {
    auto target = TESSALO_TRY(proxy_key_target());
    return clear_secret_at(target);
}

Result<std::string> load_or_create_installation_id(const fs::path& path) {
    // A missing or damaged id is replaced; a FIFO, a device or a huge file in its place is
    // refused (never waited on, never read whole).
    auto text = TESSALO_TRY(tessalo::read_checked_optional(
        path, {.max_bytes = tessalo::k_record_file_limit, .refuse_links = false}));
    if (text && utf8::is_valid(*text)) {
        auto trimmed = utf8::trim(*text);
        if (tessalo::parses_as_uuid(trimmed)) return std::string(trimmed);
    }
    std::string id = tessalo::new_uuid_v4();
    TESSALO_TRY(tessalo::atomic_write_private(path, id));
    return id;
}

}  // namespace credentials
