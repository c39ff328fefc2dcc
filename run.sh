#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts the manager.
#   ./run.sh                  the manager against the real cloud service
#   ./run.sh --local-service  the console against the local stand-in of the service
#   ./run.sh --install        installs the release build for this user: the application in
#                             ~/.local/lib/pellory-assistant, its entry in the application menu
#                             and its icon (where its updates are installed too)
#   ./run.sh --uninstall      removes exactly what --install put there (as does the installed
#                             bundle's own Contents/Helpers/pellory-install uninstall)
# The console and the release build are rebuilt only when their sources changed since the last
# build, so a second start with nothing changed reaches the window within seconds.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps

# Configured once; Ninja re-runs CMake itself when a CMakeLists.txt changes, and rebuilds only
# what changed (nothing when nothing did).
configure_release() {
  if [ ! -f build/release/build.ninja ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALO_DEV_HOOKS=OFF -DTESSALO_BUILD_TESTS=OFF >/dev/null
  fi
}
if [ "${1:-}" = "--uninstall" ]; then
  configure_release
  cmake --build build/release -j "$(nproc)" --target pellory-install
  exec build/release/bin/pellory-install uninstall
fi

# The console's production build, which the manager embeds (apps/manager/web/dist). Its
# stamp, kept outside dist (dist is embedded as a whole), holds a hash over the console's sources
# and the time of the dist it built, so a dist written since by anything else is rebuilt too.
web=apps/manager/web
if [ -f "$web/package.json" ]; then
  stamp=build/console-sources.stamp
  sources_hash="$(cd "$web" && find src public index.html package.json package-lock.json vite.config.ts tsconfig.json \
    -type f -print0 2>/dev/null | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1)"
  dist_time() { stat -c %.9Y "$web/dist/index.html" 2>/dev/null || true; }
  if [ "$(cat "$stamp" 2>/dev/null)" != "$sources_hash $(dist_time)" ] || [ ! -f "$web/dist/index.html" ]; then
    (cd "$web" && npm run --silent build >/dev/null)
    mkdir -p build && printf '%s %s\n' "$sources_hash" "$(dist_time)" > "$stamp"
  fi
fi
if [ "${1:-}" = "--local-service" ]; then
  exec scripts/run-local-service
fi
configure_release
if [ "${1:-}" = "--install" ]; then
  cmake --build build/release -j "$(nproc)" --target PelloryAssistantManager pellory-updater pellory-install
  exec build/release/bin/pellory-install install --manager=build/release/bin/PelloryAssistantManager \
    --updater=build/release/bin/pellory-updater --icon=apps/installer/pellory-assistant.png
fi
cmake --build build/release -j "$(nproc)" --target PelloryAssistantManager
exec build/release/bin/PelloryAssistantManager "$@"
