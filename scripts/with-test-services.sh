#!/usr/bin/env bash
# Runs a test command in surroundings of its own, the same on a bare build machine and on a
# developer's desktop: a private X display (Xvfb), a private D-Bus session on which no service of
# the machine can be started, and a fresh HOME with its XDG folders. Nothing of the caller's
# reaches the tests: not their display or Wayland compositor, session bus, keyring, ssh agent,
# ~/.ssh or locale. Each test starts its own sshd and keyring where it needs one. Everything
# started here stops when the command ends, or with this script if it is killed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bus_conf=$here/../tests/support/session-bus.conf
# Guards against a display or bus that never comes up, not a measure of speed.
ready_limit=600 # tenths of a second

root=$(mktemp -d "${TMPDIR:-/tmp}/parlowen-tests.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits until a service has written its address to a file, or fails naming it.
wait_for_file() {
  local file=$1 what=$2 pid=$3
  for ((i = 0; i < ready_limit; i++)); do
    [[ -s $file ]] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "with-test-services: $what did not start" >&2
  cat "$root/$what.log" >&2 2>/dev/null || true
  exit 1
}

# A clean environment: the caller's desktop session, agent and language stay outside.
unset DISPLAY XAUTHORITY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SSH_AUTH_SOCK SSH_AGENT_PID \
  GNOME_KEYRING_CONTROL GPG_AGENT_INFO XDG_SESSION_ID XDG_SESSION_TYPE XDG_SESSION_CLASS \
  XDG_SESSION_DESKTOP XDG_CURRENT_DESKTOP DESKTOP_SESSION XDG_SEAT XDG_VTNR XDG_DATA_DIRS \
  XDG_CONFIG_DIRS LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES LC_NUMERIC LC_TIME LC_COLLATE \
  LC_MONETARY LC_PAPER LC_NAME LC_ADDRESS LC_TELEPHONE LC_MEASUREMENT LC_IDENTIFICATION
export LANG=C.UTF-8 TZ=UTC SHELL=/bin/bash
export HOME=$root/home XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data \
  XDG_CACHE_HOME=$root/cache XDG_STATE_HOME=$root/state XDG_RUNTIME_DIR=$root/run
mkdir -m 700 "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
# GTK on X only; settings in memory rather than through the machine's dconf; files through the
# kernel, not a virtual file-system daemon; no accessibility bus.
export GDK_BACKEND=x11 GSETTINGS_BACKEND=memory GIO_USE_VFS=local NO_AT_BRIDGE=1

# The display: the server picks a free number and writes it to fd 3 once it accepts clients. It
# takes any cookie of its authority file, whatever display the entry names.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
(umask 077 && : >"$root/xvfb.auth" && : >"$root/Xauthority")
# The cookie goes in on standard input, never on a command line that other users can list.
printf 'add :0 . %s\n' "$cookie" | xauth -q -f "$root/xvfb.auth" source -
setpriv --pdeathsig KILL -- Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -auth "$root/xvfb.auth" \
  3>"$root/display" >"$root/xvfb.log" 2>&1 &
pids+=($!)
wait_for_file "$root/display" xvfb "${pids[-1]}"
export DISPLAY=:$(tr -d '\n' <"$root/display")
export XAUTHORITY=$root/Xauthority
printf 'add %s . %s\n' "$DISPLAY" "$cookie" | xauth -q -f "$XAUTHORITY" source -

setpriv --pdeathsig KILL -- dbus-daemon --config-file="$bus_conf" --address="unix:path=$root/bus" --nofork \
  --print-address=3 3>"$root/bus.address" >"$root/dbus.log" 2>&1 &
pids+=($!)
wait_for_file "$root/bus.address" dbus "${pids[-1]}"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$root/bus.address")
export DBUS_SESSION_BUS_ADDRESS

"$@"
