// OpenSSH key files held only in memory: libssh reads keys from the text of such a file alone
// (it has no public importer for raw components or for a decoded body).
#pragma once

#include "ssh/keys/keys.hpp"
#include "ssh/keys/wire.hpp"

#include <optional>
#include <string>

namespace parlowen::ssh {

// Builds a libssh key from the SSH wire fields of a key, by way of an unencrypted file.
// `public_blob` is the key's public blob (RFC 4253 form); `key_fields` are the key's fields as
// an OpenSSH private section lists them, beginning with the key type (for RSA: type, n, e, d,
// iqmp, p, q).
Result<SshKey> key_from_openssh_fields(Bytes public_blob, Bytes key_fields, std::string_view comment);

// libssh's key from `blob`, the decoded body of an OpenSSH key file, written out anew as
// ssh-keygen writes it, so that libssh reads exactly these bytes; none when libssh refuses it
// (or the passphrase). The text made for libssh is wiped.
SshKey import_openssh_blob(Bytes blob, const std::optional<std::string>& passphrase);

}  // namespace parlowen::ssh
