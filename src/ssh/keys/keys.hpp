// Private-key files for public-key authentication: which formats we read and how a key file's
// text and passphrase become a libssh key. OpenSSH and PEM files go to libssh's importers;
// PuTTY .ppk files (versions 2 and 3) are read here.
#pragma once

#include "core/result.hpp"

#include <libssh/libssh.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::ssh {

struct SshKeyFree {
    void operator()(ssh_key k) const noexcept { ssh_key_free(k); }
};
using SshKey = std::unique_ptr<ssh_key_struct, SshKeyFree>;

// Turns the text of a private-key file into a key. Accepted: OpenSSH ("BEGIN OPENSSH PRIVATE
// KEY"), PEM PKCS#1 ("BEGIN RSA PRIVATE KEY"), SEC1 ("BEGIN EC PRIVATE KEY") and PKCS#8
// ("BEGIN PRIVATE KEY" / "BEGIN ENCRYPTED PRIVATE KEY"), plain or encrypted, and PuTTY .ppk
// versions 2 and 3. An absent passphrase means none was given; a present one (even empty) is
// used as it is. Never asks on a terminal. The error text says what is wrong with the key,
// never anything of the passphrase:
//   "the key is encrypted and no passphrase was given"
//   "wrong passphrase" / "wrong passphrase or damaged key"
//   "not a private key in a known format", "unsupported key type {name}", and texts about
//   a damaged or unsupported file.
Result<SshKey> read_private_key(std::string_view text, const std::optional<std::string>& passphrase);

// libssh's passphrase callback for its key importers: never asks, so an importer that needs a
// passphrase it was not given fails instead of prompting on a terminal.
int refuse_passphrase_prompt(const char* prompt, char* buf, std::size_t len, int echo, int verify, void* userdata);

}  // namespace parlowen::ssh
