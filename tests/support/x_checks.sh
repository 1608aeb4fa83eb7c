# Shell helpers of the checks that run on a private X server with openbox,
# sourced once the server is up (DISPLAY set).

# Waits until openbox owns the screen (its check window on the root): a
# window mapped before that never gets its full-screen state applied. A
# loaded machine can take long, so the wait is by the clock, not by tries;
# an openbox ($WM, when set) that ended without owning the screen is started
# again, its pid left in $WM. Fails after 120 s.
wait_for_window_manager() {
  deadline=$(( $(date +%s) + 120 ))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    if [ -n "${WM:-}" ] && ! process_runs "$WM"; then
      openbox --sm-disable >/dev/null 2>&1 &
      WM=$!
    fi
    sleep 0.05
  done
  return 1
}

# Whether process $1 runs (an ended child not yet waited for does not).
process_runs() {
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Waits until window $1 is $2 large (e.g. 1920x1080): the window manager
# sets a window's full-screen state before it has resized it. Leaves the
# last size seen in $geometry; fails after 10 s.
wait_for_geometry() {
  for _ in $(seq 200); do
    geometry=$(xdotool getwindowgeometry "$1" 2>/dev/null | sed -n 's/.*Geometry: //p')
    [ "$geometry" = "$2" ] && return 0
    sleep 0.05
  done
  return 1
}
