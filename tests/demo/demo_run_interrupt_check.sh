#!/bin/sh
# An interrupted run takes everything down: the run is started with a booth
# that never ends by itself, then sent SIGINT (as Ctrl+C sends it); the run
# must end the booth, stop its cupsd and remove its cups-pdf instance files.
# With its output read to the end; with the reader of its output gone first
# (a pipe into tee that the same Ctrl+C ended), where the run's next line
# must not end it before it took its printing down; and as a terminal sends
# Ctrl+C, to the run's whole process group, where a booth that takes a
# moment to quit on it must be left to end by itself, with no termination
# signal of the run's in the middle of its quit.
#   demo_run_interrupt_check.sh <lumora-demo-run> <folder>
set -eu
RUN=$1
FOLDER=$2
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the run's CUPS server needs root"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A booth that quits a second after SIGINT and notes every signal it got.
cat >"$work/slow-booth" <<'BOOTH'
#!/bin/sh
trap 'echo INT >>"$1"; sleep 1; exit 0' INT
trap 'echo TERM >>"$1"; exit 0' TERM
: >"$1.ready"
while :; do sleep 0.1; done
BOOTH
chmod +x "$work/slow-booth"

# interrupt <case>: "read", "reader-gone" or "terminal"; non-zero when
# something was left.
interrupt() {
  home="$work/home-$1"
  log="$work/log-$1"
  mkdir -p "$home"
  : >"$log"
  reader=""
  if [ "$1" = reader-gone ]; then
    mkfifo "$work/out-$1"
    cat "$work/out-$1" >"$log" &
    reader=$!
    out="$work/out-$1"
  else
    out="$log"
  fi
  if [ "$1" = terminal ]; then
    # Its own process group, which the Ctrl+C below goes to as a terminal's
    # does; SIGINT not ignored, as a command started with & gets it, so
    # that the booth may take it.
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" \
      perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "$ARGV[0]: $!"' -- setsid "$RUN" --booth "$work/slow-booth" --folder "$FOLDER" --state-dir "$FOLDER/ca" \
      --fake-camera -- "$work/signals" >"$out" 2>&1 &
    booth="$FOLDER/booth/slow-booth"
  else
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" \
      "$RUN" --booth /bin/sleep --folder "$FOLDER" --state-dir "$FOLDER/ca" --fake-camera -- 600 \
      >"$out" 2>&1 &
    booth="$FOLDER/booth/sleep"
  fi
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
    echo "interrupt ($1): the run did not start its booth" >&2
    kill "$run" 2>/dev/null || true
    return 1
  fi
  if [ "$1" = terminal ]; then
    # A Ctrl+C before the booth took its signals would end it outright.
    for _ in $(seq 1200); do
      [ -e "$work/signals.ready" ] && break
      sleep 0.05
    done
  fi
  if [ -n "$reader" ]; then
    kill "$reader"
    wait "$reader" 2>/dev/null || true
  fi
  if [ "$1" = terminal ]; then
    perl -e 'kill "INT", -$ARGV[0] or die "kill: $!"' "$run"
  else
    kill -INT "$run"
  fi
  status=0
  wait "$run" || status=$?
  cat "$log"
  failed=0
  if [ "$status" != 130 ]; then
    echo "interrupt ($1): the run ended with $status, not 130" >&2
    failed=1
  fi
  if [ "$1" = terminal ] && [ "$(cat "$work/signals" 2>/dev/null)" != INT ]; then
    echo "interrupt ($1): the booth got $(cat "$work/signals" | tr '\n' ' ')rather than its Ctrl+C alone" >&2
    failed=1
  fi
  for exe in /proc/[0-9]*/exe /proc/[0-9]*/cmdline; do
    case "$exe" in
      */exe) what=$(readlink "$exe" 2>/dev/null) ;;
      *) what=$( { tr '\0' ' ' <"$exe"; } 2>/dev/null | cut -d' ' -f2) ;;
    esac
    if [ "$what" = "$booth" ]; then
      pid=${exe#/proc/}
      echo "interrupt ($1): the booth still runs (${pid%%/*})" >&2
      kill "${pid%%/*}" 2>/dev/null || true
      failed=1
    fi
  done
  sh "$(dirname "$0")/demo_taken_down.sh" "$log" "$FOLDER" || failed=1
  return "$failed"
}

failed=0
interrupt read || failed=1
interrupt reader-gone || failed=1
interrupt terminal || failed=1
exit "$failed"
