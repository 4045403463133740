// Builds a libssh key from the SSH wire fields of a key, by way of an unencrypted OpenSSH key
// file held only in memory (libssh has no public importer for raw components).
#pragma once

#include "ssh/keys/keys.hpp"
#include "ssh/keys/wire.hpp"

namespace parlowen::ssh {

// `public_blob` is the key's public blob (RFC 4253 form); `key_fields` are the key's fields as
// an OpenSSH private section lists them, beginning with the key type (for RSA: type, n, e, d,
// iqmp, p, q).
Result<SshKey> key_from_openssh_fields(Bytes public_blob, Bytes key_fields, std::string_view comment);

}  // namespace parlowen::ssh
