#!/bin/sh
# The booth starts without the heavy libraries: neither the executable nor
# any library it needs at start-up links Qt WebEngine, OpenCV, CUPS or Qt
# Multimedia. Each lives in its module beside the executable, which links it
# and is loaded on first use.
booth="$1"
set -e
test -x "$booth"
folder="$(dirname "$booth")"
needed="$(ldd "$booth")"
status=0
# pattern in ldd's output, the module that holds it
for pair in "webengine liblumora_webengine.so" "libopencv_ liblumora_opencv.so" \
            "libcups\. liblumora_cups.so" "libqt6multimedia liblumora_qtcamera.so"; do
  pattern="${pair% *}"
  module="$folder/${pair#* }"
  if printf '%s\n' "$needed" | grep -i "$pattern"; then
    echo "FAIL: the booth links $pattern at start-up" >&2
    status=1
  fi
  if ! test -f "$module"; then
    echo "FAIL: $module missing" >&2
    status=1
  elif ! ldd "$module" | grep -qi "$pattern"; then
    echo "FAIL: $module does not link $pattern" >&2
    status=1
  elif ldd "$module" | grep -q "not found"; then
    echo "FAIL: $module needs a library that is not found" >&2
    status=1
  fi
done
test "$status" = 0 || exit 1
echo "ok: the booth links $(printf '%s\n' "$needed" | wc -l) libraries, none of Qt WebEngine, OpenCV, CUPS or Qt Multimedia; their modules lie in $folder"
