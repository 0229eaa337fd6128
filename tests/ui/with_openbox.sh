#!/bin/sh
# Runs a test program under openbox on the X display given (xvfb-run's):
# the manager takes the screen before the program connects, as on a desktop.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null' EXIT
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ $tries -gt 600 ] || ! kill -0 $wm 2>/dev/null; then
        echo "openbox did not take the screen (tools/deps.sh installs it)" >&2
        exit 1
    fi
    sleep 0.1
done
# The test stops and kills the manager to see what windows do then.
WM_PID=$wm "$@"
