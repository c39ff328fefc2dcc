#include "tessalo/core/image_skill/options.hpp"

#include <set>

#include "tessalo/core/utf8/utf8.hpp"

namespace image_skill::runtime {

bool Options::has_generation_option() const {
    return model || purpose || prompt_file || count || batch_size || size || quality;
}

tessalo::Result<std::uint64_t> parse_u64(std::string_view text) {
    if (text.empty()) return tessalo::fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return tessalo::fail("invalid digit found in string");
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return tessalo::fail("invalid digit found in string");
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10) return tessalo::fail("number too large to fit in target type");
        value = value * 10 + d;
    }
    return value;
}

namespace {

bool valid_spec_text(std::string_view text) {
    return utf8::is_valid(text) && !utf8::is_blank(text) && text.size() <= 100 && !utf8::has_control_char(text);
}

tessalo::Result<std::uint64_t> parse_count(std::string_view text) {
    if (!utf8::is_valid(text)) return tessalo::fail("数量无效");
    const std::uint64_t value = TESSALO_TRY(parse_u64(text));
    if (value == 0) return tessalo::fail("数量必须为正整数");
    return value;
}

}  // namespace

tessalo::Result<Options> parse_options(const std::vector<std::string>& args) {
    Options out;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (!utf8::is_valid(name)) return tessalo::fail("参数无效");
        if (!seen.insert(name).second) return tessalo::fail("参数重复");
        if (name == "--install") out.install = true;
        else if (name == "--check") out.check = true;
        else if (name == "--local-only") out.local_only = true;
        else if (name == "--authorized") out.authorized = true;
        else {
            // Every other argument takes the next one as its value, whatever it looks like.
            if (i + 1 >= args.size()) return tessalo::fail("参数缺少值");
            const std::string& value = args[++i];
            if (name == "--resume") out.resume = std::filesystem::path(value);
            else if (name == "--prompt-file") out.prompt_file = std::filesystem::path(value);
            else if (name == "--output-directory") out.output_directory = std::filesystem::path(value);
            else if (name == "--model") {
                if (!utf8::is_valid(value)) return tessalo::fail("模型无效");
                out.model = value;
            } else if (name == "--purpose") {
                if (!utf8::is_valid(value)) return tessalo::fail("用途无效");
                out.purpose = value;
            } else if (name == "--size" || name == "--quality") {
                if (!valid_spec_text(value)) return tessalo::fail("规格无效");
                (name == "--size" ? out.size : out.quality) = value;
            } else if (name == "--count") {
                out.count = TESSALO_TRY(parse_count(value));
            } else if (name == "--batch-size") {
                out.batch_size = TESSALO_TRY(parse_count(value));
            } else {
                return tessalo::fail("参数不支持");
            }
        }
    }
    return out;
}

tessalo::Result<void> check_modes(const Options& o) {
    const bool generation = o.has_generation_option();
    if (o.install && (o.check || o.local_only || o.authorized || o.resume || o.output_directory || generation))
        return tessalo::fail("安装不能同时执行其他操作");
    if (o.resume && (generation || o.authorized || o.check || o.local_only || o.output_directory))
        return tessalo::fail("恢复不能同时生成");
    if (!o.resume && o.local_only && (!o.check || generation || o.authorized)) return tessalo::fail("组件检查参数无效");
    if (!o.resume && !o.local_only && o.check && (generation || o.authorized))
        return tessalo::fail("能力检查不能同时生成");
    if (!o.resume && !o.check && !o.install && (!o.prompt_file || !o.authorized))
        return tessalo::fail("需要提示词和本次额度授权");
    return {};
}

}  // namespace image_skill::runtime
