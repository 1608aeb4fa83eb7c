#!/bin/sh
# Under Xvfb with openbox: the kiosk window steps aside for an update's
# download page; when the page cannot be opened it must come back whole:
# mapped (not hidden), always on top and full screen.
#   update_restore_check.sh <update_restore_probe executable>
set -eu
PROBE=$1

if [ -z "${UPDATE_CHECK_INNER:-}" ]; then
  home=$(mktemp -d)
  runtime=$(mktemp -d)
  chmod 700 "$runtime"
  status=0
  env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 UPDATE_CHECK_INNER=1 \
    sh "$(dirname "$0")/../support/xvfb_run.sh" sh "$0" "$PROBE" || status=1
  rm -rf "$home" "$runtime"
  [ "$status" = 0 ] && echo "update restore check: 1 passed, 0 failed" || echo "update restore check: 0 passed, 1 failed"
  exit "$status"
fi

# Inside Xvfb from here on.
. "$(dirname "$0")/../support/x_checks.sh"
LOG=$(mktemp)
TRIGGER=$(mktemp -u)
openbox --sm-disable >/dev/null 2>&1 &
WM=$!
probe_pid=""
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true
  kill "$WM" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$LOG" "$TRIGGER"
}
trap cleanup EXIT

wait_for_window_manager || { echo "FAIL: openbox did not start within 120 s"; exit 1; }

QT_QPA_PLATFORM=xcb "$PROBE" "$TRIGGER" >"$LOG" 2>&1 &
probe_pid=$!

fail() {
  echo "FAIL: $1"
  echo "--- probe output"; cat "$LOG"
  exit 1
}

wid=""
for _ in $(seq 200); do
  wid=$(xdotool search --onlyvisible --name '^Lumora Android$' 2>/dev/null | head -n 1 || true)
  [ -n "$wid" ] && break
  kill -0 "$probe_pid" 2>/dev/null || fail "the probe exited"
  sleep 0.05
done
[ -n "$wid" ] || fail "no window titled Lumora Android"

has_states() {
  state=$(xprop -id "$wid" _NET_WM_STATE 2>/dev/null || true)
  echo "$state" | grep -q _NET_WM_STATE_ABOVE && echo "$state" | grep -q _NET_WM_STATE_FULLSCREEN &&
    ! echo "$state" | grep -q _NET_WM_STATE_HIDDEN &&
    xwininfo -id "$wid" 2>/dev/null | grep -q 'Map State: IsViewable'
}
wait_states() {
  for _ in $(seq 200); do
    has_states && return 0
    sleep 0.05
  done
  return 1
}

wait_states || fail "kiosk states missing before the update: $(xprop -id "$wid" _NET_WM_STATE)"
sleep 0.5
touch "$TRIGGER"
for _ in $(seq 100); do
  grep -q "probe: pressed" "$LOG" && break
  sleep 0.05
done
grep -q "probe: pressed, stepped aside 1" "$LOG" || fail "the kiosk did not step aside for the download page"
# Let the window manager act on everything that was asked, then judge.
sleep 1
wait_states || fail "the kiosk stayed out of kiosk form: $(xprop -id "$wid" _NET_WM_STATE)"
wait_for_geometry "$wid" 1920x1080 || fail "window is $geometry, not the whole screen"
kill -0 "$probe_pid" 2>/dev/null || fail "the probe exited"
echo "ok: restored, above and full screen after a failed update launch"
