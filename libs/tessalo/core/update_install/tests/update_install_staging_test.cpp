// The updater's file steps: bundle verification, the checked copy of the disk image, the
// staging of a new bundle, and the swap with its way back.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "tessalo/base/sha256.hpp"
#include "tessalo/core/update_install/update_install.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "support/codex_app_fixture.hpp"
#include "support/temp_home.hpp"
#include "support/update_fixture.hpp"
#include "support/update_signer.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

std::string outcome(const tessalo::Result<void>& r) { return r ? std::string("<ok>") : r.error().full(); }

std::uint64_t unix_now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Every staging directory below `dir`.
std::vector<fs::path> staging_dirs(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(update_install::STAGING_PREFIX)) out.push_back(entry.path());
    return out;
}

class MacosUpdateStaging : public ::testing::Test {
protected:
    void SetUp() override {
        guard.reset();
        dir.emplace();
        root = fs::canonical(dir->path());
        tools = root / "tools";
        testsupport::write_fake_update_tools(tools, {});
        guard.emplace(tools, std::vector<fs::path>{});
    }

    std::optional<testsupport::TempDir> dir;
    fs::path root;
    fs::path tools;
    std::optional<testsupport::ToolsOverride> guard;
};

TEST_F(MacosUpdateStaging, VerifyAppChecksPlistProgramsArchitecturesAndSignature) {
    struct Case {
        const char* name;
        testsupport::ManagerBundleSpec spec;
        std::string version = "0.1.42";
        std::function<void(const fs::path&)> damage = {};
        testsupport::FakeUpdateTools fake = {};
        std::string expected;
    };
    const auto plist_root_array = [](const fs::path& app) {
        write_file(app / "Contents" / "Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array/></plist>\n");
    };
    testsupport::FakeUpdateTools lipo_universal;
    lipo_universal.lipo_output = "x86_64 arm64\n";
    testsupport::FakeUpdateTools lipo_ideographic_space;
    lipo_ideographic_space.lipo_output = "x86_64\u3000arm64";  // Unicode white space separates too
    testsupport::FakeUpdateTools lipo_arm64e;
    lipo_arm64e.lipo_output = "arm64e\n";
    testsupport::FakeUpdateTools lipo_fails;
    lipo_fails.lipo_output = "arm64\n";
    lipo_fails.lipo_exit = 1;
    testsupport::FakeUpdateTools unsigned_app;
    unsigned_app.codesign_exit = 1;
    testsupport::FakeUpdateTools no_codesign;
    no_codesign.codesign = false;

    std::vector<Case> cases;
    cases.push_back({"valid bundle, no lipo: this machine's architecture from the header", {}, "0.1.42", {}, {}, "<ok>"});
    cases.push_back({"lipo lists x86_64 and arm64", {}, "0.1.42", {}, lipo_universal, "<ok>"});
    cases.push_back({"lipo words split at Unicode white space", {}, "0.1.42", {}, lipo_ideographic_space, "<ok>"});
    cases.push_back({"lipo lists only arm64e", {}, "0.1.42", {}, lipo_arm64e, "更新应用架构不匹配"});
    cases.push_back({"lipo fails", {}, "0.1.42", {}, lipo_fails, "更新应用架构不匹配"});
    cases.push_back({"other version", {}, "0.1.43", {}, {}, "更新应用标识或版本不匹配"});
    cases.push_back({"version compared as written", {}, "v0.1.42", {}, {}, "更新应用标识或版本不匹配"});
    cases.push_back({"other identifier", {.identifier = "com.example.other"}, "0.1.42", {}, {}, "更新应用标识或版本不匹配"});
    cases.push_back({"no executable key", {.executable = std::nullopt}, "0.1.42", {}, {}, "更新应用标识或版本不匹配"});
    cases.push_back({"plist root is an array", {}, "0.1.42", plist_root_array, {}, "更新应用信息无效"});
    cases.push_back({"updater missing", {}, "0.1.42",
                     [](const fs::path& app) { fs::remove(app / "Contents/Helpers/pellory-updater"); }, {},
                     "更新应用缺少程序组件"});
    cases.push_back({"manager is a folder", {}, "0.1.42",
                     [](const fs::path& app) {
                         fs::remove(app / "Contents/MacOS/PelloryAssistantManager");
                         fs::create_directory(app / "Contents/MacOS/PelloryAssistantManager");
                     },
                     {}, "更新应用缺少程序组件"});
    cases.push_back({"manager is a link", {}, "0.1.42",
                     [](const fs::path& app) {
                         fs::rename(app / "Contents/MacOS/PelloryAssistantManager", app / "Contents/MacOS/real");
                         fs::create_symlink("real", app / "Contents/MacOS/PelloryAssistantManager");
                     },
                     {}, "更新位置包含链接"});
    cases.push_back({"signature refused", {}, "0.1.42", {}, unsigned_app, "更新应用签名校验失败"});

    int n = 0;
    for (auto& c : cases) {
        const fs::path app = root / ("case" + std::to_string(n++)) / "Pellory.app";
        testsupport::make_manager_bundle(app, c.spec);
        if (c.damage) c.damage(app);
        const fs::path case_tools = app.parent_path() / "tools";
        testsupport::write_fake_update_tools(case_tools, c.fake);
        testsupport::ToolsOverride case_guard(case_tools, {});
        EXPECT_EQ(outcome(update_install::verify_app(app, c.version)), c.expected) << c.name;
        if (c.expected == "<ok>") {
            EXPECT_EQ(testsupport::fake_tool_runs(case_tools, "codesign"),
                      std::vector<std::string>{"[--verify][--deep][--strict][" + app.string() + "]"})
                << c.name;
        }
    }

    // Without codesign, as on Linux, the signature step is skipped (the signed manifest's
    // digest already vouches for the image) and the skip is logged; a once-per-process log,
    // so the updater's end-to-end test counts it.
    const fs::path app = testsupport::make_manager_bundle(root / "nocodesign" / "Pellory.app");
    testsupport::write_fake_update_tools(root / "nocodesign" / "tools", no_codesign);
    testsupport::ToolsOverride case_guard(root / "nocodesign" / "tools", {});
    if (!fs::exists("/usr/bin/codesign")) {
        testsupport::TempHome home;
        EXPECT_EQ(outcome(update_install::verify_app(app, "0.1.42")), "<ok>") << "no codesign: the step is skipped";
        testsupport::make_manager_bundle(root / "nocodesign" / "Other.app", {.identifier = "com.example.other"});
        EXPECT_EQ(outcome(update_install::verify_app(root / "nocodesign" / "Other.app", "0.1.42")),
                  "更新应用标识或版本不匹配")
            << "the other checks still apply";
    }
    // A link anywhere on the bundle's own path is refused before anything is read.
    fs::create_directory_symlink(root / "nocodesign", root / "linked");
    EXPECT_EQ(outcome(update_install::verify_app(root / "linked" / "Pellory.app", "0.1.42")), "更新位置包含链接");
    EXPECT_NE(outcome(update_install::verify_app(root / "missing.app", "0.1.42")), "<ok>")
        << "a bundle without Info.plist fails with the reader's error";
}

