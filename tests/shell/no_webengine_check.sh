#!/bin/sh
# The booth starts without Qt WebEngine: neither the executable nor any
# library it needs at start-up links it. The web view's module, which does,
# lies beside the executable for the admin pages to load.
booth="$1"
set -e
test -x "$booth"
if ldd "$booth" | grep -i webengine; then
  echo "FAIL: the booth links Qt WebEngine at start-up" >&2
  exit 1
fi
module="$(dirname "$booth")/liblumora_webengine.so"
test -f "$module" || { echo "FAIL: $module missing" >&2; exit 1; }
ldd "$module" | grep -qi webengine || { echo "FAIL: $module does not link Qt WebEngine" >&2; exit 1; }
echo "ok: booth without Qt WebEngine, module at $module"
