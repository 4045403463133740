#!/bin/sh
# Runs a command on a private X display (Xvfb) with a private session bus, so tests never touch
# the user's desktop and every bus service they meet is one they started.
set -eu
# No accessibility bus: it would be one more daemon outliving the test.
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- "$@"
