#pragma once

namespace app {

/// The manager's entry: the image-skill hand-off or the window application.
int run_manager(int argc, char** argv);

}  // namespace app
