#include "tessalo/platform/endpoints.hpp"

#include <algorithm>

#include "tessalo/platform/env.hpp"

namespace platform {
namespace {

constexpr std::string_view kApiPath = "/api/v1";
constexpr std::string_view kSecondApproved = "https://api-cn.pellory.com/api/v1";
constexpr std::string_view kSkillsHub = "https://hub.vantrel.com";

void set_origin(Endpoints& e, std::string origin) {
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    e.service_origin = origin;
    e.service_base_url = origin + std::string(kApiPath);
    e.assistant_api_base = e.service_base_url + "/assistant";
    e.manifest_origin = origin;
    e.diagnostics_origin = origin;
    e.static_origin = origin;
    if (e.approved_base_urls.empty()) e.approved_base_urls.resize(2);
    e.approved_base_urls[0] = e.service_base_url;
    e.image_skill_approved_base_urls.clear();
    e.image_skill_approved_base_urls.push_back(e.service_base_url);
    e.image_skill_approved_base_urls.insert(e.image_skill_approved_base_urls.end(), e.retired_base_urls.begin(),
                                            e.retired_base_urls.end());
}

#ifdef TESSALO_DEV_HOOKS
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\n' || c == '\t') {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}
#endif

}  // namespace

Endpoints Endpoints::compiled() {
    Endpoints e;
    e.retired_base_urls = {
        std::string(kSecondApproved),
        "https://pellory.com/api/v1",
        "https://www.pellory.com/api/v1",
        "http://203.0.113.17/api/v1",
    };
    e.approved_base_urls = {"", std::string(kSecondApproved)};
    set_origin(e, "https://" + std::string(SERVICE_HOST));
    e.skills_hub = std::string(kSkillsHub);
    return e;
}

Endpoints Endpoints::current() {
    Endpoints e = compiled();
#ifdef TESSALO_DEV_HOOKS
    if (auto base = env::get("TESSALO_DEV_SERVICE_BASE"); base && !base->empty()) set_origin(e, *base);
    if (auto ca = env::get("TESSALO_DEV_CA_FILE"); ca && !ca->empty()) e.extra_ca_file = std::filesystem::path(*ca);
    if (auto list = env::get("TESSALO_DEV_CONNECT_TO"); list) e.connect_to = split_list(*list);
    if (auto key = env::get("TESSALO_DEV_UPDATE_PUBLIC_KEY"); key && !key->empty()) e.update_public_key = *key;
#endif
    return e;
}

bool Endpoints::is_approved_base_url(std::string_view base) const {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    if (base.empty()) return false;
    return std::ranges::any_of(approved_base_urls, [&](const std::string& a) { return a == base; });
}

}  // namespace platform
