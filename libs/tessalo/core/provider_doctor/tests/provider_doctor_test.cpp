#include "tessalo/core/provider_doctor/provider_doctor.hpp"

#include <gtest/gtest.h>

// The doctor's runs against an upstream stand-in are in the relay upstream commands' tests,
// which read them through the command's answer.

namespace {

TEST(ProviderDoctorRecommendation, PriorityIgnoresPositions) {
    using C = provider_doctor::Check;
    using S = provider_doctor::CheckStatus;
    const std::string models = "优先检查 Base URL 是否包含正确的 /v1 前缀，以及供应商是否支持 /v1/models。";
    const std::string request = "优先检查测试模型名称、上游协议选择和 Key 权限；如果 Chat Completions 可用，请切到对应协议。";
    const std::string warning = "连接可用，但测试模型没有出现在模型列表里；建议改用上游返回的模型名。";
    const std::string fine = "可以作为 Codex 供应商使用；如果真实对话仍失败，请查看协议代理日志里的上游响应。";
    std::vector<std::pair<std::vector<C>, std::string>> cases = {
        {{}, fine},
        {{{"request", "", S::failed, ""}, {"models", "", S::failed, ""}}, models},
        {{{"models", "", S::warning, ""}, {"request", "", S::failed, ""}}, request},
        {{{"config", "", S::warning, ""}}, warning},
        {{{"config", "", S::failed, ""}, {"models", "", S::ok, ""}}, fine},
    };
    for (const auto& [checks, expected] : cases) EXPECT_EQ(provider_doctor::recommendation(checks), expected);
}

}  // namespace
