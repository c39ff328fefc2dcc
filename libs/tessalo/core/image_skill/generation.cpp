#include "tessalo/core/image_skill/generation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tessalo/base/atomic_write.hpp"
#include "tessalo/base/base64.hpp"
#include "tessalo/base/cat.hpp"
#include "tessalo/base/os_error.hpp"
#include "tessalo/core/image_skill/files.hpp"
#include "tessalo/core/image_skill/png_check.hpp"
#include "tessalo/core/url/url.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace image_skill::runtime {
namespace fs = std::filesystem;

namespace {

std::string padded(std::uint64_t index) {
    std::string digits = std::to_string(index);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return digits;
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
    auto value = parse_u64(text);
    if (!value || *value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Where one answer entry's image comes from.
tessalo::Result<std::string> entry_bytes(const json::Value& entry, const Manifest& manifest, Http& http) {
    static constexpr std::string_view data_prefix = "data:image/png;base64,";
    if (!entry.is_object()) return tessalo::fail("返回图片为空");
    if (auto b64 = entry.find("b64_json"); b64 != entry.end() && b64->is_string()) {
        const auto& text = b64->get_ref<const std::string&>();
        if (text.size() > k_answer_limit) return tessalo::fail("图片返回超过资源保护边界");
        return tessalo::base64::decode(text);
    }
    auto url_member = entry.find("url");
    if (url_member == entry.end() || !url_member->is_string()) return tessalo::fail("返回图片为空");
    const auto& text = url_member->get_ref<const std::string&>();
    if (text.size() > data_prefix.size() && text.starts_with(data_prefix)) {
        const std::string_view payload = std::string_view(text).substr(data_prefix.size());
        if (payload.size() > k_answer_limit) return tessalo::fail("图片返回超过资源保护边界");
        return tessalo::base64::decode(payload);
    }
    const url::Url parsed = TESSALO_TRY(url::parse(text));
    const bool host_listed =
        parsed.host && std::find(manifest.download_hosts.begin(), manifest.download_hosts.end(), *parsed.host) !=
                           manifest.download_hosts.end();
    for (const auto& host : manifest.download_hosts) TESSALO_TRY(validate_host(host));
    if (parsed.scheme != "https" || !parsed.username.empty() || parsed.password || (parsed.port && *parsed.port != 443) ||
        parsed.fragment || !host_listed)
        return tessalo::fail("图片下载来源未获批准");
    // The normalised form: the default port and the fragment are gone.
    std::string normalised = tessalo::cat("https://", *parsed.host, parsed.path);
    if (parsed.query) normalised += tessalo::cat('?', *parsed.query);
    const HttpReply reply = TESSALO_TRY(http.request(normalised, std::nullopt, std::nullopt));
    if (!reply.success) return tessalo::fail("图片下载未完成");
    return reply.body;
}

bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// One entry of a stored answer: an image already on disk is only examined (never
// replaced, even when it fails the check); otherwise its bytes are checked and written.
tessalo::Result<SavedImage> save_image(const json::Value& entry, const fs::path& path, const Manifest& manifest,
                                       Http* http) {
    PngSize size;
    if (path_exists(path)) {
        const std::string bytes = TESSALO_TRY(read_limited(path, k_answer_limit));
        size = TESSALO_TRY(png_dimensions(bytes));
    } else {
        if (!http) return tessalo::fail("异常汇报只读取已保存图片");
        const std::string bytes = TESSALO_TRY(entry_bytes(entry, manifest, *http));
        size = TESSALO_TRY(png_dimensions(bytes));
        TESSALO_TRY(write_asset(path, bytes));
    }
    return SavedImage{path, size.width, size.height, manifest.size,
                      dimensions_match(manifest.size, size.width, size.height)};
}

bool is_known_model(std::string_view model) { return model == k_model_flare || model == k_model_sunburst; }

}  // namespace

tessalo::Result<std::string> choose_model(const std::optional<std::string>& model,
                                          const std::optional<std::string>& purpose) {
    if (!model || *model == "auto") {
        if (!purpose || *purpose == "auto" || *purpose == "draft" || *purpose == "speed") return std::string(k_model_flare);
        if (*purpose == "final" || *purpose == "detail") return std::string(k_model_sunburst);
        return tessalo::fail("生图用途无效");
    }
    if (*model == "flare" || *model == k_model_flare) return std::string(k_model_flare);
    if (*model == "sunburst" || *model == k_model_sunburst) return std::string(k_model_sunburst);
    return tessalo::fail("模型不在批准目录");
}

std::string request_dir_name(std::uint64_t index) { return "request-" + padded(index); }
std::string image_file_name(std::uint64_t index) { return "image-" + padded(index) + ".png"; }

std::optional<bool> dimensions_match(const std::optional<std::string>& size, std::uint32_t width, std::uint32_t height) {
    if (!size) return std::nullopt;
    const auto x = size->find('x');
    if (x == std::string::npos) return std::nullopt;
    if (!read_u32(std::string_view(*size).substr(0, x)) || !read_u32(std::string_view(*size).substr(x + 1)))
        return std::nullopt;
    return *size == tessalo::cat(width, 'x', height);
}

tessalo::Result<void> private_dir(const fs::path& path) {
    TESSALO_TRY(ensure_unlinked(path));
    if (::mkdir(path.c_str(), 0700) != 0) return tessalo::fail(tessalo::os_error(errno));
    if (::chmod(path.c_str(), 0700) != 0) return tessalo::fail(tessalo::os_error(errno));
    return {};
}

tessalo::Result<std::unique_ptr<tessalo::FileLock>> lock_directory(const fs::path& folder) {
    const fs::path path = folder / ".image.lock";
    TESSALO_TRY(ensure_unlinked(path));
    tessalo::UniqueFd fd = tessalo::open_lock_file(path);
    if (fd.get() < 0) return tessalo::fail(tessalo::os_error(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return tessalo::fail(tessalo::os_error(errno));
    if (st.st_nlink != 1 || st.st_uid != ::geteuid()) return tessalo::fail("锁文件无效");
    auto lock = tessalo::FileLock::try_take(std::move(fd));
    if (!lock) return tessalo::fail(tessalo::os_error("同一结果正在处理", lock.error()));
    return std::make_unique<tessalo::FileLock>(std::move(*lock));
}

tessalo::Result<fs::path> prepare_output_directory(const std::optional<fs::path>& output_directory) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return tessalo::fail(tessalo::os_error(ec.value()));
    const fs::path folder = output_directory ? *output_directory : cwd / "images";
    TESSALO_TRY(ensure_unlinked(folder));
    // The user's own images beside the project: readable as the project's other files are.
    if (auto made = tessalo::create_dir_all(folder, 0755); !made) return tessalo::fail(tessalo::os_error(errno));
    return folder;
}

tessalo::Result<Summary> recover(const fs::path& folder, const Manifest& manifest, Http* http) {
    if (manifest.schema_version != 1 || manifest.requested_count == 0 || !is_known_model(manifest.model))
        return tessalo::fail("恢复记录无效");
    Summary summary;
    summary.model = manifest.model;
    summary.requested_count = manifest.requested_count;
    summary.recovery_directory = folder;
    bool unreceived = false;
    std::uint64_t position = 0;
    for (const Part& part : manifest.requests) {
        ++position;
        if (part.directory != request_dir_name(position) || part.requested_count == 0)
            return tessalo::fail("恢复路径无效");
        const fs::path request_dir = folder / part.directory;
        TESSALO_TRY(ensure_unlinked(request_dir));
        if (!part.received) {
            // Recorded but never answered: it may have been charged; it is never sent again.
            unreceived = true;
            summary.failed_requests.push_back(part.directory);
            continue;
        }
        bool complete = false;
        auto answer = read_limited(request_dir / "response.json", k_answer_limit);
        if (answer && part.response_hash && digest(*answer) == *part.response_hash) {
            auto parsed = json::parse_strict(*answer);
            const json::Value* data = nullptr;
            if (parsed && parsed->is_object())
                if (auto it = parsed->find("data"); it != parsed->end() && it->is_array()) data = &*it;
            if (data) {
                std::uint64_t saved = 0;
                std::uint64_t index = 0;
                for (const auto& entry : *data) {
                    ++index;
                    auto image = save_image(entry, request_dir / image_file_name(index), manifest, http);
                    if (!image) continue;  // the request is listed as failed below
                    summary.images.push_back(std::move(*image));
                    ++saved;
                }
                complete = data->size() == part.requested_count && saved == data->size();
            }
        }
        if (!complete) summary.failed_requests.push_back(part.directory);
    }
    if (summary.failed_requests.empty() && summary.images.size() == manifest.requested_count) summary.state = "saved";
    else summary.state = unreceived ? "result_unknown" : "incomplete";
    summary.complete = summary.state == "saved";
    return summary;
}

tessalo::Result<Summary> generate(const Options& options, const fs::path& folder, const Connection& connection,
                                  const Capability& capability, Http& http, const ConnectionLoader& loader) {
    const std::string model = TESSALO_TRY(choose_model(options.model, options.purpose));
    if (std::find(capability.models.begin(), capability.models.end(), model) == capability.models.end())
        return tessalo::fail("当前账号不能使用所选模型");
    if (!options.prompt_file) return tessalo::fail("缺少提示词");
    const std::string prompt = TESSALO_TRY(read_limited(*options.prompt_file, k_prompt_limit));
    if (!utf8::is_valid(prompt)) return tessalo::fail("stream did not contain valid UTF-8");
    if (utf8::is_blank(prompt)) return tessalo::fail("提示词为空");
    const std::uint64_t count = options.count.value_or(1);
    const std::uint64_t batch_size = options.batch_size.value_or(1);

    Manifest manifest;
    manifest.schema_version = 1;
    manifest.model = model;
    manifest.requested_count = count;
    manifest.size = options.size;
    manifest.account_fingerprint = digest(connection.account_id);
    manifest.installation_id = connection.installation_id;
    manifest.download_hosts = capability.download_hosts;
    const fs::path record = folder / "result.json";
    TESSALO_TRY(write_asset(folder / "prompt.txt", prompt));
    TESSALO_TRY(write_json(record, manifest));

    std::uint64_t remaining = count;
    while (remaining > 0) {
        // A sign-out, another account or a new key ends the run quietly before the next
        // paid request; the final scan reports what was saved.
        auto now = loader();
        if (!now || *now != connection) break;

        const std::uint64_t batch = std::min(batch_size, remaining);
        const std::string name = request_dir_name(manifest.requests.size() + 1);
        const fs::path request_dir = folder / name;
        TESSALO_TRY(ensure_unlinked(request_dir));
        if (::mkdir(request_dir.c_str(), 0700) != 0) return tessalo::fail(tessalo::os_error(errno));
        if (::chmod(request_dir.c_str(), 0700) != 0) return tessalo::fail(tessalo::os_error(errno));

        // Recorded before it is sent: from here on a resume reports this request.
        manifest.requests.push_back(Part{name, batch, false, std::nullopt});
        TESSALO_TRY(write_json(record, manifest));

        json::Value body = json::Value::object();
        body["model"] = model;
        body["prompt"] = prompt;
        body["n"] = batch;
        body["output_format"] = "png";
        if (options.size) body["size"] = *options.size;
        if (options.quality) body["quality"] = *options.quality;
        auto reply = http.request(connection.api_base + "/images/generations", connection.api_key, body);
        if (reply && reply->success) {
            // Stored byte for byte, and its hash recorded, before anything in it is trusted.
            TESSALO_TRY(write_asset(request_dir / "response.json", reply->body));
            manifest.requests.back().received = true;
            manifest.requests.back().response_hash = digest(reply->body);
            TESSALO_TRY(write_json(record, manifest));
        }

        const Summary summary = TESSALO_TRY(recover(folder, manifest, &http));
        const std::uint64_t asked_so_far = count - remaining + batch;
        if (!summary.failed_requests.empty() || summary.images.size() != asked_so_far) return summary;
        remaining -= batch;
    }
    return recover(folder, manifest, &http);
}

tessalo::Result<Summary> resume(const fs::path& folder, Http& inner, const ConnectionLoader& loader) {
    const Manifest manifest = TESSALO_TRY(json_file(folder / "result.json"));
    const Connection connection = TESSALO_TRY(loader());
    if (manifest.account_fingerprint != digest(connection.account_id) ||
        manifest.installation_id != connection.installation_id)
        return tessalo::fail("恢复记录属于其他账号或设备");
    CheckedHttp checked(connection, inner, loader);
    const Capability capability = TESSALO_TRY(fetch_capability(connection, checked));
    if (TESSALO_TRY(loader()) != connection) return tessalo::fail("当前账号连接已变化");
    for (const auto& host : manifest.download_hosts)
        if (std::find(capability.download_hosts.begin(), capability.download_hosts.end(), host) ==
            capability.download_hosts.end())
            return tessalo::fail("图片下载来源已变化");
    return recover(folder, manifest, &checked);
}

}  // namespace image_skill::runtime
