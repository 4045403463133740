// The cost that an encrypted PKCS#8 key asks of its key derivation, checked before OpenSSL
// derives anything from it.
#pragma once

#include "ssh/keys/keys.hpp"

#include <openssl/types.h>

namespace parlowen::ssh {

// The encryption scheme of an encrypted PKCS#8 key (the algorithm of its
// EncryptedPrivateKeyInfo), read as OpenSSL's PKCS8_decrypt reads it: PBES2 with PBKDF2 or
// scrypt, or one of the older PBES1 and PKCS#12 schemes, each with its work within `limits`
// and every count a number from 1 up. A scheme, or parameters, that cannot be read here are
// refused, since OpenSSL is then handed nothing but this same scheme.
Status check_pkcs8_scheme(const X509_ALGOR* scheme, const KdfLimits& limits);

}  // namespace parlowen::ssh
