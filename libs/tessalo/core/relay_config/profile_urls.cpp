#include "tessalo/core/relay_config/profile_urls.hpp"

#include "tessalo/base/cat.hpp"
#include "tessalo/core/relay_config/profile_fields.hpp"
#include "tessalo/core/relay_config/relay_texts.hpp"
#include "tessalo/core/url/url.hpp"
#include "tessalo/core/utf8/utf8.hpp"

namespace relay_config {

tessalo::Result<void> check_relay_profile_urls(const settings::RelayProfile& profile) {
    const bool chat = profile.protocol == settings::RelayProtocol::chat_completions;
    const std::string base_url = relay_profile_base_url(profile);
    const struct {
        std::string_view text;
        bool upstream;
    } fields[] = {
        {base_url, chat},
        {profile.base_url, false},
        {profile.upstream_base_url, true},
    };
    for (const auto& field : fields) {
        std::string_view url = utf8::trim(field.text);
        if (url.empty() || url::is_http_url_with_host(url)) continue;
        const std::string& name = utf8::is_blank(profile.name) ? profile.id : profile.name;
        return tessalo::fail(tessalo::cat(texts::profile_url_invalid_open, name,
                                          field.upstream ? texts::profile_upstream_url_invalid_close
                                                         : texts::profile_base_url_invalid_close));
    }
    return {};
}

}  // namespace relay_config
