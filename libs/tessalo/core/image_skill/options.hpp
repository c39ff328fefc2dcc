#pragma once
// The option grammar of the image-skill command line ("--image-skill" and what follows).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessalo/base/result.hpp"

namespace image_skill::runtime {

/// The parsed command line: a flag is false and a valued option absent until given.
struct Options {
    bool install = false;
    bool check = false;
    bool local_only = false;
    bool authorized = false;
    std::optional<std::filesystem::path> resume;
    std::optional<std::filesystem::path> prompt_file;
    std::optional<std::filesystem::path> output_directory;
    std::optional<std::string> model;
    std::optional<std::string> purpose;
    std::optional<std::string> size;
    std::optional<std::string> quality;
    std::optional<std::uint64_t> count;
    std::optional<std::uint64_t> batch_size;

    /// Any of "--model", "--purpose", "--prompt-file", "--count", "--batch-size", "--size",
    /// "--quality" given ("--output-directory" is not a generation option).
    [[nodiscard]] bool has_generation_option() const;
};

/// Reads the arguments left to right; the first error ends parsing ("参数无效", "参数重复",
/// "参数缺少值", "模型无效", "用途无效", "规格无效", "数量无效", "数量必须为正整数", "参数不支持").
[[nodiscard]] tessalo::Result<Options> parse_options(const std::vector<std::string>& args);

/// The mode rules, in their order ("安装不能同时执行其他操作", "恢复不能同时生成",
/// "组件检查参数无效", "能力检查不能同时生成", "需要提示词和本次额度授权").
[[nodiscard]] tessalo::Result<void> check_modes(const Options& options);

/// An unsigned 64-bit decimal: an optional "+", then digits only.
[[nodiscard]] tessalo::Result<std::uint64_t> parse_u64(std::string_view text);

}  // namespace image_skill::runtime