TEST_F(MacosUpdateStaging, CopyVerifiedAssetChecksTypeSizeAndDigest) {
    const std::string bytes(200000, 'x');  // several read blocks
    const std::string digest = tessalo::sha256_hex(bytes);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> source;  // makes the source in a folder
        std::uint64_t size;
        std::string sha;
        std::string expected;
    };
    const auto plain = [&](const fs::path& d) {
        write_file(d / "image.dmg", bytes);
        return d / "image.dmg";
    };
    const std::vector<Case> cases = {
        {"matching", plain, bytes.size(), digest, "<ok>"},
        {"upper-case digest", plain, bytes.size(), upper, "<ok>"},
        {"other digest", plain, bytes.size(), tessalo::sha256_hex("other"), "更新包完整性校验失败"},
        {"size one byte more", plain, bytes.size() + 1, digest, "更新包大小或类型不匹配"},
        {"size one byte less", plain, bytes.size() - 1, digest, "更新包大小或类型不匹配"},
        {"second hard link", [&](const fs::path& d) {
             auto p = plain(d);
             fs::create_hard_link(p, d / "other-link");
             return p;
         },
         bytes.size(), digest, "更新包大小或类型不匹配"},
        {"a folder", [&](const fs::path& d) {
             fs::create_directory(d / "image.dmg");
             return d / "image.dmg";
         },
         4096, digest, "更新包大小或类型不匹配"},
        {"a link to the image", [&](const fs::path& d) {
             auto p = plain(d);
             fs::create_symlink(p, d / "link.dmg");
             return d / "link.dmg";
         },
         bytes.size(), digest, "更新位置包含链接"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path d = root / ("copy" + std::to_string(n++));
        fs::create_directories(d);
        const fs::path src = c.source(d);
        const fs::path dst = d / "verified.dmg";
        EXPECT_EQ(outcome(update_install::copy_verified_asset(src, dst, c.size, c.sha)), c.expected) << c.name;
        if (c.expected == "<ok>") {
            EXPECT_EQ(read_file(dst), bytes) << c.name;
            struct stat st {};
            ASSERT_EQ(::stat(dst.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
        }
    }
    // A digest mismatch is found only after the whole copy, which stays for support.
    EXPECT_EQ(fs::file_size(root / "copy2" / "verified.dmg"), bytes.size());

    // The destination is created exclusively: an existing file or link there fails.
    const fs::path d = root / "exclusive";
    fs::create_directories(d);
    const fs::path src = plain(d);
    fs::create_symlink(d / "elsewhere", d / "verified.dmg");
    auto r = update_install::copy_verified_asset(src, d / "verified.dmg", bytes.size(), digest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(d / "elsewhere")) << "nothing was written through the link";
}

// A signed hand-off for an installed 0.1.42 bundle and a new 0.1.43 one in a disk image.
class MacosUpdatePrepare : public MacosUpdateStaging {
protected:
    void SetUp() override {
        MacosUpdateStaging::SetUp();
        handoff = root / "downloads" / "assistant-update-x.json";
        platform::env::set("TESSALO_DEV_UPDATE_PUBLIC_KEY", signer.public_key_base64());
        app = testsupport::make_manager_bundle(root / "Applications" / "Pellory.app", {.marker = "old"});
        new_app = testsupport::make_manager_bundle(root / "build" / "Pellory 助手.app",
                                                   {.version = "0.1.43", .marker = "new"});
        fs::create_directories(root / "downloads");
        installer = root / "downloads" / "update.dmg";
        image = testsupport::make_update_image(new_app, installer);
        manifest = testsupport::sample_manifest(unix_now() + 3600, image);
        write_handoff();
    }
    void TearDown() override { platform::env::remove("TESSALO_DEV_UPDATE_PUBLIC_KEY"); }
    void write_handoff() { write_file(handoff, signer.envelope(manifest)); }
    tessalo::Result<update_install::PreparedUpdate> run() {
        return update_install::prepare(installer, handoff, app, "0.1.42", "5d0c7f3e-2a55-4f7e-9a61-3f1c8c0f2b11");
    }

    testsupport::UpdateSigner signer;
    fs::path app, new_app, installer;
    fs::path handoff;
    std::string image;
    json::Value manifest;
};

TEST_F(MacosUpdatePrepare, StagesAVerifiedCopyOfTheNewBundle) {
    auto prepared = run();
    ASSERT_TRUE(prepared) << prepared.error().full();
    const auto staging = staging_dirs(root / "Applications");
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_EQ(prepared->staging_dir, staging[0]);
    EXPECT_EQ(staging[0].filename().string().size(), update_install::STAGING_PREFIX.size() + 6);
    struct stat st {};
    ASSERT_EQ(::stat(staging[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(prepared->app, app);
    EXPECT_EQ(prepared->new_app, staging[0] / "new.app");
    EXPECT_EQ(prepared->previous_app, staging[0] / "previous.app");
    EXPECT_EQ(prepared->failed_app, staging[0] / "failed.app");
    EXPECT_EQ(prepared->target_version, "0.1.43");
    EXPECT_EQ(prepared->current_version, "0.1.42");
    EXPECT_EQ(read_file(staging[0] / "verified.dmg"), image);
    EXPECT_TRUE(fs::is_empty(staging[0] / "mount")) << "the image was detached";
    EXPECT_EQ(read_file(prepared->new_app / "Contents/Resources/fake-manager-marker"), "new");
    EXPECT_EQ(testsupport::fake_tool_runs(tools, "hdiutil"),
              (std::vector<std::string>{"[attach][-nobrowse][-readonly][-mountpoint][" + (staging[0] / "mount").string() +
                                            "][" + (staging[0] / "verified.dmg").string() + "]",
                                        "[detach][" + (staging[0] / "mount").string() + "]"}));
    EXPECT_EQ(testsupport::fake_tool_runs(tools, "ditto"),
              std::vector<std::string>{"[" + (staging[0] / "mount" / "Pellory 助手.app").string() + "][" +
                                       (staging[0] / "new.app").string() + "]"});
    EXPECT_EQ(read_file(app / "Contents/Resources/fake-manager-marker"), "old") << "the installed bundle is untouched";
}

TEST_F(MacosUpdatePrepare, RefusalsBeforeTheStagingDirectory) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"hand-off file is a link",
         [&] {
             fs::rename(handoff, root / "downloads" / "real.json");
             fs::create_symlink(root / "downloads" / "real.json", handoff);
         },
         "更新位置包含链接"},
        {"up to date",
         [&] {
             manifest["version"] = "0.1.42";
             write_handoff();
         },
         "当前没有可安装的更新"},
        {"installed bundle is another version",
         [&] { testsupport::make_manager_bundle(app, {.version = "0.1.41"}); },
         "更新应用标识或版本不匹配"},
    };
    for (const auto& c : cases) {
        SetUp();  // a fresh fixture for each case
        c.arrange();
        auto r = run();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message(), c.expected) << c.name;
        EXPECT_TRUE(staging_dirs(root / "Applications").empty()) << c.name;
    }
}

TEST_F(MacosUpdatePrepare, HandOffIsReadUpToOneByteOverTheEnvelopeLimit) {
    const std::string envelope = signer.envelope(manifest);
    // White space after the JSON keeps the envelope valid while it grows.
    write_file(handoff, envelope + std::string(131072 - envelope.size(), ' '));
    auto whole = run();
    ASSERT_TRUE(whole) << whole.error().full();
    write_file(handoff, envelope + std::string(131073 - envelope.size() + 5000, ' '));
    auto too_large = run();
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().full(), "assistant update manifest response is too large");
    EXPECT_EQ(staging_dirs(root / "Applications").size(), 1u) << "only the first run staged";
}

