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

# The password is no secret, so the machine's own sshd (if any) must never accept this account;
# the tests' sshd runs with a config of its own and does not read this drop-in.
if [[ -d /etc/ssh/sshd_config.d ]]; then
  printf 'DenyUsers %s\n' "$user" > /etc/ssh/sshd_config.d/parlowen-test-deny.conf
fi
