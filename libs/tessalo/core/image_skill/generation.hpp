#pragma once
// The generation side of the image-skill command mode: one authorised order (so many
// images of one prompt with one model) turned into requests of the cloud service's image
// endpoint, everything received kept in a recovery folder that a later resume scans.
//
// Every generation request costs the user money, so:
//   * a request is recorded in `result.json` before it is sent, and its answer is stored
//     byte for byte (and hashed) before it is trusted;
//   * recovery only reads stored answers and fetches the images they point to; it never
//     calls the generation endpoint;
//   * images are downloaded only from the hosts the service approved for the run, over
//     HTTPS, without the account's key;
//   * the run stops at the first batch that did not end with every image saved: nothing
//     is retried and no model is switched.
//
// Recovery folder "image-<uuid>" (0700): `.image.lock` (held by the process working on
// the folder), `prompt.txt`, `result.json`, and one "request-NNNNNN" folder (0700) per
// request with `response.json` and the images "image-NNNNNN.png".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tessalo/base/file_lock.hpp"
#include "tessalo/base/result.hpp"
#include "tessalo/core/image_skill/connection.hpp"
#include "tessalo/core/image_skill/options.hpp"
#include "tessalo/core/image_skill/records.hpp"

namespace image_skill::runtime {

/// Prompt files are read up to this many bytes.
inline constexpr std::size_t k_prompt_limit = 32000;
/// Stored answers, existing images and base64 texts: at most 32 MiB.
inline constexpr std::size_t k_answer_limit = 33554432;

/// The model of a run from "--model" and "--purpose" ("生图用途无效", "模型不在批准目录").
[[nodiscard]] tessalo::Result<std::string> choose_model(const std::optional<std::string>& model,
                                                        const std::optional<std::string>& purpose);

/// "request-" and `index` zero-padded to six digits (longer indexes written in full).
[[nodiscard]] std::string request_dir_name(std::uint64_t index);
/// "image-" and `index` zero-padded to six digits, then ".png".
[[nodiscard]] std::string image_file_name(std::uint64_t index);

/// Whether the size text names exactly these pixels: none without a "WxH" text.
[[nodiscard]] std::optional<bool> dimensions_match(const std::optional<std::string>& size, std::uint32_t width,
                                                   std::uint32_t height);

/// Creates a new folder (not its parents; failing if it exists) and sets its mode to 0700.
[[nodiscard]] tessalo::Result<void> private_dir(const std::filesystem::path& path);

/// Opens `.image.lock` in `folder` (created 0600, never truncated, never removed) and takes
/// its exclusive lock without waiting ("同一结果正在处理" when another process holds it;
/// "锁文件无效" for a file with other links or another owner). Dropping it releases the lock.
[[nodiscard]] tessalo::Result<std::unique_ptr<tessalo::FileLock>> lock_directory(const std::filesystem::path& folder);

/// The output folder of a generation: "--output-directory", else "images" in the current
/// working directory (read first in every case), guarded and created with its parents.
[[nodiscard]] tessalo::Result<std::filesystem::path> prepare_output_directory(
    const std::optional<std::filesystem::path>& output_directory);

/// Runs the order of `options` in `folder` (created and locked by the caller, holding only
/// the lock file) for the run's `connection` and its `capability`; every request goes
/// through `http`, and `loader` re-reads the connection before each batch.
[[nodiscard]] tessalo::Result<Summary> generate(const Options& options, const std::filesystem::path& folder,
                                                const Connection& connection, const Capability& capability,
                                                Http& http, const ConnectionLoader& loader);

/// Saves what the stored answers of `folder` hold, fetching URL images through `http`;
/// never sends a generation request. Without a transport (`http` null) it is the read-only
/// scan of the error report: only images already on disk are counted and nothing is written.
[[nodiscard]] tessalo::Result<Summary> recover(const std::filesystem::path& folder, const Manifest& manifest,
                                               Http* http);

/// The resume of a stopped run in `folder`, which the caller has guarded and locked: its
/// record must belong to the connection's account and installation ("恢复记录属于其他账号或设备"),
/// the capability is fetched again ("当前账号连接已变化", "图片下载来源已变化"), then `recover` runs.
[[nodiscard]] tessalo::Result<Summary> resume(const std::filesystem::path& folder, Http& inner,
                                              const ConnectionLoader& loader);

}  // namespace image_skill::runtime
