// The device token of the silent upload, read from the keychain item through the system
// tool (`security` on macOS; the Secret Service's `secret-tool` where no `security` exists).

#include "tessalo/core/diagnostic_upload/diagnostic_upload.hpp"
#include "tessalo/platform/env.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace diagnostic_credentials {

using tessalo::Error;
using tessalo::fail;
using tessalo::Result;

Result<std::string> decode_token(std::string_view bytes) {
    bool utf16 = bytes.size() % 2 == 0 && !bytes.empty();
    for (std::size_t i = 1; utf16 && i < bytes.size(); i += 2)
        if (bytes[i] != '\0') utf16 = false;
    if (!utf16) {
        if (!utf8::is_valid(bytes)) return fail("decode diagnostic upload credential");
        return std::string(bytes);
    }
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= bytes.size()) return fail("decode diagnostic upload credential");
            char32_t low = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            if (low < 0xDC00 || low > 0xDFFF) return fail("decode diagnostic upload credential");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return fail("decode diagnostic upload credential");
        }
        utf8::append(out, unit);
    }
    return out;
}

Result<std::string> load_upload_token() {
    const auto tools = platform::Tools::current();
    std::filesystem::path program;
    std::vector<std::string> args;
    platform::process::Options options;
    if (auto security = tools.find(platform::Tool::security)) {
        program = *security;
        args = {"find-generic-password", "-s", std::string(SERVICE_NAME), "-w"};
    } else if (auto secret_tool = tools.find(platform::Tool::secret_tool)) {
        program = *secret_tool;
        args = {"lookup", "service", std::string(SERVICE_NAME)};
        if (!platform::env::contains("DBUS_SESSION_BUS_ADDRESS")) {
            // Without a session bus the tool would start one of its own through X11;
            // a missing keyring is a missing credential instead.
            std::vector<std::string> environment;
            for (const auto& [name, value] : platform::env::all())
                if (name != "DISPLAY" && name != "WAYLAND_DISPLAY") environment.push_back(name + "=" + value);
            options.environment = std::move(environment);
        }
    } else {
        return std::unexpected(Error("no keychain tool found (security, secret-tool)")
                                   .context("read diagnostic upload credential"));
    }
    options.deadline = tools.timings().tool_deadline;
    options.output_cap = 1025;
    auto run = platform::process::run(program, args, options);
    if (!run) return std::unexpected(std::move(run.error()).context("read diagnostic upload credential"));
    if (!run->success()) return fail("diagnostic upload credential is unavailable");
    if (run->out.empty() || run->out.size() > 1024 || run->out_truncated)
        return fail("invalid diagnostic upload credential length");
    auto text = TESSALO_TRY(decode_token(run->out));
    std::string_view t = text;
    while (!t.empty() && t.front() == '\0') t.remove_prefix(1);
    while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
    t = utf8::trim(t);
    if (t.size() < 32 || t.size() > 512) return fail("invalid diagnostic upload token length");
    return std::string(t);
}

}  // namespace diagnostic_credentials
