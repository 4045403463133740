// The cost that an encrypted PEM key file asks of its key derivation, checked before OpenSSL
// (directly or through libssh) derives anything.
#pragma once

#include "ssh/keys/keys.hpp"

namespace parlowen::ssh {

// Every "ENCRYPTED PRIVATE KEY" block of the text: PBKDF2 iterations (PBES2 and the older
// PBES1 and PKCS#12 schemes) and scrypt's work within `limits`, and every one of these numbers
// a count from 1 up. Blocks that cannot be read pass: reading the key then reports them.
Status check_pem_kdf_cost(std::string_view text, const KdfLimits& limits);

}  // namespace parlowen::ssh
