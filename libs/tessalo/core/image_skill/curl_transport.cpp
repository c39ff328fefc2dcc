#include "tessalo/core/image_skill/curl_transport.hpp"

#include <openssl/crypto.h>

#include <cctype>

#include "tessalo/platform/endpoints.hpp"
#include "tessalo/platform/process.hpp"
#include "tessalo/platform/tools.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace image_skill::runtime {

tessalo::Result<std::string> quoted(std::string_view text) {
    if (utf8::has_control_char(text)) return tessalo::fail("HTTP 参数无效");
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out.push_back(c);
    }
    out.push_back('"');
    return out;
}

tessalo::Result<std::string> curl_config(std::string_view url, const std::optional<std::string>& bearer_key,
                                         const std::optional<json::Value>& body) {
    std::string config =
        "silent\n"
        "globoff\n"
        "proto = \"=https\"\n"
        "connect-timeout = 15\n"
        "max-time = 360\n"
        "max-filesize = 33554432\n"
        "max-redirs = 0\n"
        "write-out = \"\\n%{http_code}\"\n";
    config += "url = " + TESSALO_TRY(runtime::quoted(url)) + "\n";
    if (bearer_key) {
        std::string header = "Authorization: Bearer " + *bearer_key;
        auto line = runtime::quoted(header);
        OPENSSL_cleanse(header.data(), header.size());
        if (!line) return std::unexpected(std::move(line.error()));
        config += "header = " + *line + "\n";
        OPENSSL_cleanse(line->data(), line->size());
    }
    if (body) {
        config += "request = \"POST\"\n";
        config += "header = \"Content-Type: application/json\"\n";
        config += "data-binary = " + TESSALO_TRY(runtime::quoted(json::write_compact(*body))) + "\n";
    }
    // Dev builds only: the stand-ins' test CA and their loopback addresses for URLs that
    // must not carry a port. Release builds never set these values.
    const auto endpoints = platform::Endpoints::current();
    if (endpoints.extra_ca_file) config += "cacert = " + TESSALO_TRY(runtime::quoted(endpoints.extra_ca_file->string())) + "\n";
    for (const auto& entry : endpoints.connect_to) config += "connect-to = " + TESSALO_TRY(runtime::quoted(entry)) + "\n";
    return config;
}

tessalo::Result<HttpReply> split_output(std::string output, bool completed) {
    HttpReply reply;
    const std::size_t n = output.size();
    const bool trailer = n >= 4 && output[n - 4] == '\n' && std::isdigit(static_cast<unsigned char>(output[n - 3])) &&
                         std::isdigit(static_cast<unsigned char>(output[n - 2])) &&
                         std::isdigit(static_cast<unsigned char>(output[n - 1]));
    if (trailer) {
        reply.success = completed && output[n - 3] == '2' && n < k_http_max_output;
        output.resize(n - 4);
    }
    if (output.size() > k_http_max_body) return tessalo::fail("HTTP 返回超过资源保护边界");
    reply.body = std::move(output);
    return reply;
}

tessalo::Result<HttpReply> SystemCurl::request(std::string_view url, const std::optional<std::string>& bearer_key,
                                               const std::optional<json::Value>& body) {
    platform::process::Options options;
    options.stdin_data = TESSALO_TRY(curl_config(url, bearer_key, body));
    options.deadline = m_watchdog;
    options.output_cap = k_http_max_output;
    // "-q" first, so curl reads no configuration file of the user's; the request itself
    // comes from standard input. The environment is inherited: curl honours the proxies.
    auto run = platform::process::run(platform::Tools::current().path(platform::Tool::curl), {"-q", "--config", "-"},
                                      options);
    // The configuration holds the key.
    OPENSSL_cleanse(options.stdin_data->data(), options.stdin_data->size());
    if (!run) return std::unexpected(std::move(run.error()));
    const bool completed = run->stdin_complete && run->success() && !run->out_truncated;
    return split_output(std::move(run->out), completed);
}

}  // namespace image_skill::runtime
