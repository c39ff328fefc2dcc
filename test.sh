#!/usr/bin/env bash
# Installs what is missing, builds the dev build (with dev hooks) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
# The console's production build, which the manager embeds (apps/manager/web/dist).
if [ -f apps/manager/web/package.json ]; then (cd apps/manager/web && npm run --silent build >/dev/null); fi
jobs=$(nproc)
cmake -S . -B build/dev -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSALO_DEV_HOOKS=ON >/dev/null
cmake --build build/dev -j "$jobs"
(cd build/dev && ctest --output-on-failure -j "$jobs" --timeout 300)
if [ -x scripts/test-extra ]; then
  scripts/test-extra
fi