TEST_F(MacosUpdatePrepare, DetachesWhateverTheCopyOutGave) {
    struct Case {
        const char* name;
        testsupport::FakeUpdateTools fake;
        std::function<void()> arrange;
        std::string expected;
    };
    testsupport::FakeUpdateTools failing_ditto;
    failing_ditto.ditto_exit = 1;
    const std::vector<Case> cases = {
        {"ditto fails", failing_ditto, [] {}, "暂存更新应用失败"},
        {"image without the application",
         {},
         [&] {
             fs::rename(new_app, new_app.parent_path() / "Other.app");
             fs::create_directories(new_app);
             image = testsupport::make_update_image(new_app, installer);
             manifest = testsupport::sample_manifest(unix_now() + 3600, image);
             write_handoff();
         },
         "<reader>"},
    };
    for (const auto& c : cases) {
        SetUp();
        fs::remove_all(tools);
        testsupport::write_fake_update_tools(tools, c.fake);
        c.arrange();
        auto r = run();
        ASSERT_FALSE(r) << c.name;
        if (c.expected == "<reader>") {
            EXPECT_EQ(r.error().full(), "No such file or directory (os error 2)") << "the reader's own error";
        } else {
            EXPECT_EQ(r.error().message(), c.expected) << c.name;
        }
        const auto staging = staging_dirs(root / "Applications");
        ASSERT_EQ(staging.size(), 1u) << c.name;
        const auto runs = testsupport::fake_tool_runs(tools, "hdiutil");
        ASSERT_EQ(runs.size(), 2u) << c.name;
        EXPECT_EQ(runs[1], "[detach][" + (staging[0] / "mount").string() + "]") << c.name;
        EXPECT_TRUE(fs::is_empty(staging[0] / "mount")) << c.name;
    }
    EXPECT_TRUE(fs::exists(staging_dirs(root / "Applications")[0] / "verified.dmg"));
}

