#include "tessalo/core/credentials/assistant_credentials.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tessalo/platform/env.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
namespace ac = credentials;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::size_t entries_in(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
}

constexpr std::string_view key = "PelloryAssistant/AssistantSession";

}  // namespace

TEST(CredentialStore, FileNameIsSha256OfKey) {
    EXPECT_EQ(ac::credential_path("/x", "abc"),
              fs::path("/x/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.credential"));
}

TEST(CredentialStore, StoreLoadClearWithPrivateModes) {
    testsupport::TempHome home;
    const auto folder = home.state_dir() / "credentials";
    ASSERT_TRUE(ac::store_secret_at(key, "secret-1"));
    EXPECT_EQ(mode_of(folder), 0700u) << "the credentials folder is private";
    const auto file = ac::credential_path(folder, key);
    EXPECT_EQ(mode_of(file), 0600u) << "a credential file is readable by its owner only";
    EXPECT_EQ(ac::load_secret_at(key).value(), "secret-1");

    // A loose folder mode is reset by the next store.
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(ac::store_secret_at(key, "secret-2"));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(ac::load_secret_at(key).value(), "secret-2");
    EXPECT_EQ(entries_in(folder), 1u) << "no temporary file stays behind";

    ASSERT_TRUE(ac::clear_secret_at(key));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(ac::clear_secret_at(key)) << "clearing a missing credential is success";
    auto missing = ac::load_secret_at(key);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "读取本机登录信息失败");
    EXPECT_TRUE(ac::is_missing(missing.error()));
}

TEST(CredentialStore, LinkedCredentialsFolderIsRefusedAndNothingWritten) {
    testsupport::TempHome home;
    const auto real = home.home() / "real-credentials";
    fs::create_directories(real);
    fs::create_directories(home.state_dir());
    fs::create_directory_symlink(real, home.state_dir() / "credentials");
    const std::string refusal = "本机登录信息位置包含链接，请联系支持";

    auto stored = ac::store_secret_at(key, "secret");
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), refusal);
    EXPECT_EQ(entries_in(real), 0u) << "nothing may be written through the link";
    EXPECT_EQ(ac::load_secret_at(key).error().message(), refusal);
    EXPECT_EQ(ac::clear_secret_at(key).error().message(), refusal);
}

TEST(CredentialStore, HomeReachedThroughALinkIsRefused) {
    testsupport::TempDir base;
    fs::create_directories(base.path() / "real-home");
    fs::create_directory_symlink(base.path() / "real-home", base.path() / "home-link");
    testsupport::TempHome guard;
    platform::env::set("HOME", (base.path() / "home-link").string());
    EXPECT_EQ(ac::store_secret_at(key, "secret").error().message(), "本机登录信息位置包含链接，请联系支持");
    EXPECT_FALSE(fs::exists(base.path() / "real-home" / ".davaz-irozuvo-rorave"));
}

TEST(CredentialStore, FileShapeAndPermissionChecks) {
    testsupport::TempHome home;
    ASSERT_TRUE(ac::store_secret_at(key, "secret"));
    const auto folder = home.state_dir() / "credentials";
    const auto file = ac::credential_path(folder, key);

    // A second hard link: the path check refuses before opening.
    fs::create_hard_link(file, home.home() / "second-link");
    EXPECT_EQ(ac::load_secret_at(key).error().message(), "本机登录信息位置类型异常，请联系支持");
    EXPECT_EQ(ac::store_secret_at(key, "x").error().message(), "本机登录信息位置类型异常，请联系支持");
    fs::remove(home.home() / "second-link");

    // Group/other bits: loading refuses, a store repairs it.
    fs::permissions(file, fs::perms(0644));
    EXPECT_EQ(ac::load_secret_at(key).error().message(), "本机登录信息权限异常，请联系支持");
    ASSERT_TRUE(ac::store_secret_at(key, "repaired"));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(ac::load_secret_at(key).value(), "repaired");

    // The credential file replaced by a link to a private file.
    fs::remove(file);
    testsupport::write_file(home.home() / "target", "x");
    fs::permissions(home.home() / "target", fs::perms(0600));
    fs::create_symlink(home.home() / "target", file);
    EXPECT_EQ(ac::load_secret_at(key).error().message(), "本机登录信息位置包含链接，请联系支持");
    fs::remove(file);

    // A folder where the file should be.
    fs::create_directory(file);
    EXPECT_EQ(ac::load_secret_at(key).error().message(), "本机登录信息位置类型异常，请联系支持");
    fs::remove(file);

    // The state directory replaced by a file: the folder below it cannot even be looked at.
    fs::remove_all(home.state_dir());
    testsupport::write_file(home.state_dir(), "not a folder");
    auto blocked = ac::store_secret_at(key, "x");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "检查本机登录信息位置失败");
    EXPECT_EQ(blocked.error().lines().size(), 2u) << "the I/O error is kept as the cause";
    EXPECT_EQ(testsupport::read_file(home.state_dir()), "not a folder");
}

