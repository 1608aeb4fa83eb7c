#!/bin/sh
# Whether a demo run took its printing down: no cupsd of the server named in
# its output still runs, and no cups-pdf instance file writing into its
# prints folder is left in /etc/cups.
#   demo_taken_down.sh <the run's output> <its folder>
set -eu
LOG=$1
FOLDER=$2
status=0
server=$(sed -n 's/^CUPS server: //p' "$LOG")
if [ -z "$server" ]; then
  echo "taken down: the run named no CUPS server" >&2
  exit 1
fi
for cmdline in /proc/[0-9]*/cmdline; do
  if tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -qF "$server/cupsd.conf"; then
    echo "taken down: the run's cupsd still runs (${cmdline%/cmdline})" >&2
    status=1
  fi
done
if [ -e "$server" ]; then
  echo "taken down: $server is still there" >&2
  status=1
fi
if grep -lF "$FOLDER/prints" /etc/cups/cups-pdf-*.conf 2>/dev/null; then
  echo "taken down: cups-pdf instance files of the run are left in /etc/cups" >&2
  status=1
fi
exit "$status"