TEST_F(MacosUpdatePrepare, WithoutTheMacToolsTheArchiveIsUnpackedAndCopiedHere) {
    if (fs::exists("/usr/bin/hdiutil")) GTEST_SKIP() << "this machine has hdiutil";
    testsupport::TempHome home;
    fs::remove_all(tools);
    fs::create_directories(tools);
    auto prepared = run();
    ASSERT_TRUE(prepared) << prepared.error().full();
    const auto diff = platform::process::run("/usr/bin/diff", {"-r", prepared->new_app.string(), new_app.string()});
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->exit_code, 0) << "the staged bundle is the image's, byte for byte: " << diff->out;
    EXPECT_TRUE(fs::is_empty(prepared->staging_dir / "mount")) << "detaching empties the mount folder";
    EXPECT_EQ(read_file(app / "Contents/Resources/fake-manager-marker"), "old");
}

TEST_F(MacosUpdatePrepare, UnpackedLinksAreResolvedOnDiskAndTheStagedBundleIsWritableByItsOwnerAlone) {
    if (fs::exists("/usr/bin/hdiutil")) GTEST_SKIP() << "this machine has hdiutil";
    const std::string app_dir = "Pellory 助手.app/";
    // The real bundle carries links of its own, as a framework does: "Current" names a
    // version, the framework's file goes through it, and one link reaches another's target.
    const auto add_own_links = [&] {
        const fs::path framework = new_app / "Contents/Frameworks/Core.framework";
        fs::create_directories(framework / "Versions/A");
        write_file(framework / "Versions/A/Core", "library");
        fs::create_directory_symlink("A", framework / "Versions/Current");
        fs::create_symlink("Versions/Current/Core", framework / "Core");
        fs::create_symlink("../MacOS/PelloryAssistantManager", new_app / "Contents/Resources/manager-link");
        fs::create_symlink("../Frameworks/Core.framework/Core", new_app / "Contents/Resources/core-link");
    };
    // The archive: the bundle as it is on disk, then the case's own entries.
    const auto image_with = [&](const std::vector<testsupport::TarEntry>& extra) {
        std::vector<testsupport::TarEntry> entries = {{.name = app_dir, .type = '5', .mode = 0755}};
        std::vector<fs::path> paths;
        for (const auto& e : fs::recursive_directory_iterator(new_app)) paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        for (const auto& p : paths) {
            const std::string name = app_dir + p.lexically_relative(new_app).string();
            const auto mode = static_cast<unsigned>(fs::symlink_status(p).permissions());
            if (fs::is_symlink(p)) {
                entries.push_back({.name = name, .type = '2', .link = fs::read_symlink(p).string(), .mode = 0777});
            } else if (fs::is_directory(p)) {
                entries.push_back({.name = name + "/", .type = '5', .mode = mode});
            } else {
                entries.push_back({.name = name, .content = read_file(p), .mode = mode});
            }
        }
        entries.insert(entries.end(), extra.begin(), extra.end());
        return testsupport::gzip(testsupport::tar_archive(entries));
    };
    const auto folder = [&](const std::string& name, unsigned mode = 0755) {
        return testsupport::TarEntry{.name = app_dir + name, .type = '5', .mode = mode};
    };
    const auto link = [&](const std::string& name, const std::string& target) {
        return testsupport::TarEntry{.name = app_dir + name, .type = '2', .link = target, .mode = 0777};
    };
    // `count` links "Contents/Resources/chain-1" ... each naming the next, the last `end`.
    const auto chain = [&](int count, const std::string& end) {
        std::vector<testsupport::TarEntry> out;
        for (int i = 1; i <= count; ++i)
            out.push_back(link("Contents/Resources/chain-" + std::to_string(i),
                               i == count ? end : "chain-" + std::to_string(i + 1)));
        return out;
    };
    const std::string leaves = "无法挂载更新包: link leaving \"Pellory 助手.app\": " + app_dir;
    const std::string unresolved = "无法挂载更新包: link not resolving: " + app_dir;
    struct Case {
        const char* name;
        std::vector<testsupport::TarEntry> extra;
        std::string refused;  // how the whole error begins; empty: the bundle stages
    };
    const std::vector<Case> cases = {
        {"the real bundle with its own links", {}, ""},
        {"a chain of 40 links, the kernel's limit, ending inside", chain(40, "../Info.plist"), ""},
        {"a chain of 41 links", chain(41, "../Info.plist"), unresolved + "Contents/Resources/chain-1"},
        {"a loop", {link("Contents/Resources/loop", "./loop")}, unresolved + "Contents/Resources/loop"},
        // Every link of the chain leads out: the first one met is named.
        {"a chain whose last link climbs out", chain(3, "../../.."), leaves + "Contents/Resources/chain-"},
        // "u" is really Contents/A, so by names "u/.." cancels out, on disk it climbs from
        // Contents/A: the target is missing, and would lie outside the bundle once copied out.
        {"a dangling escape through a link",
         {folder("Contents/A/"), folder("Contents/A/B/"), folder("Contents/A/B/C/"), folder("Contents/A/B/C/D/"),
          link("Contents/A/B/C/D/u", "../../.."), link("Contents/A/B/C/D/esc", "u/../../../../../../secret.txt")},
         leaves + "Contents/A/B/C/D/esc"},
        {"out of the bundle and back into it", {link("Contents/Resources/back", "../../../Pellory 助手.app/Contents/Info.plist")},
         leaves + "Contents/Resources/back"},
        {"a dangling link inside", {link("Contents/Resources/gone", "missing")}, unresolved + "Contents/Resources/gone"},
        {"a link through a file", {link("Contents/Resources/through", "../Info.plist/x")},
         unresolved + "Contents/Resources/through"},
        {"a link to a folder that is a file", {link("Contents/Resources/slashed", "../Info.plist/")},
         unresolved + "Contents/Resources/slashed"},
        // A name ending in "/" lies in the folder above it: counted one level deeper, this
        // target would seem to stay inside.
        {"a trailing-slash link name", {link("Contents/Resources/up/", "../../../Other")},
         leaves + "Contents/Resources/up/"},
        {"world-writable and set-id entries",
         {{.name = app_dir + "Contents/Resources/tool", .content = "#!/bin/sh\n", .mode = 04777},
          folder("Contents/Open/", 01777),
          {.name = app_dir + "Contents/Open/notes", .content = "n", .mode = 02666}},
         ""},
    };
    for (const bool mac_tools : {false, true}) {
        for (const auto& c : cases) {
            if (mac_tools && !c.refused.empty()) continue;  // the links are this platform's unpacking's to check
            SCOPED_TRACE(std::string(c.name) + (mac_tools ? ", through hdiutil and ditto" : ""));
            SetUp();
            add_own_links();
            fs::remove_all(tools);
            fs::create_directories(tools);
            if (mac_tools) testsupport::write_fake_update_tools(tools, {});
            image = image_with(c.extra);
            write_file(installer, image);
            manifest = testsupport::sample_manifest(unix_now() + 3600, image);
            write_handoff();
            auto r = run();
            const auto staging = staging_dirs(root / "Applications");
            ASSERT_EQ(staging.size(), 1u);
            EXPECT_TRUE(fs::is_empty(staging[0] / "mount")) << "nothing stays unpacked";
            if (!c.refused.empty()) {
                EXPECT_FALSE(r) << "refused";
                if (r) continue;
                EXPECT_TRUE(r.error().full().starts_with(c.refused)) << "refused for its own reason: " << r.error().full();
                EXPECT_FALSE(fs::exists(staging[0] / "new.app"));
                continue;
            }
            EXPECT_TRUE(r) << r.error().full();
            if (!r) continue;
            for (const auto& e : fs::recursive_directory_iterator(r->new_app)) {
                const fs::path rel = e.path().lexically_relative(r->new_app);
                if (fs::is_symlink(e.path())) {
                    EXPECT_TRUE(fs::exists(e.path())) << rel << ": each link resolves in the staged bundle";
                    continue;
                }
                const auto mode = static_cast<unsigned>(fs::symlink_status(e.path()).permissions());
                EXPECT_EQ(mode & 07022u, 0u) << rel << ": no set-id, sticky, group or other write bit stays";
            }
            EXPECT_EQ(fs::read_symlink(r->new_app / "Contents/Frameworks/Core.framework/Core"), "Versions/Current/Core");
            EXPECT_EQ(read_file(r->new_app / "Contents/Resources/core-link"), "library") << "a link through links still leads home";
            if (std::string(c.name) == "world-writable and set-id entries") {
                EXPECT_EQ(fs::status(r->new_app / "Contents/Resources/tool").permissions(), fs::perms(0755));
                EXPECT_EQ(fs::status(r->new_app / "Contents/Open").permissions(), fs::perms(0755));
                EXPECT_EQ(fs::status(r->new_app / "Contents/Open/notes").permissions(), fs::perms(0644));
            }
        }
    }
}

