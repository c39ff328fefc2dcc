#!/usr/bin/env bash
# Drives the real manager inside a virtual display (run by shell_integration_test under
# xvfb-run and dbus-run-session). Writes its findings as files into OUT.
#   shell_probe.sh MANAGER OUT window     first start: window, screenshot, a second start, close,
#                                         messages on the guard's socket, a start that re-shows
#   shell_probe.sh MANAGER OUT fallback   a start while the guard port is held by someone else
#   shell_probe.sh MANAGER OUT tray       with a tray host: close, then a left click on the icon
#   shell_probe.sh MANAGER OUT bare       no tray of any kind: a close request ends the manager
#   shell_probe.sh MANAGER OUT late-xembed  the XEmbed host starts after the window: the icon docks
#   shell_probe.sh MANAGER OUT late-sni     a StatusNotifier watcher starts after the window
#
# The window mode runs with a StatusNotifier watcher on the session bus (a desktop showing
# indicator trays, no XEmbed host); the tray mode with the XEmbed host.
set -u
manager=$1
out=$2
mode=$3

# Every wait below has a deadline in seconds of the clock, never a count of tries: on a busy
# machine one try (a search of the display, a grep) can itself take a good part of a second.
# The deadlines are generous, as each wait ends as soon as what it waits for is there.
window_deadline=90
step_deadline=30

# Runs the command until it succeeds, for up to step_deadline seconds.
wait_until() {
  local end=$((SECONDS + step_deadline))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# A tray host: the XEmbed one (its docked icons go to tray-icons) or a StatusNotifier watcher.
# It runs in the background until the probe ends.
start_tray_host() {
  if [ "$1" = xembed ]; then
    "$(dirname "$manager")/tessalo-x11-tray-host" >"$out/tray-icons" 2>"$out/tray-host.err" &
  else
    "$(dirname "$manager")/tessalo-sni-watcher" >"$out/watcher.out" 2>"$out/watcher.err" &
  fi
  host=$!
  trap 'kill "$host" 2>/dev/null; wait "$host" 2>/dev/null' EXIT
}

if [ "$mode" = tray ]; then
  start_tray_host xembed
  sleep 0.5
fi
if [ "$mode" = window ]; then
  start_tray_host sni
  wait_until grep -q owned "$out/watcher.out"
fi

started=$SECONDS
"$manager" >"$out/manager.out" 2>&1 &
pid=$!

# The first visible window titled Pellory, searched for up to window_deadline seconds, and
# no longer once the manager has ended (it then never shows one). One search can fail on its
# own when a window it looks at goes away mid-query (GTK and WebKit make and drop windows
# while they start), so each try is a fresh search and its errors are kept.
find_window() {
  local found end=$((SECONDS + window_deadline))
  while :; do
    found=$(xdotool search --onlyvisible --name '^Pellory' 2>>"$out/xdotool.err" | head -n1)
    if [ -n "$found" ]; then
      echo "$found"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Why no window came: the manager's end (and its code) or, when it still runs, what its
# processes are doing; the search's own errors last.
explain_no_window() {
  echo "no window after $((SECONDS - started)) s"
  if kill -0 "$pid" 2>/dev/null; then
    echo "the manager still runs; its processes:"
    ps -e -o pid,ppid,stat,wchan:24,etime,time,args 2>/dev/null | grep -v ' ps -e' | grep -E 'PID|Pellory|WebKit|dbus|Xvfb'
  else
    wait "$pid"
    echo "the manager ended with code $? before showing a window"
  fi
  cat "$out/xdotool.err" 2>/dev/null
}

manager_ended() { ! kill -0 "$pid" 2>/dev/null; }

finish() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# Whether the window is unmapped (hidden).
window_unmapped() { xwininfo -id "$win" 2>/dev/null | grep -q "IsUnMapped"; }

# The window's close button; records the map state once the window is hidden (or after
# step_deadline seconds).
close_window() {
  "$(dirname "$manager")/tessalo-x11-close" "$win"
  wait_until window_unmapped
  xwininfo -id "$win" 2>/dev/null | sed -n 's/.*Map State: //p' >"$out/state_after_close"
}

# Closes the window, then left-clicks the docked icon (if one docked) and looks for the window.
# The icon may dock more than once as GTK sets it up; the last one is the live one.
close_then_click_icon() {
  sleep 1
  local icon
  icon=$(tail -n1 "$out/tray-icons" 2>/dev/null)
  close_window
  if [ -n "$icon" ]; then
    xdotool mousemove --window "$icon" 8 8 click 1
    find_window >"$out/visible_after_click"
  fi
}

win=$(find_window)
if [ -z "$win" ]; then
  explain_no_window >"$out/error" 2>&1
  finish
  exit 0
fi
xwininfo -id "$win" >"$out/xwininfo"
xdotool getwindowname "$win" >"$out/title"

if [ "$mode" = window ]; then
  # The page reports its first paint on stderr (dev builds); give it a moment to settle.
  # The placeholder page then logs its bridge call's answer; the console reports instead that
  # it is interactive.
  wait_until grep -q "tessalo: first paint" "$out/manager.out"
  wait_until grep -qE "probe backend_version|tessalo: console interactive" "$out/manager.out"
  sleep 1
  import -window root "$out/shot.png"
  convert "$out/shot.png" -crop 960x600+0+0 +repage -format %k info: >"$out/colors"

  "$manager" >"$out/second.out" 2>&1
  echo $? >"$out/second.code"
  xdotool search --name '^Pellory' 2>/dev/null | wc -l >"$out/windows_after_second"

  # The window's close button: the window goes, the process stays (close-to-tray).
  close_window

  # Anything on the guard's socket but a second start's request is ignored: the window stays hidden.
  for line in 'garbage' 'tessalo-show not-the-token'; do
    timeout 5 bash -c 'printf "%s\n" "$1" >"/dev/tcp/127.0.0.1/$2"' _ "$line" "$TESSALO_GUARD_PORT" 2>/dev/null
  done
  sleep 1
  xwininfo -id "$win" 2>/dev/null | sed -n 's/.*Map State: //p' >"$out/state_after_garbage"

  # A second start shows the hidden window again and ends.
  "$manager" >"$out/third.out" 2>&1
  echo $? >"$out/third.code"
  find_window >"$out/visible_after_third"
fi

if [ "$mode" = tray ]; then
  wait_until test -s "$out/tray-icons"
  close_then_click_icon
fi

if [ "$mode" = late-xembed ] || [ "$mode" = late-sni ]; then
  # Nothing of the tray exists while no host runs.
  sleep 1
  ls "$HOME/.cache/tessalo-tray" >"$out/tray-files-before" 2>/dev/null
  if [ "$mode" = late-xembed ]; then
    start_tray_host xembed
    wait_until test -s "$out/tray-icons"
  else
    start_tray_host sni
    wait_until test -s "$HOME/.cache/tessalo-tray/tessalo-tray.png"
  fi
  close_then_click_icon
fi

if [ "$mode" = bare ]; then
  "$(dirname "$manager")/tessalo-x11-close" "$win"
  wait_until manager_ended
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo $? >"$out/exit_code"
  fi
fi

kill -0 "$pid" 2>/dev/null && echo alive >"$out/alive"
finish
exit 0
