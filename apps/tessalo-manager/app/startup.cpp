#include "app/startup.hpp"

namespace app {

int run_manager(int, char**) {
    return 0;
}

}  // namespace app
