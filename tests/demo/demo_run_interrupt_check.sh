#!/bin/sh
# An interrupted run takes everything down: the run is started with a booth
# that never ends by itself, then sent SIGINT (as Ctrl+C sends it); the run
# must end the booth, stop its cupsd and remove its cups-pdf instance files.
#   demo_run_interrupt_check.sh <lumora-demo-run> <folder>
set -eu
RUN=$1
FOLDER=$2
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the run's CUPS server needs root"
  exit 77
fi
home=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$home" "$log"' EXIT
env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" \
  "$RUN" --booth /bin/sleep --folder "$FOLDER" --state-dir "$FOLDER/ca" --fake-camera -- 600 \
  >"$log" 2>&1 &
run=$!
started=0
for _ in $(seq 1200); do
  if grep -q '^Stop: ' "$log"; then
    started=1
    break
  fi
  kill -0 "$run" 2>/dev/null || break
  sleep 0.05
done
if [ "$started" != 1 ]; then
  cat "$log"
  echo "interrupt: the run did not start its booth" >&2
  kill "$run" 2>/dev/null || true
  exit 1
fi
kill -INT "$run"
status=0
wait "$run" || status=$?
cat "$log"
failed=0
if [ "$status" != 130 ]; then
  echo "interrupt: the run ended with $status, not 130" >&2
  failed=1
fi
for exe in /proc/[0-9]*/exe; do
  if [ "$(readlink "$exe" 2>/dev/null)" = "$FOLDER/booth/sleep" ]; then
    echo "interrupt: the booth still runs (${exe%/exe})" >&2
    failed=1
  fi
done
sh "$(dirname "$0")/demo_taken_down.sh" "$log" "$FOLDER" || failed=1
exit "$failed"