// ---- the swap ------------------------------------------------------------------------------

class MacosUpdateSwap : public ::testing::Test {
public:
    void SetUp() override {
        dir.emplace();
        root = fs::canonical(dir->path());
        update.app = root / "Pellory.app";
        update.staging_dir = root / ".pellory-assistant-update-abc123";
        update.verified_image = update.staging_dir / "verified.dmg";
        update.new_app = update.staging_dir / "new.app";
        update.previous_app = update.staging_dir / "previous.app";
        update.failed_app = update.staging_dir / "failed.app";
        update.target_version = "0.1.43";
        update.current_version = "0.1.42";
        fs::create_directories(update.staging_dir);
        bundle(update.app, "old");
        bundle(update.new_app, "new");
    }
    static void bundle(const fs::path& app, const std::string& marker) {
        fs::create_directories(app);
        write_file(app / "marker", marker);
    }
    // Which bundle sits where: "old", "new" or "-" for nothing, at A, N, P and F.
    std::string layout() const {
        std::string out;
        for (const auto* p : {&update.app, &update.new_app, &update.previous_app, &update.failed_app}) {
            if (!out.empty()) out += ' ';
            out += fs::exists(*p / "marker") ? read_file(*p / "marker") : std::string("-");
        }
        return out;
    }

    std::optional<testsupport::TempDir> dir;
    fs::path root;
    update_install::PreparedUpdate update;
};

