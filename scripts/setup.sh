#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12: Debian packages first, then
# the page's npm packages. Idempotent, and quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libboost1.81-dev nlohmann-json3-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libtomlplusplus-dev libsecret-1-dev gnome-keyring libsecret-tools
  libgtest-dev libgmock-dev
  nodejs npm
  xvfb xauth xdotool xclip x11-apps xterm openbox libxtst-dev dbus dbus-x11 chromium zsh tmux fonts-noto-cjk
  fonts-noto-color-emoji desktop-file-utils
  libssh-dev libssl-dev libsodium-dev libcurl4-openssl-dev libargon2-dev libicu-dev libpng-dev
  openssh-server openssh-sftp-server openssh-client putty-tools openssl
  clang libclang-rt-dev llvm
)

# Every program that the build, the tests and their services call, with the package that brings
# it: checked after the install, so that a missing one stops the set-up here, by name, rather
# than failing a test late.
programs=(
  cmake:cmake ninja:ninja-build g++:build-essential make:build-essential pkg-config:pkg-config ccache:ccache git:git
  node:nodejs npm:npm
  Xvfb:xvfb xauth:xauth xdotool:xdotool xclip:xclip xwd:x11-apps xlogo:x11-apps xterm:xterm openbox:openbox
  desktop-file-validate:desktop-file-utils
  dbus-daemon:dbus dbus-send:dbus
  gnome-keyring-daemon:gnome-keyring secret-tool:libsecret-tools
  /usr/bin/chromium:chromium
  /usr/sbin/sshd:openssh-server /usr/lib/openssh/sftp-server:openssh-sftp-server
  ssh:openssh-client sftp:openssh-client ssh-keygen:openssh-client ssh-agent:openssh-client
  puttygen:putty-tools openssl:openssl zsh:zsh tmux:tmux
  bash:bash setpriv:util-linux timeout:coreutils id:coreutils useradd:passwd chpasswd:passwd
  clang:clang clang++:clang llvm-symbolizer:llvm xargs:findutils
)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from elsewhere; a working node and npm on PATH is enough.
  if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null 2>&1; then continue; fi
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ $status == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  # The tests start their own sshd on 127.0.0.1; a system-wide one that the package may have
  # started on port 22 is not ours to leave running.
  if [[ " ${missing[*]} " == *" openssh-server "* ]] && command -v systemctl >/dev/null 2>&1; then
    $sudo systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
  fi
fi

# The page's packages: reinstall only when the lock file changed since the last install.
if [[ ! -f ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
  echo "setup: installing the page's npm packages"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi

absent=()
for entry in "${programs[@]}"; do
  program=${entry%%:*}
  if [[ $program == /* ]]; then [[ -x $program ]] && continue; else command -v "$program" >/dev/null 2>&1 && continue; fi
  absent+=("$program (package ${entry#*:})")
done
if ((${#absent[@]})); then
  printf 'setup: not found after installing: %s\n' "${absent[@]}" >&2
  exit 1
fi
