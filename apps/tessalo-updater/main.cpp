#include <cstdio>

// The updater program. Its flow is built with the self-update.
int main() {
    std::fputs("pellory-updater: nothing to do\n", stderr);
    return 1;
}
