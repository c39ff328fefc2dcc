#pragma once
// Where the cloud service and its neighbours live.
//
// Release builds use the compiled constants. Only a build with TESSALO_DEV_HOOKS lets
// TESSALO_DEV_SERVICE_BASE replace the service's origin (every call to the service keeps
// its path; the current endpoint and the first approved base become <origin>/api/v1,
// the retired URLs and the second approved base keep their compiled values), lets
// TESSALO_DEV_CA_FILE and TESSALO_DEV_CONNECT_TO reach the HTTP client, and lets
// TESSALO_DEV_UPDATE_PUBLIC_KEY (a base64 Ed25519 public key) replace the compiled key that
// verifies update manifests, so tests can sign with a key made at test time.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// The service's compiled host; the web console's release base is built from the same one.
inline constexpr std::string_view SERVICE_HOST = "api.pellory.com";

struct Endpoints {
    /// Scheme, host and port of the cloud service, no trailing slash ("https://api.pellory.com").
    std::string service_origin;
    /// The service's current endpoint URL, <origin>/api/v1.
    std::string service_base_url;
    /// The assistant API base, <origin>/api/v1/assistant.
    std::string assistant_api_base;
    /// The two approved base URLs (HTTPS, ending in /api/v1); the first is the current endpoint.
    std::vector<std::string> approved_base_urls;
    /// The four retired endpoint URLs, rewritten to the current one when stored.
    std::vector<std::string> retired_base_urls;
    /// The image-skill runtime's approved list: the current endpoint and the retired URLs.
    std::vector<std::string> image_skill_approved_base_urls;
    /// Origin of the signed update manifests (<origin>/manifests/...).
    std::string manifest_origin;
    /// Origin of the diagnostics API (<origin>/api/v1/desktop/...).
    std::string diagnostics_origin;
    /// Origin of the static documents (/catalogs/..., /config/...).
    std::string static_origin;
    /// The skills hub's web site; a skill page is <skills_hub>/skills/<id>.
    std::string skills_hub;
    /// Dev builds: an extra CA bundle trusted for TLS.
    std::optional<std::filesystem::path> extra_ca_file;
    /// Dev builds: libcurl connect-to entries ("host:443:127.0.0.1:PORT").
    std::vector<std::string> connect_to;
    /// Dev builds: the update verification key (standard base64) replacing the compiled one.
    std::optional<std::string> update_public_key;

    /// The compiled constants, untouched by any environment variable.
    [[nodiscard]] static Endpoints compiled();
    /// The endpoints in force now (dev hooks applied in dev builds).
    [[nodiscard]] static Endpoints current();

    /// True when `base`, with every trailing "/" removed, equals an approved base URL
    /// byte for byte.
    [[nodiscard]] bool is_approved_base_url(std::string_view base) const;
};

}  // namespace platform
