#!/usr/bin/env bash
# Runs a test command with the services the tests need: a private X display (Xvfb) for the
# desktop host, and a private D-Bus session. Each test starts its own sshd and keyring where
# it needs one. Everything started here stops when the command ends.
set -euo pipefail
export NO_AT_BRIDGE=1
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- "$@"
fi
exec dbus-run-session -- "$@"