TEST_F(MacosUpdateSwap, EveryWayBackEndsWithItsMessageAndItsLayout) {
    struct Case {
        const char* name;
        std::function<void(MacosUpdateSwap&)> arrange;
        // Answers of the start operation by the marker it finds at the bundle, and a side effect.
        std::map<std::string, std::string> start_errors;
        std::function<void(MacosUpdateSwap&)> during_new_start = {};
        std::string expected;
        std::string layout;  // A N P F
        std::vector<std::string> starts;
    };
    const std::vector<Case> cases = {
        {"success", {}, {}, {}, "<ok>", "new - old -", {"new 0.1.43"}},
        {"new fails to start, old restarted",
         {},
         {{"new", "assistant exited during startup"}},
         {},
         "新版启动失败，已恢复旧版助手: assistant exited during startup",
         "old - - new",
         {"new 0.1.43", "old 0.1.42"}},
        {"new and old fail to start",
         {},
         {{"new", "assistant exited during startup"}, {"old", "old broken"}},
         {},
         "旧版助手已恢复，但重新打开失败: old broken",
         "old - - new",
         {"new 0.1.43", "old 0.1.42"}},
        {"previous.app taken",
         [](MacosUpdateSwap& t) { bundle(t.update.previous_app, "stale"); },
         {},
         {},
         "更新恢复位置已被使用",
         "old new stale -",
         {}},
        {"failed.app is a link, even a dangling one",
         [](MacosUpdateSwap& t) { fs::create_symlink(t.root / "nowhere", t.update.failed_app); },
         {},
         {},
         "更新位置包含链接",
         "old new - -",
         {}},
        {"new bundle missing: old put back and restarted",
         [](MacosUpdateSwap& t) { fs::remove_all(t.update.new_app); },
         {},
         {},
         "替换应用失败，已恢复旧版助手: No such file or directory (os error 2)",
         "old - - -",
         {"old 0.1.42"}},
        {"installed bundle missing",
         [](MacosUpdateSwap& t) { fs::remove_all(t.update.app); },
         {},
         {},
         "保留旧版助手失败: No such file or directory (os error 2)",
         "- new - -",
         {}},
        {"failed new bundle cannot be parked",
         {},
         {{"new", "assistant exited during startup"}},
         [](MacosUpdateSwap& t) { bundle(t.update.failed_app, "blocker"); },  // a full folder: rename fails
         "保留未启动的新版失败，请联系支持: Directory not empty (os error 39)",
         "new - old blocker",
         {"new 0.1.43"}},
        {"old bundle cannot be put back",
         {},
         {{"new", "assistant exited during startup"}},
         [](MacosUpdateSwap& t) { fs::rename(t.update.previous_app, t.root / "moved-away"); },
         "恢复旧版助手失败，请联系支持: No such file or directory (os error 2)",
         "- - - new",
         {"new 0.1.43"}},
    };
    for (const auto& c : cases) {
        SetUp();  // a fresh folder for each case
        if (c.arrange) c.arrange(*this);
        std::vector<std::string> starts;
        auto r = update_install::replace_with_rollback(
            update, [&](const fs::path& app, std::string_view version) -> tessalo::Result<void> {
                EXPECT_EQ(app, update.app) << "only the installed path is ever started";
                const std::string marker = read_file(app / "marker");
                starts.push_back(marker + " " + std::string(version));
                if (marker == "new" && c.during_new_start) c.during_new_start(*this);
                if (auto e = c.start_errors.find(marker); e != c.start_errors.end()) return tessalo::fail(e->second);
                return {};
            });
        EXPECT_EQ(outcome(r), c.expected) << c.name;
        EXPECT_EQ(layout(), c.layout) << c.name;
        EXPECT_EQ(starts, c.starts) << c.name;
    }
}

}  // namespace
