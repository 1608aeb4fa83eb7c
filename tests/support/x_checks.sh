# Shell helpers of the checks that run on a private X server with openbox,
# sourced once the server is up (DISPLAY set).

# Waits until openbox owns the screen (its check window on the root): a
# window mapped before that never gets its full-screen state applied. A
# loaded machine can take seconds. Fails after 30 s.
wait_for_window_manager() {
  for _ in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  return 1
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
