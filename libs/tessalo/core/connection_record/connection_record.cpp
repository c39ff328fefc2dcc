#include "tessalo/core/connection_record/connection_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/checked_read.hpp"
#include "tessalo/base/dir.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/credentials/assistant_credentials.hpp"
#include "tessalo/core/credentials/detail.hpp"
#include "tessalo/core/json/json.hpp"
#include "tessalo/core/json/record_reader.hpp"
#include "tessalo/core/paths/paths.hpp"
#include "tessalo/platform/fs.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace connection_record {
namespace fs = std::filesystem;
namespace detail = credentials::detail;

fs::path pellory_connection_path() { return paths::default_app_state_dir() / "pellory-connection.json"; }

namespace {

/// The record file, read and written: the one place its keys are spelled. An object only;
/// its fields are checked in table order, each missing or read in turn. The account id is
/// written only when there is one.
const json::RecordTable<PelloryConnectionMetadata>& record_table() {
    static constexpr json::RecordRules rules{json::Floats::as_parsed, json::ArrayForm::refused, json::ErrorOrder::fields,
                                             json::Nones::omitted};
    static const json::RecordTable<PelloryConnectionMetadata> table(
        "PelloryConnectionMetadata", rules,
        {
            json::field("accountId", &PelloryConnectionMetadata::account_id, json::read_string, json::none_when_empty),
            json::required("baseUrl", &PelloryConnectionMetadata::base_url),
            json::required("defaultModel", &PelloryConnectionMetadata::default_model),
            json::required("models", &PelloryConnectionMetadata::models),
            json::required("channel", &PelloryConnectionMetadata::channel),
            json::required("installationId", &PelloryConnectionMetadata::installation_id),
        });
    return table;
}

}  // namespace

std::string write_pellory_connection_metadata(const PelloryConnectionMetadata& record) {
    return json::write_pretty(record_table().write(record));
}

tessalo::Result<PelloryConnectionMetadata> parse_pellory_connection_metadata(std::string_view text) {
    return record_table().read(TESSALO_TRY(json::parse_strict(text)));
}

tessalo::Result<void> save_pellory_connection_metadata(const PelloryConnectionMetadata& record) {
    const fs::path path = pellory_connection_path();
    if (!path.has_parent_path()) return tessalo::fail("Pellory连接信息路径无效");
    // 0600 in a 0700 state folder whatever the umask; a temporary name of its own for every
    // write (".tmp-<pid>.<random>"), which `remove_connection_record_leftovers` recognises.
    tessalo::AtomicWriteOptions options{.max_bytes = tessalo::k_record_file_limit};
    options.temp_name = [name = path.filename().string()] {
        return tessalo::cat(name, ".tmp-", ::getpid(), ".", tessalo::random_text(8, "0123456789abcdef"));
    };
    // The answer shows the operating-system error alone, whichever step failed.
    options.describe = [](tessalo::WriteStep, int err, const fs::path&) { return tessalo::os_error(err); };
    return tessalo::atomic_write_private(path, write_pellory_connection_metadata(record), options);
}

tessalo::Result<PelloryConnectionMetadata> load_pellory_connection_metadata() {
    const fs::path path = pellory_connection_path();
    // Ours alone: no link, a regular file of the current user, at most 1 MiB.
    const std::string text = TESSALO_TRY(tessalo::read_checked(
        path, {.max_bytes = tessalo::k_record_file_limit, .refuse_links = true, .require_owner = true}));
    if (!utf8::is_valid(text)) return tessalo::fail("stream did not contain valid UTF-8");
    auto record = TESSALO_TRY(parse_pellory_connection_metadata(text));
    auto account = TESSALO_TRY(current_account_id());
    if (record.account_id != account) return tessalo::fail("当前账号尚未准备连接，请重试");
    return record;
}

tessalo::Result<std::string> current_account_id() {
    auto text = TESSALO_TRY(credentials::load_secret_at(credentials::session_key));
    auto value = json::parse_strict(text);
    if (!value || !value->is_object()) return tessalo::fail("请重新登录");
    auto account = value->find("account");
    if (account == value->end() || !account->is_object()) return tessalo::fail("请重新登录");
    auto id = account->find("id");
    if (id == account->end() || !id->is_string() || id->get_ref<const std::string&>().empty())
        return tessalo::fail("请重新登录");
    return id->get<std::string>();
}

std::optional<std::string> parse_pellory_channel(std::string_view text) {
    std::string channel(utf8::trim(text));
    if (channel.empty()) return std::nullopt;
    for (auto& c : channel)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (channel == "free" || channel == "plus" || channel == "pro") return channel;
    return std::nullopt;
}

void remove_connection_record_leftovers() {
    const fs::path path = pellory_connection_path();
    const std::string prefix = path.filename().string() + ".tmp-";
    const auto is_leftover = [&](std::string_view name) { return name.starts_with(prefix); };
    for (const auto& name : tessalo::names_in(path.parent_path(), tessalo::FolderLink::follow, is_leftover)) {
        const fs::path leftover = path.parent_path() / name;
        struct stat st {};
        // Only files: a folder of that name is not something a write of ours left.
        if (::lstat(leftover.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(leftover.c_str());
    }
}

tessalo::Result<std::string> load_assistant_installation_id() {
    return credentials::load_or_create_installation_id(paths::default_app_state_dir() / "assistant-installation-id");
}

}  // namespace connection_record
