#include "app/startup.hpp"

namespace app {

std::string console_service_origin() { return "https://api.pellory.com"; }

Services default_services() {
    Services s;
    // The image-skill runtime is not part of this build yet: the hand-off refuses.
    s.image_skill_cli = [](const std::vector<std::string>&) { return 2; };
    // No pending self-update record exists before the self-update does.
    s.reconcile_pending_update = [] {};
    return s;
}

}  // namespace app
