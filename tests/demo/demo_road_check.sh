#!/bin/sh
# The run command's demo with the walk demo_road_check as its booth, on a
# private X display; afterwards nothing of the run's printing may be left:
# neither its cupsd nor its cups-pdf instance files in /etc/cups.
#   demo_road_check.sh <lumora-demo-run> <demo_road_check> <folder> <code>
set -eu
RUN=$1
CHECK=$2
FOLDER=$3
CODE=$4
if [ "$(id -u)" != 0 ]; then
  echo "SKIP: the run's CUPS server needs root"
  exit 77
fi
here=$(dirname "$0")
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
sh "$here/../guest/xvfb_walk.sh" "$RUN" --booth "$CHECK" --folder "$FOLDER" --state-dir "$FOLDER/ca" \
  --code "$CODE" --fake-camera >"$log" 2>&1 || status=$?
cat "$log"
sh "$here/demo_taken_down.sh" "$log" "$FOLDER" || status=1
exit "$status"
