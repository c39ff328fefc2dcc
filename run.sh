#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts the manager.
#   ./run.sh                  the manager against the real cloud service
#   ./run.sh --local-service  the console against the local stand-in of the service
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
# The console's production build, which the manager embeds (apps/tessalo-manager/web/dist).
if [ -f apps/tessalo-manager/web/package.json ]; then (cd apps/tessalo-manager/web && npm run --silent build >/dev/null); fi
if [ "${1:-}" = "--local-service" ]; then
  exec scripts/run-local-service
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALO_DEV_HOOKS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
exec build/release/bin/PelloryAssistantManager "$@"
