#include <string>
#include <vector>

#include "installer/installer.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return pellory_install::main(args);
}
