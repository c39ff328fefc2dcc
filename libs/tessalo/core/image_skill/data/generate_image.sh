#!/bin/sh
set -eu
script_dir=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd -P)
helper=$(/usr/bin/jq -r .helper "$script_dir/../.assistant-runtime.json")
if [ ! -f "$helper" ] || [ ! -x "$helper" ]; then
  printf '%s\n' '请在 Pellory 助手中重新安装生图技能。' >&2
  exit 1
fi
exec "$helper" --image-skill "$@"
