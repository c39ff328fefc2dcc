#include "support/fake_codex.hpp"

#include <sys/stat.h>

#include "support/codex_app_fixture.hpp"
#include "support/shared_data.hpp"
#include "support/temp_home.hpp"

namespace testsupport {

std::filesystem::path fake_codex_tool(const std::filesystem::path& app) { return app / "Contents/Resources/codex"; }

static std::filesystem::path run_log(const std::filesystem::path& app) { return app.parent_path() / "codex-runs.log"; }

std::filesystem::path make_fake_codex_app(const std::filesystem::path& dir, const FakeCodexCli& cli) {
    // A valid bundle whose command-line tool is then replaced by the scripted one.
    auto app = make_codex_app(dir / "Codex.app");
    auto tool = fake_codex_tool(app);
    auto data = app.parent_path() / "codex-catalog.json";
    write_file(data, cli.catalog ? *cli.catalog : read_file(test_data_dir() / "codex/models.json"));
    auto quote = [](const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    };
    std::string script = "#!/bin/sh\n";
    script += "echo \"$*\" >> " + quote(run_log(app).string()) + "\n";
    script += "if [ \"$1\" = \"--version\" ]; then printf '%s\\n' " + quote(cli.version_output) + "; exit 0; fi\n";
    script += "if [ \"$1 $2 $3\" = \"debug models --bundled\" ]; then\n";
    if (cli.changes_itself) script += "  echo '# updated' >> \"$0\"\n";
    if (cli.catalog_sleep_seconds > 0) script += "  exec sleep " + std::to_string(cli.catalog_sleep_seconds) + "\n";
    if (cli.catalog_filler_bytes)
        script += "  head -c " + std::to_string(*cli.catalog_filler_bytes) + " /dev/zero | tr '\\000' 'a'\n";
    else
        script += "  cat " + quote(data.string()) + "\n";
    script += "  exit " + std::to_string(cli.catalog_exit) + "\nfi\nexit 2\n";
    write_file(tool, script);
    ::chmod(tool.c_str(), 0755);
    return app;
}

int fake_codex_runs(const std::filesystem::path& app) {
    std::string log = read_file(run_log(app));
    int n = 0;
    for (char c : log) n += c == '\n';
    return n;
}

}  // namespace testsupport
