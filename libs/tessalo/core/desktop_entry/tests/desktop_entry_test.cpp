#include "tessalo/core/desktop_entry/desktop_entry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "support/temp_home.hpp"

namespace {

using testsupport::TempHome;

desktop_entry::Entry sample() {
    desktop_entry::Entry entry;
    entry.name = "Pellory 助手管理控制台";
    entry.exec = {"/home/u/.local/share/pellory assistant/bin/PelloryAssistantManager", "--flag=$HOME", "100%", "a\"b\\c"};
    entry.icon = "/home/u/icon.png";
    entry.startup_wm_class = "com.quenby.pelloryassistant.manager";
    entry.categories = {"Development"};
    return entry;
}

TEST(DesktopEntry, RenderQuotesArgumentsAndEscapesValues) {
    auto text = desktop_entry::render(sample());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(text->find("Name=Pellory 助手管理控制台\n"), std::string::npos);
    // Quoted because of the space; `$`, `"` and `\` escaped inside the quotes, then every `\`
    // doubled by the string-value escape; `%` doubled so it is no field code.
    EXPECT_NE(text->find("Exec=\"/home/u/.local/share/pellory assistant/bin/PelloryAssistantManager\" "
                         "\"--flag=\\\\$HOME\" 100%% \"a\\\\\"b\\\\\\\\c\"\n"),
              std::string::npos)
        << *text;
    EXPECT_NE(text->find("NoDisplay=false\nStartupWMClass=com.quenby.pelloryassistant.manager\n"), std::string::npos);
    EXPECT_EQ(desktop_entry::value_of(*text, "Name"), "Pellory 助手管理控制台");
    EXPECT_EQ(desktop_entry::value_of(*text, "Categories"), "Development;");
}

TEST(DesktopEntry, RefusesWhatWouldBreakTheFile) {
    struct Case {
        const char* why;
        void (*change)(desktop_entry::Entry&);
    };
    const Case cases[] = {
        {"empty name", [](desktop_entry::Entry& e) { e.name.clear(); }},
        {"no command", [](desktop_entry::Entry& e) { e.exec.clear(); }},
        {"line break in the name would add a key", [](desktop_entry::Entry& e) { e.name = "a\nExec=evil"; }},
        {"line break in an argument", [](desktop_entry::Entry& e) { e.exec.push_back("x\ny"); }},
        {"control character in the icon", [](desktop_entry::Entry& e) { e.icon = std::string("a\x01", 2); }},
    };
    for (const auto& c : cases) {
        auto entry = sample();
        c.change(entry);
        EXPECT_FALSE(desktop_entry::render(entry)) << c.why;
    }
}

TEST(DesktopEntry, WriteIsWorldReadableWhateverTheUmaskAndPassesTheValidator) {
    TempHome home;
    const auto file = desktop_entry::applications_dir() / "com.quenby.pelloryassistant.manager.desktop";
    EXPECT_EQ(file, home.home() / ".local/share/applications/com.quenby.pelloryassistant.manager.desktop");
    const mode_t old = ::umask(077);
    auto written = desktop_entry::write(file, sample());
    ::umask(old);
    ASSERT_TRUE(written) << written.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the desktop reads entries as another process";

    if (::access("/usr/bin/desktop-file-validate", X_OK) != 0) GTEST_SKIP() << "desktop-file-validate is not installed";
    auto run = platform::process::run("/usr/bin/desktop-file-validate", {file.string()});
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->exit_code, 0) << run->out << run->err;
    EXPECT_EQ(run->out + run->err, "") << "no warning either";
}

TEST(DesktopEntry, DataHomeFollowsAnAbsoluteXdgDataHomeOnly) {
    TempHome home;
    platform::env::set("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(desktop_entry::applications_dir(), "/srv/data/applications");
    platform::env::set("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(desktop_entry::applications_dir(), home.home() / ".local/share/applications")
        << "a relative XDG_DATA_HOME is invalid and ignored";
    platform::env::remove("XDG_DATA_HOME");
}

}  // namespace
