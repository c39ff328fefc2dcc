// The image-skill command line's option grammar and mode rules.

#include <gtest/gtest.h>

#include "tessalo/core/image_skill/cli.hpp"
#include "tessalo/core/image_skill/options.hpp"

using namespace image_skill::runtime;
using Args = std::vector<std::string>;

namespace {

std::string parse_error(const Args& args) {
    auto parsed = parse_options(args);
    if (!parsed) return parsed.error().message();
    auto modes = check_modes(*parsed);
    return modes ? "" : modes.error().message();
}

}  // namespace

TEST(ImageSkillOptions, ErrorsInTheirOrder) {
    const std::string size100(100, 'a');
    struct Case {
        Args args;
        std::string expected;  ///< empty: accepted
        const char* why;
    } cases[] = {
        {{}, "需要提示词和本次额度授权", "an empty command line"},
        {{"--install", "--install"}, "参数重复", "a flag twice"},
        {{"--count", "1", "--count", "2"}, "参数重复", "a valued option twice, even with another value"},
        {{"--install", "--check"}, "安装不能同时执行其他操作", "install with a check"},
        {{"--install", "--output-directory", "/x"}, "安装不能同时执行其他操作", "install with a folder"},
        {{"\xff"}, "参数无效", "not UTF-8"},
        {{"--count"}, "参数缺少值", "a valued option as the last argument"},
        {{"--nope"}, "参数缺少值", "an unknown name as the last argument"},
        {{"--nope", "x"}, "参数不支持", "an unknown name with a value"},
        {{"--count", "0"}, "数量必须为正整数", "zero"},
        {{"--count", "-1"}, "invalid digit found in string", "negative: the number reader's own error"},
        {{"--count", "3a"}, "invalid digit found in string", "a trailing letter"},
        {{"--count", "18446744073709551616"}, "number too large to fit in target type", "2 to the power 64"},
        {{"--count", "+"}, "invalid digit found in string", "a sign alone"},
        {{"--count", ""}, "cannot parse integer from empty string", "empty"},
        {{"--size", std::string(101, 'a')}, "规格无效", "101 bytes"},
        {{"--size", "   "}, "规格无效", "only spaces"},
        {{"--size", "10\t24"}, "规格无效", "a tab"},
        {{"--quality", "hi\xc2\x85"}, "规格无效", "U+0085"},
        {{"--model", "\xff"}, "模型无效", "a model that is not UTF-8"},
        {{"--purpose", "\xff"}, "用途无效", "a purpose that is not UTF-8"},
        {{"--local-only"}, "组件检查参数无效", "local-only without check"},
        {{"--check", "--local-only", "--authorized"}, "组件检查参数无效", "local-only with authorisation"},
        {{"--check", "--authorized"}, "能力检查不能同时生成", "check with authorisation"},
        {{"--check", "--count", "2"}, "能力检查不能同时生成", "check with a generation option"},
        {{"--resume", "/r", "--output-directory", "/o"}, "恢复不能同时生成", "resume with a folder"},
        {{"--resume", "/r", "--check"}, "恢复不能同时生成", "resume with a check"},
        {{"--prompt-file", "/p"}, "需要提示词和本次额度授权", "a prompt without authorisation"},
        {{"--authorized"}, "需要提示词和本次额度授权", "authorisation without a prompt"},
        {{"--prompt-file", "/p", "--authorized", "--size", size100}, "", "100 bytes of size text"},
        {{"--check", "--output-directory", "/o"}, "", "a folder next to the check is accepted"},
        {{"--check", "--local-only"}, "", "the local check"},
        {{"--resume", "/r"}, "", "a resume"},
        {{"--install"}, "", "the install"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.args), c.expected) << c.why;
}

TEST(ImageSkillOptions, ValuesAreStoredAsGiven) {
    auto o = parse_options({"--count", "+7", "--size", " 1024x1024 ", "--model", "--check", "--prompt-file", "--weird"});
    ASSERT_TRUE(o) << o.error().full();
    EXPECT_EQ(o->count, 7u) << "a leading plus sign reads as the number";
    EXPECT_EQ(o->size, " 1024x1024 ") << "stored untrimmed";
    EXPECT_EQ(o->model, "--check") << "a value may look like an option";
    EXPECT_FALSE(o->check);
    EXPECT_EQ(o->prompt_file, std::filesystem::path("--weird"));
}

TEST(ImageSkillCli, EveryRefusalIsTheStopObject) {
    const std::string stop =
        R"({"state":"stopped","complete":false,"recovery_directory":null,"message":"操作已停止，请核对账号连接与已保存结果；结果不明时先核对消费记录，不要自动重新生成。"})";
    for (const Args& args : {Args{}, Args{"--install", "--install"}, Args{"--check", "--authorized"}, Args{"--count"}}) {
        auto outcome = run_cli(args);
        EXPECT_EQ(outcome.line, stop);
        EXPECT_EQ(outcome.exit_code, 1);
    }
    auto local = run_cli({"--check", "--local-only"});
    EXPECT_EQ(local.line, R"({"state":"local_ready"})") << "no network, no credentials";
    EXPECT_EQ(local.exit_code, 0);
}
