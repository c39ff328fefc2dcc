#include <string>
#include <vector>

#include "updater/updater.hpp"

int main(int argc, char** argv) {
    // Command-line arguments are taken as given; texts that reach the log are made valid
    // UTF-8 there.
    std::vector<std::string> args(argv, argv + argc);
    return pellory_updater::main(args);
}
