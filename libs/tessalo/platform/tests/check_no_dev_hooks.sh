#!/usr/bin/env bash
# Fails when a release-configured object, or a release binary that exists, contains a
# TESSALO_DEV_ string. Usage: check_no_dev_hooks.sh OBJ... [--release-binary PATH]...
set -euo pipefail
status=0
checked=0
while [ $# -gt 0 ]; do
  if [ "$1" = "--release-binary" ]; then
    shift
    file="$1"
    [ -f "$file" ] || { shift; continue; }
  else
    file="$1"
  fi
  shift
  checked=$((checked + 1))
  if strings -a "$file" | grep -q 'TESSALO_DEV_'; then
    echo "FAIL: $file contains a TESSALO_DEV_ string:" >&2
    strings -a "$file" | grep 'TESSALO_DEV_' | head -5 >&2
    status=1
  else
    echo "ok: $file"
  fi
done
[ "$checked" -gt 0 ] || { echo "nothing checked" >&2; exit 1; }
exit $status
