#!/usr/bin/env bash
# Installs the desktop program for the current user, or removes it again: the executable in
# ~/.local/bin, its desktop entry and its icon under the XDG data folder (~/.local/share by
# default). The entry's name, parlowen.desktop, is the application id that the launcher-entry
# badge names, and its StartupWMClass is the window's class, so docks put the window under the
# entry. Uninstalling removes exactly these three files.
#   scripts/install.sh install BUILT_EXECUTABLE
#   scripts/install.sh uninstall
set -euo pipefail
cd "$(dirname "$0")/.."

home=${HOME:?HOME is not set}
data=${XDG_DATA_HOME:-}
[[ $data == /* ]] || data="$home/.local/share" # the base-directory rules ignore a relative value
bin="$home/.local/bin/parlowen"
entry="$data/applications/parlowen.desktop"
icon="$data/icons/hicolor/scalable/apps/parlowen.svg"

# An Exec argument by the Desktop Entry rules: quoted, with ", `, $ and \ escaped inside the
# quotes, then \ and % escaped once more for the key file's own string syntax.
exec_arg() {
  local s=$1
  s=${s//\\/\\\\}
  s=${s//\"/\\\"}
  s=${s//\`/\\\`}
  s=${s//\$/\\\$}
  s="\"$s\""
  s=${s//\\/\\\\}
  s=${s//%/%%}
  printf '%s' "$s"
}

# Written beside the target and renamed over it: a running copy of the program keeps its file.
put() {
  local mode=$1 from=$2 to=$3
  mkdir -p "$(dirname "$to")"
  local tmp
  tmp=$(mktemp "$to.XXXXXX")
  cat "$from" >"$tmp"
  chmod "$mode" "$tmp"
  mv -f "$tmp" "$to"
}

case ${1:-} in
  install)
    exe=${2:?the built executable}
    [[ -x $exe ]] || { echo "install: $exe is not built (make build)" >&2; exit 1; }
    put 0755 "$exe" "$bin"
    put 0644 icons/parlowen.svg "$icon"
    desktop=$(mktemp)
    trap 'rm -f "$desktop"' EXIT
    cat >"$desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Parlowen
GenericName=Terminal
Comment=Terminal for remote machines over SSH, with awareness of AI coding agents
Exec=$(exec_arg "$bin")
Icon=parlowen
Terminal=false
Categories=System;TerminalEmulator;
Keywords=ssh;sftp;terminal;shell;agent;
StartupNotify=true
StartupWMClass=Parlowen
ENTRY
    put 0644 "$desktop" "$entry"
    printf 'installed %s\n          %s\n          %s\n' "$bin" "$entry" "$icon"
    ;;
  uninstall)
    rm -f "$bin" "$entry" "$icon"
    printf 'removed %s\n        %s\n        %s\n' "$bin" "$entry" "$icon"
    ;;
  *)
    echo "usage: $0 install BUILT_EXECUTABLE | uninstall" >&2
    exit 2
    ;;
esac