TEST(CredentialStore, ContentLimits) {
    testsupport::TempHome home;
    const auto file = ac::credential_path(home.state_dir() / "credentials", key);
    EXPECT_EQ(ac::store_secret_at(key, "").error().message(), "凭据内容无效");
    EXPECT_EQ(ac::store_secret_at(key, std::string(65537, 'a')).error().message(), "凭据内容无效");
    ASSERT_TRUE(ac::store_secret_at(key, std::string(65536, 'a')));
    EXPECT_EQ(ac::load_secret_at(key).value().size(), 65536u);

    struct Case {
        std::string bytes;
        const char* why;
    };
    for (const auto& c : std::vector<Case>{{std::string(65537, 'a'), "one byte too long"},
                                           {"", "empty"},
                                           {"\xff\xfe", "not UTF-8"}}) {
        testsupport::write_file(file, c.bytes);
        fs::permissions(file, fs::perms(0600));
        EXPECT_EQ(ac::load_secret_at(key).error().message(), "本机登录信息无效，请重新登录") << c.why;
    }
}

TEST(CredentialStore, NoHomeMeansInvalidPath) {
    testsupport::TempHome home;
    platform::env::set("HOME", "relative/home");
    EXPECT_EQ(ac::load_secret_at(key).error().message(), "本机登录信息路径无效");
    EXPECT_EQ(ac::store_secret_at(key, "x").error().message(), "本机登录信息路径无效");
    EXPECT_EQ(ac::validate_credentials_path("/a/../b", true).error().message(), "本机登录信息路径无效");
}

TEST(ApiKey, Rules) {
    struct Case {
        std::string key;
        const char* error;  // null: accepted
    };
    const std::vector<Case> cases = {
        {"1234567", "Pellory Proxy Key 长度无效"},
        {"12345678", nullptr},
        {std::string(2048, 'k'), nullptr},
        {std::string(2049, 'k'), "Pellory Proxy Key 长度无效"},
        {"123456789 ", "Pellory Proxy Key 不能包含首尾空白"},
        {"\xE3\x80\x80" "123456789", "Pellory Proxy Key 不能包含首尾空白"},
        {"1234\t5678", "Pellory Proxy Key 包含无效字符"},
        {"1234\xC2\x85" "5678", "Pellory Proxy Key 包含无效字符"},
        {"12 345678", nullptr},
    };
    for (const auto& c : cases) {
        auto r = ac::validate_api_key(c.key);
        if (c.error) {
            ASSERT_FALSE(r) << c.key;
            EXPECT_EQ(r.error().message(), c.error) << c.key;
        } else {
            EXPECT_TRUE(r) << c.key;
        }
    }
}

TEST(ApiKey, StoredPerAccountId) {
    testsupport::TempHome home;
    EXPECT_EQ(ac::optional_api_key().value(), std::nullopt) << "no session: none";
    EXPECT_TRUE(ac::is_missing(ac::store_api_key("k-12345678").error()));

    ASSERT_TRUE(ac::store_secret_at(key, R"({"account":{"id":" acct "},"accessToken":"t"})"));
    EXPECT_EQ(ac::proxy_key_target().value(),
              std::string("PelloryAssistant/PelloryProxyKey/") + credentials::credential_path("/", " acct ").stem().string())
        << "the id is hashed as stored, spaces included";
    EXPECT_EQ(ac::optional_api_key().value(), std::nullopt) << "session but no key: none";
    EXPECT_EQ(ac::store_api_key("short").error().message(), "Pellory Proxy Key 长度无效");
    ASSERT_TRUE(ac::store_api_key("k-12345678"));
    EXPECT_EQ(ac::load_api_key().value(), "k-12345678");
    EXPECT_EQ(ac::optional_api_key().value(), "k-12345678");

    // A stored key that breaks the rules is an error, not none.
    ASSERT_TRUE(ac::store_secret_at(ac::proxy_key_target().value(), "short"));
    EXPECT_EQ(ac::optional_api_key().error().message(), "Pellory Proxy Key 长度无效");
    ASSERT_TRUE(ac::clear_api_key());
    EXPECT_EQ(ac::optional_api_key().value(), std::nullopt);

    for (const char* bad : {R"({"account":{"id":5}})", "not json", R"({"account":{"id":""}})"}) {
        ASSERT_TRUE(ac::store_secret_at(key, bad));
        EXPECT_EQ(ac::proxy_key_target().error().message(), "请重新登录Pellory") << bad;
    }
}

TEST(InstallationId, CreatedOnceKeptAndRepaired) {
    testsupport::TempHome home;
    const auto path = home.state_dir() / "assistant-installation-id";
    auto first = ac::load_or_create_installation_id(path).value();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_EQ(first[14], '4') << "version 4";
    EXPECT_EQ(testsupport::read_file(path), first) << "written without a line feed";
    EXPECT_EQ(ac::load_or_create_installation_id(path).value(), first) << "kept across runs";

    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    testsupport::write_file(path, upper + "\n");
    EXPECT_EQ(ac::load_or_create_installation_id(path).value(), upper) << "trimmed, case kept";
    EXPECT_EQ(testsupport::read_file(path), upper + "\n") << "a valid file is not rewritten";

    for (const std::string form : {"{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5bd9cb469fa16570867728950e",
                                   "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        testsupport::write_file(path, form);
        EXPECT_EQ(ac::load_or_create_installation_id(path).value(), form) << "usual UUID forms are accepted";
    }

    for (const std::string bad : {"not-a-uuid", "", "\xff\xfe", "0f8fad5b-d9cb-469f-a165-70867728950"}) {
        testsupport::write_file(path, bad);
        auto replaced = ac::load_or_create_installation_id(path).value();
        EXPECT_NE(replaced, bad);
        EXPECT_EQ(replaced.size(), 36u);
        EXPECT_EQ(testsupport::read_file(path), replaced) << "a damaged id is replaced";
    }
}
