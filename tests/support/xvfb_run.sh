#!/bin/sh
# Runs a command on a fresh Xvfb server of its own (1920x1080, 24 bits, or
# the size XVFB_SCREEN names, e.g. 1280x800x24):
#   xvfb_run.sh <command> [arguments...]
# The server picks a free display number itself (-displayfd), so any number
# of these can start at once; xvfb-run -a looks for a free number first and
# two started together could end up on the same server.
set -eu
dir=$(mktemp -d)
xvfb=""
cleanup() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
mkfifo "$dir/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${XVFB_SCREEN:-1920x1080x24}" 3>"$dir/display" >"$dir/log" 2>&1 &
xvfb=$!
# The server writes its display number once it listens; it closes the pipe
# without one when it cannot start.
number=$(head -n 1 "$dir/display" || true)
if [ -z "$number" ]; then
  echo "xvfb_run: Xvfb did not start:" >&2
  cat "$dir/log" >&2
  exit 1
fi
status=0
DISPLAY=":$number" "$@" || status=$?
exit "$status"
