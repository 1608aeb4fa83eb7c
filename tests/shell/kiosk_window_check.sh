#!/bin/sh
# Starts the booth under Xvfb with openbox for each stored language and
# checks the kiosk window: always on top and full screen, "/login" shown,
# and both states back after a minimise and restore. Then the probe (the
# booth's start-up in a test program) minimises it both ways the booth
# itself does, the login's "返回桌面" and the home exit dialog's "确定退出",
# restores it, opens its own file dialog, and opens the admin console page
# in a stand-in browser; each time the kiosk must come back above and full
# screen, and not over its file dialog.
#   kiosk_window_check.sh <booth executable> <screenshot folder> <probe>
set -eu
BOOTH=$1
SHOTS=$2
PROBE=$3
mkdir -p "$SHOTS"

if [ -z "${KIOSK_CHECK_INNER:-}" ]; then
  status=0
  for lang in en zh; do
    home=$(mktemp -d)
    mkdir -p "$home/.local/share/Lumora/LumoraBooth" "$home/Documents"
    printf '{"app_locale": "%s"}\n' "$lang" > "$home/.local/share/Lumora/LumoraBooth/preferences.json"
    chmod 600 "$home/.local/share/Lumora/LumoraBooth/preferences.json"
    runtime=$(mktemp -d)
    chmod 700 "$runtime"
    if ! env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 \
        KIOSK_CHECK_INNER=1 KIOSK_LANG="$lang" \
        sh "$(dirname "$0")/../support/xvfb_run.sh" sh "$0" "$BOOTH" "$SHOTS" "$PROBE"; then
      status=1
    fi
    rm -rf "$home" "$runtime"
  done
  if [ "$status" = 0 ]; then
    if cmp -s "$SHOTS/kiosk_login_en.png" "$SHOTS/kiosk_login_zh.png"; then
      echo "FAIL: the English and Chinese screenshots are identical"
      status=1
    fi
  fi
  [ "$status" = 0 ] && echo "kiosk window check: 1 passed, 0 failed" || echo "kiosk window check: 0 passed, 1 failed"
  exit "$status"
fi

# Inside Xvfb from here on.
. "$(dirname "$0")/../support/x_checks.sh"
LOG=$(mktemp)
openbox --sm-disable >/dev/null 2>&1 &
WM=$!
booth_pid=""
cleanup() {
  [ -n "$booth_pid" ] && kill "$booth_pid" 2>/dev/null || true
  kill "$WM" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -f "$LOG"
}
trap cleanup EXIT

# openbox owns the screen once it sets its check window on the root.
wait_for_window_manager || { echo "FAIL: openbox did not start within 120 s"; exit 1; }

QT_QPA_PLATFORM=xcb "$BOOTH" >"$LOG" 2>&1 &
booth_pid=$!

fail() {
  echo "FAIL ($KIOSK_LANG): $1"
  echo "--- booth output"; cat "$LOG"
  exit 1
}

wid=""
for _ in $(seq 200); do
  wid=$(xdotool search --onlyvisible --name '^Lumora Android$' 2>/dev/null | head -n 1 || true)
  [ -n "$wid" ] && break
  kill -0 "$booth_pid" 2>/dev/null || fail "the booth exited"
  sleep 0.05
done
[ -n "$wid" ] || fail "no window titled Lumora Android"

has_states() {
  state=$(xprop -id "$wid" _NET_WM_STATE 2>/dev/null || true)
  echo "$state" | grep -q _NET_WM_STATE_ABOVE && echo "$state" | grep -q _NET_WM_STATE_FULLSCREEN &&
    ! echo "$state" | grep -q _NET_WM_STATE_HIDDEN
}
wait_states() {
  for _ in $(seq 200); do
    has_states && return 0
    sleep 0.05
  done
  return 1
}

wait_states || fail "kiosk states missing: $(xprop -id "$wid" _NET_WM_STATE)"
wait_for_geometry "$wid" 1920x1080 || fail "window is $geometry, not the whole screen"

# Let the first frame settle, then photograph the screen.
sleep 1
import -window root "$SHOTS/kiosk_login_$KIOSK_LANG.png" || fail "screenshot failed"

xdotool windowminimize --sync "$wid" || fail "minimise failed"
for _ in $(seq 100); do
  xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN && break
  sleep 0.05
done
xprop -id "$wid" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN || fail "window did not minimise"

xdotool windowactivate "$wid" 2>/dev/null || xdotool windowmap "$wid"
wait_states || fail "states not back after restore: $(xprop -id "$wid" _NET_WM_STATE)"
grep -q "窗口从任务栏恢复" "$LOG" || fail "the restore was not seen by the booth"
kill -0 "$booth_pid" 2>/dev/null || fail "the booth exited"
echo "ok ($KIOSK_LANG): above + fullscreen, restored after minimise"

kill "$booth_pid" 2>/dev/null || true
wait "$booth_pid" 2>/dev/null || true
booth_pid=""
QT_QPA_PLATFORM=xcb "$PROBE" >"$LOG" 2>&1 || fail "the booth's own ways out and back (probe)"
echo "ok ($KIOSK_LANG): back above + fullscreen after the booth's own minimises, its file dialog and a browser"
