#!/usr/bin/env bash
# Creates the local account that the SSH tests log in as (through their own sshd, which listens
# on 127.0.0.1 only). Idempotent: an existing account only gets its password set again. Needs
# root; the password is the test constant in tests/support/sshd.hpp.
set -euo pipefail
user=parlowen-test
password='parlowen-test-pw'
if [[ $(id -u) -ne 0 ]]; then
  echo "test-users.sh: needs root" >&2
  exit 1
fi
if ! id -u "$user" >/dev/null 2>&1; then
  useradd --create-home --shell /bin/bash "$user"
fi
echo "$user:$password" | chpasswd
