#!/bin/sh
# Under Xvfb with openbox: the kiosk window on "/print" with a seeded
# composite and the private CUPS server's Canon queue; F1 prints one job and
# the window is on "/home" 3 s later; the printer dialog over the full-screen
# always-on-top window shows in a root-window capture and answers the arrow
# keys and Return.
#   print_screen_xvfb_check.sh <probe executable> <screenshot folder>
set -eu
PROBE=$1
SHOTS=$2
mkdir -p "$SHOTS"

if [ -z "${PRINT_CHECK_INNER:-}" ]; then
  runtime=$(mktemp -d)
  chmod 700 "$runtime"
  status=0
  env XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 PRINT_CHECK_INNER=1 \
    sh "$(dirname "$0")/../support/xvfb_run.sh" sh "$0" "$PROBE" "$SHOTS" || status=$?
  rm -rf "$runtime"
  exit "$status"
fi

# Inside Xvfb from here on.
. "$(dirname "$0")/../support/x_checks.sh"
LOG=$(mktemp)
openbox --sm-disable >/dev/null 2>&1 &
WM=$!
probe_pid=""
cleanup() {
  [ -n "$probe_pid" ] && kill "$probe_pid" 2>/dev/null || true
  kill "$WM" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$LOG"
}
trap cleanup EXIT
wait_for_window_manager || { echo "FAIL: openbox did not start within 120 s"; exit 1; }

QT_QPA_PLATFORM=xcb "$PROBE" >"$LOG" 2>&1 &
probe_pid=$!

fail() {
  echo "FAIL: $1"
  echo "--- probe output"; cat "$LOG"
  exit 1
}
# wait_for <text> <tenths of a second>
wait_for() {
  for _ in $(seq "$2"); do
    grep -q "$1" "$LOG" && return 0
    if ! kill -0 "$probe_pid" 2>/dev/null; then
      grep -q "probe: skip" "$LOG" && { echo "SKIP: $(grep 'probe: skip' "$LOG")"; exit 0; }
      fail "the probe exited before \"$1\""
    fi
    sleep 0.1
  done
  return 1
}

wait_for "probe: ready" 600 || fail "the print screen did not become ready"
wid=$(xdotool search --onlyvisible --name '^Lumora Android$' 2>/dev/null | head -n 1 || true)
[ -n "$wid" ] || fail "no window titled Lumora Android"
state=$(xprop -id "$wid" _NET_WM_STATE 2>/dev/null || true)
echo "$state" | grep -q _NET_WM_STATE_FULLSCREEN || fail "not full screen: $state"
echo "$state" | grep -q _NET_WM_STATE_ABOVE || fail "not always on top: $state"
import -window root "$SHOTS/print_screen_xvfb_ready.png"

xdotool windowactivate --sync "$wid" 2>/dev/null || true
xdotool key F1
start=$(date +%s)
wait_for "probe: jobs 1" 300 || fail "F1 printed no job"
# The probe passed "/home" once on its way to "/print"; the second one counts.
home_again() {
  for _ in $(seq 80); do
    [ "$(grep -c 'probe: route /home' "$LOG")" -ge 2 ] && return 0
    sleep 0.1
  done
  return 1
}
home_again || fail "not on /home after the print"
took=$(( $(date +%s) - start ))
[ "$took" -ge 2 ] || fail "left for /home after ${took}s, before the countdown"

wait_for "probe: dialog " 100 || fail "the printer dialog did not open"
geometry=$(grep "probe: dialog " "$LOG" | grep -v closed | head -n 1 | sed 's/.*dialog //')
set -- $geometry
x=$(( $1 + 12 )); y=$(( $2 + $4 / 2 ))
import -window root "$SHOTS/print_screen_xvfb_dialog.png"
pixel=$(convert "$SHOTS/print_screen_xvfb_dialog.png" -format "%[pixel:p{$x,$y}]" info:)
case "$pixel" in
  *"30,30,36"*|*1E1E24*|*1e1e24*) ;;
  *) fail "the dialog is not in the root-window capture at $x,$y: $pixel" ;;
esac

xdotool key Down
sleep 0.3
xdotool key Down
sleep 0.3
xdotool key Return
wait_for "probe: dialog closed" 50 || fail "the dialog did not answer the arrows and Return"
grep "probe: dialog closed" "$LOG"
echo "print screen xvfb check: 1 passed, 0 failed"
