#!/bin/sh
# Runs a test program on a fresh X display with openbox as its window
# manager, in an empty home folder:  xvfb_walk.sh <test program> [arguments...]
# Of the caller's environment only PATH, QTWEBENGINE_DISABLE_SANDBOX (a
# walk with the admin web view runs as root) and XVFB_SCREEN (the display's
# size) pass through.
set -eu
if [ -z "${XVFB_WALK_INNER:-}" ]; then
  home=$(mktemp -d)
  runtime=$(mktemp -d)
  chmod 700 "$runtime"
  status=0
  env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$runtime" LANG=C.UTF-8 \
      QT_QPA_FONTDIR=/usr/share/fonts XVFB_WALK_INNER=1 \
      ${QTWEBENGINE_DISABLE_SANDBOX:+QTWEBENGINE_DISABLE_SANDBOX=$QTWEBENGINE_DISABLE_SANDBOX} \
      ${XVFB_SCREEN:+XVFB_SCREEN=$XVFB_SCREEN} \
      sh "$(dirname "$0")/../support/xvfb_run.sh" sh "$0" "$@" || status=$?
  rm -rf "$home" "$runtime"
  exit "$status"
fi

. "$(dirname "$0")/../support/x_checks.sh"
openbox --sm-disable >/dev/null 2>&1 &
WM=$!
trap 'kill "$WM" 2>/dev/null || true' EXIT
# The walk does not start before openbox owns the screen.
if ! wait_for_window_manager; then
  echo "xvfb_walk: openbox did not start within 120 s" >&2
  exit 1
fi
QT_QPA_PLATFORM=xcb "$@"
