// PEM key files, read by our own code. OpenSSL's reader goes its own way through a file (it
// skips blocks it cannot read, takes headers on any block, and removes a legacy encryption
// layer before it looks at what lies beneath), so a file's cost cannot be checked by reading it
// otherwise and then handing OpenSSL the file. Here the file's one block is read, each layer of
// encryption is removed after its parameters were checked, and the libraries are handed the
// plain key alone, from which nothing is derived.
#pragma once

#include "ssh/keys/keys.hpp"
#include "ssh/keys/wire.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace parlowen::ssh {

// A plain private key: the DER of PKCS#1 RSA, SEC1 EC or DSA, or of PKCS#8 PrivateKeyInfo, with
// the PEM label that names that form.
struct PlainPemKey {
    std::string label;  // "RSA PRIVATE KEY", "EC PRIVATE KEY", "DSA PRIVATE KEY" or "PRIVATE KEY"
    SecretBytes der;
    bool encrypted = false;  // whether the file held it encrypted
};

// The key of a PEM file that holds one block: one of the labels above, plain or under legacy
// encryption (Proc-Type and DEK-Info headers: the key from the passphrase by one round of MD5,
// then a CBC cipher), or "ENCRYPTED PRIVATE KEY" (PKCS#8 with PBES2, PBES1 or a PKCS#12
// scheme, checked against `limits` before the passphrase is looked at). Text around the block
// is ignored. The failure texts:
//   "unsupported key file: more than one PEM block"
//   "unsupported PEM key: legacy encryption over PKCS#8" (DEK-Info on a PKCS#8 block)
//   "unsupported PEM key cipher {name}"
//   "unsupported or damaged key" (a block that cannot be read, another label or header)
//   check_pkcs8_scheme's texts;
//   "the key is encrypted and no passphrase was given", "wrong passphrase or damaged key".
Result<PlainPemKey> read_pem_key(std::string_view text, const std::optional<std::string>& passphrase,
                                 const KdfLimits& limits);

// `der` in PEM armour under `label`, in base64 lines of `width` characters. Callers that armour
// a key wipe the text when done with it.
std::string pem_text(std::string_view label, Bytes der, std::size_t width = 64);

}  // namespace parlowen::ssh
