// SSH targets, hosts, ports and the "ssh://" URL handed to Zed.

#include <gtest/gtest.h>

#include "tessalo/data/zed_remote/zed_remote_registry.hpp"
#include "tessalo/data/zed_remote/zed_remote_target.hpp"

namespace {

using zed_remote::SshTarget;

std::string port_text(const std::optional<std::uint16_t>& port) { return port ? std::to_string(*port) : "none"; }

/// "user|host|port" or the error's text.
std::string split_text(std::string_view authority) {
    auto r = zed_remote::split_ssh_authority(authority);
    if (!r) return r.error().message();
    return r->user + "|" + r->host + "|" + port_text(r->port);
}

/// "user|host|port" of the payload's target, or the error's text.
std::string payload_text(const json::Value& payload) {
    auto r = zed_remote::target_from_payload(payload);
    if (!r) return r.error().message();
    return r->user + "|" + r->host + "|" + port_text(r->port);
}

std::string url_text(const SshTarget& target, std::string_view path) {
    auto r = zed_remote::build_zed_remote_url(target, path);
    return r ? *r : r.error().message();
}

}  // namespace

TEST(ZedRemoteTarget, UrlTable) {
    const struct {
        SshTarget target;
        std::string path;
        std::string url;
    } cases[] = {
        {{"dev", "[::1]", 2222}, "/srv/my app", "ssh://dev@[::1]:2222/srv/my%20app"},
        {{"", "localhost", std::nullopt}, "/srv/app", "ssh://localhost/srv/app"},
        {{"  ", "build-box", 22}, "/srv/app", "ssh://build-box:22/srv/app"},
        {{"a@b", "[::1]", std::nullopt}, "/x", "ssh://a%40b@[::1]/x"},
        {{"us:er", "h", std::nullopt}, "/x", "ssh://us%3Aer@h/x"},
        {{"é", "h", std::nullopt}, "/é", "ssh://%C3%A9@h/%C3%A9"},
        {{"", "::1", std::nullopt}, "/x", "ssh://::1/x"},
        {{"", "h", std::nullopt}, "/home/dev/my project/", "ssh://h/home/dev/my%20project/"},
        {{"", "h", std::nullopt}, "//x", "ssh://h//x"},
        {{"", "h", std::nullopt}, "/a/../b/./c?d#e\n", "ssh://h/a/../b/./c%3Fd%23e%0A"},
        // Errors, in the order the checks run: host, port, path.
        {{"", "h", std::nullopt}, "~/x", "Remote path must be absolute"},
        {{"", "h", std::nullopt}, "", "Remote path is required"},
        {{"", "h", 0}, "", "Invalid SSH port"},
        {{"", "bad]", 0}, "", "Invalid SSH host"},
        {{"", " ", std::nullopt}, "/x", "Cannot determine remote SSH host for this file"},
        {{"", "-oProxyCommand=touch /tmp/x", std::nullopt}, "/x", "Invalid SSH host"},
        {{"", "-oProxyCommand=x", std::nullopt}, "/x", "Invalid SSH host"},
        {{"-oProxyCommand=x", "h", std::nullopt}, "/x", "Invalid SSH user"},
        {{"  -l", "h", std::nullopt}, "/x", "Invalid SSH user"},
        {{"dev-ops", "h", std::nullopt}, "/x", "ssh://dev-ops@h/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(url_text(c.target, c.path), c.url) << c.target.host << " " << c.path;
}

TEST(ZedRemoteTarget, AuthorityTable) {
    const struct {
        std::string text;
        std::string split;
    } cases[] = {
        {"dev@[::1]:2222", "dev|[::1]|2222"},
        {"[::1]", "|[::1]|none"},
        {"[::1]:", "|[::1]|none"},
        {"[::1]:0", "Invalid SSH port"},
        {"[::1]:65536", "Invalid SSH port"},
        {"[::1]x", "|[::1]|none"},
        {"[::1", "|[::1|none"},
        {"a@b@[::1]", "a@b|[::1]|none"},
        {"localhost:22", "|localhost|22"},
        {"localhost:0022", "|localhost|22"},
        {"localhost:0", "Invalid SSH port"},
        {"localhost:ssh", "|localhost:ssh|none"},
        {"localhost:", "|localhost:|none"},
        {"::1", "|::1|none"},
        {"fe80::1:22", "|fe80::1:22|none"},
        {" dev @ host ", "dev|host|none"},
        {"dev@", "dev||none"},
        {"", "||none"},
    };
    for (const auto& c : cases) EXPECT_EQ(split_text(c.text), c.split) << c.text;
}

TEST(ZedRemoteTarget, HostTable) {
    const struct {
        std::string host;
        std::string result;
    } cases[] = {
        {"  build-box ", "build-box"},
        {"Build-Box.EXAMPLE", "Build-Box.EXAMPLE"},
        {"::1", "::1"},
        {"[::1]", "[::1]"},
        {"[2001:db8::ffff:192.0.2.1]", "[2001:db8::ffff:192.0.2.1]"},
        {"localhost:ssh", "localhost:ssh"},
        {"", "Cannot determine remote SSH host for this file"},
        {"[fe80::1%en0]", "Invalid SSH host"},
        {"[]", "Invalid SSH host"},
        {"[1.2.3.4]", "Invalid SSH host"},
        {"bad]", "Invalid SSH host"},
        {"a[b", "Invalid SSH host"},
        {"a b", "Invalid SSH host"},
        {"a\u3000b", "Invalid SSH host"},
        {"a\u0085b", "Invalid SSH host"},
        {"host/x", "Invalid SSH host"},
        {"host#x", "Invalid SSH host"},
        {"host?x", "Invalid SSH host"},
        {"user@host", "Invalid SSH host"},
        {"-oProxyCommand=x", "Invalid SSH host"},
        {" -p22", "Invalid SSH host"},
        {"a-b", "a-b"},
    };
    for (const auto& c : cases) {
        auto r = zed_remote::validate_ssh_host(c.host);
        EXPECT_EQ(r ? *r : r.error().message(), c.result) << c.host;
    }
}

TEST(ZedRemoteTarget, PortValues) {
    const struct {
        json::Value value;
        std::string port;
    } cases[] = {
        {22, "22"}, {" 22 ", "22"}, {"", "none"}, {"  ", "none"}, {nullptr, "none"}, {65535, "65535"},
        {0, "Invalid SSH port"}, {65536, "Invalid SSH port"}, {-1, "Invalid SSH port"}, {22.5, "Invalid SSH port"},
        {22.0, "Invalid SSH port"}, {true, "Invalid SSH port"}, {json::Value::array(), "Invalid SSH port"},
        {"+22", "Invalid SSH port"}, {"2 2", "Invalid SSH port"}, {"٢٢", "Invalid SSH port"},
    };
    for (const auto& c : cases) {
        auto r = zed_remote::parse_port_value(c.value);
        EXPECT_EQ(r ? port_text(*r) : r.error().message(), c.port) << c.value.dump();
    }
    auto untrimmed = zed_remote::parse_port_str(" 22");
    ASSERT_FALSE(untrimmed) << "port text is not trimmed here";
}

TEST(ZedRemoteTarget, PayloadTargets) {
    const struct {
        json::Value payload;
        std::string target;
    } cases[] = {
        {{{"ssh", {{"host", "localhost"}}}}, "|localhost|none"},
        {{{"ssh", {{"host", "dev@[::1]:2200"}, {"user", "ops"}, {"port", "22"}}}}, "ops|[::1]|22"},
        {{{"ssh", {{"host", "dev@[::1]:2200"}, {"port", nullptr}}}}, "dev|[::1]|2200"},
        {{{"ssh", {{"host", "dev@[::1]:2200"}, {"port", "  "}}}}, "dev|[::1]|2200"},
        {{{"ssh", {{"host", ""}, {"hostname", " box "}, {"username", "u"}}}}, "u|box|none"},
        {{{"ssh", {{"hostName", "box:2222"}}}}, "|box|2222"},
        {{{"ssh", {{"host", 12}}}}, "|12|none"},
        {{{"ssh", {{"host", "h"}, {"port", 0}}}}, "Invalid SSH port"},
        {{{"ssh", {{"host", "h"}, {"port", true}}}}, "Invalid SSH port"},
        {{{"ssh", {{"host", "h"}, {"port", -1}}}}, "Invalid SSH port"},
        {{{"ssh", {{"host", "h"}, {"port", 22.5}}}}, "Invalid SSH port"},
        {{{"ssh", {{"host", "bad]"}, {"port", 0}}}}, "Invalid SSH host"},
        {{{"ssh", {{"host", "bad]:0"}}}}, "Invalid SSH port"},
        {{{"ssh", "localhost"}}, "Cannot determine remote SSH host for this file"},
        {{{"ssh", {{"host", "dev@"}}}}, "Cannot determine remote SSH host for this file"},
        {json::Value("text"), "Cannot determine remote SSH host for this file"},
    };
    for (const auto& c : cases) EXPECT_EQ(payload_text(c.payload), c.target) << c.payload.dump();
}

TEST(ZedRemoteTarget, ManagedConnections) {
    const json::Value state = json::Value::parse(R"({
      "codex-managed-remote-connections": [
        "not an object",
        {"hostId": " h-alias ", "sshHost": "", "sshAlias": "localhost"},
        {"hostId": "h-at", "sshHost": "dev@"},
        {"hostId": "h-full", "sshHost": "dev@[::1]:2200", "sshUser": "ops", "sshPort": 22},
        {"hostId": "h-bad", "sshHost": "bad]", "sshPort": 0},
        {"hostId": "h-dup", "hostname": "first"},
        {"hostId": "h-dup", "hostname": "second"}
      ]})");
    const struct {
        std::string host_id;
        std::string target;
    } cases[] = {
        {"h-alias", "|localhost|none"},
        {"h-at", "Cannot determine remote SSH host for this file"},
        {"h-full", "ops|[::1]|22"},
        {"h-bad", "Invalid SSH port"},
        {"h-dup", "|first|none"},
        {" h-alias ", "Cannot resolve remote SSH host for this file"},
        {"nope", "Cannot resolve remote SSH host for this file"},
        {"", "Remote host id is required"},
    };
    for (const auto& c : cases) {
        auto r = zed_remote::resolve_ssh_target_from_global_state(state, c.host_id);
        EXPECT_EQ(r ? r->user + "|" + r->host + "|" + port_text(r->port) : r.error().message(), c.target) << c.host_id;
    }
}

TEST(ZedRemoteTarget, StringValue) {
    const json::Value object = {{"s", "  x  "}, {"n", 22}, {"neg", -3}, {"f", 1.5}, {"b", true}, {"z", nullptr},
                                {"a", json::Value::array({1})}, {"o", json::Value::object()}};
    EXPECT_EQ(zed_remote::string_value(object, "s"), "x");
    EXPECT_EQ(zed_remote::string_value(object, "n"), "22");
    EXPECT_EQ(zed_remote::string_value(object, "neg"), "-3");
    EXPECT_EQ(zed_remote::string_value(object, "f"), "1.5");
    for (auto key : {"b", "z", "a", "o", "missing"}) EXPECT_EQ(zed_remote::string_value(object, key), "") << key;
    EXPECT_EQ(zed_remote::string_value(json::Value::array(), "s"), "") << "a value that is not an object has no keys";
}

TEST(ZedRemoteTarget, WorkedProjectIds) {
    using zed_remote::registry::project_id;
    EXPECT_EQ(project_id({"dev", "build-box", std::nullopt}, "/srv/app"), "zed-remote-project:8db7e0c7690e661a");
    EXPECT_EQ(project_id({"dev", "build-box", 2222}, "/srv/app"), "zed-remote-project:40a66b7743114392");
    EXPECT_EQ(project_id({"", "build-box", std::nullopt}, "/srv/app"), "zed-remote-project:afd3e3f8fa130167");
    EXPECT_EQ(project_id({" dev ", "\tbuild-box ", std::nullopt}, "  /srv/app\n"), "zed-remote-project:8db7e0c7690e661a")
        << "white space around user, host and path does not change the identity";
}

TEST(ZedRemoteTarget, TargetJsonRoundTrip) {
    const SshTarget t{"dev", "[::1]", 2222};
    EXPECT_EQ(json::write_compact(zed_remote::target_to_json(t)), R"({"user":"dev","host":"[::1]","port":2222})");
    auto back = zed_remote::read_ssh_target(json::Value::parse(R"(["dev","h",null])"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->host, "h");
    EXPECT_FALSE(back->port);
    EXPECT_FALSE(zed_remote::read_ssh_target(json::Value::parse(R"({"user":"dev"})"))) << "host is required";
    EXPECT_FALSE(zed_remote::read_ssh_target(json::Value::parse(R"({"user":"a","host":"h","port":65536})")));
}
