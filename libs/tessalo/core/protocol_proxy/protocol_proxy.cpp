#include "tessalo/core/protocol_proxy/protocol_proxy.hpp"

#include "tessalo/base/cat.hpp"
#include "tessalo/core/model_catalog/model_catalog.hpp"

namespace protocol_proxy {

std::string local_responses_proxy_base_url(std::uint16_t port) {
    return tessalo::cat("http://127.0.0.1:", static_cast<unsigned>(port), "/v1");
}

bool has_version_suffix(std::string_view url) { return model_catalog::has_version_suffix(url); }

}  // namespace protocol_proxy
