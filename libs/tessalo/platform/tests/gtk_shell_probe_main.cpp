// Test helper: the GTK shell with a tiny page that exercises the bridge end to end (a call and
// its JSON answer, an event to a listener, a rejection, then an exit requested from inside a
// bridge call). Prints one line per step; exits with the shell's exit code (0 when all went
// well). Run under xvfb-run by gtk_shell_integration_test.

#include <brotli/encode.h>

#include <cstdio>
#include <map>
#include <string>

#include "tessalo/platform/shell.hpp"

namespace {

const char* k_index = R"(<!doctype html><html><head><meta charset="utf-8"><title>probe</title>
<script src="/t.js"></script></head><body><p id="s">probe</p></body></html>)";

const char* k_script = R"JS(
const b = window.__TESSALO__;
const log = (line) => b.invoke("log", { line });
b.listen("tick", (e) => {
  log("event " + JSON.stringify(e.payload));
  b.invoke("missing", {}).catch((text) => {
    log("rejected " + text);
    b.invoke("quit", {});
  });
}).then(() => b.invoke("ping", { n: 41 })).then((answer) => log("answer " + JSON.stringify(answer)));
)JS";

std::string compress(const std::string& text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

}  // namespace

int main() {
    static const std::string index_br = compress(k_index);
    static const std::string script_br = compress(k_script);
    static const std::map<std::string, platform::Asset, std::less<>> assets{
        {"/index.html", platform::Asset{"/index.html", "text/html", index_br, std::string(k_index).size()}},
        {"/t.js", platform::Asset{"/t.js", "text/javascript", script_br, std::string(k_script).size()}},
    };

    platform::ShellConfig config;
    config.content_security_policy = "default-src 'self'; script-src 'self'";
    config.assets = [](std::string_view path) -> const platform::Asset* {
        auto it = assets.find(path);
        return it == assets.end() ? nullptr : &it->second;
    };
    auto shell = platform::make_gtk_shell(config);
    if (!shell) {
        std::printf("no shell: %s\n", shell.error().message().c_str());
        return 3;
    }
    platform::Shell& s = **shell;
    s.set_invoke_handler([&s](const platform::Invoke& call, platform::Reply reply) {
        if (call.command == "log") {
            std::printf("page: %s\n", call.args_json.c_str());
            std::fflush(stdout);
            reply.ok("null");
        } else if (call.command == "ping") {
            std::printf("ping %s from %s\n", call.args_json.c_str(), call.window.c_str());
            std::fflush(stdout);
            reply.ok(R"({"pong":true,"text":"中文 \"q\""})");
            s.emit("tick", R"({"n":42})");
        } else if (call.command == "quit") {
            s.exit(0);
            reply.ok("null");
        } else {
            reply.err("Command " + call.command + " not found");
        }
    });
    auto code = s.run(
        [](platform::Shell& sh) {
            return sh.create_window({"main", "/index.html", "probe", {400, 300}, {400, 300}, {400, 300}});
        },
        {});
    if (!code) {
        std::printf("run failed: %s\n", code.error().message().c_str());
        return 4;
    }
    std::printf("exit %d\n", *code);
    return *code;
}
