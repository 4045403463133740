/*
 * Seals a document under a password into one self-contained byte string, and opens such a string
 * again. Sealing derives the key from password and salt and encrypts straight into the file's
 * buffer; unsealing takes salt and nonce back out of the file, so the password is all the reader
 * has to supply. Both directions go through derive_key and hold the result in a Key, which zeroes
 * itself on return.
 */
#include "bundle/bundle_file.hpp"

#include "bundle/bundle_io.hpp"
#include "core/text.hpp"

#include <sodium.h>

#include <exception>

namespace parlowen::bundle::bundle_file {

namespace {

// libsodium takes these buffers as bare pointers and assumes their sizes, so a constant that
// disagrees must stop the build instead of overrunning an array.
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == kKeyBytes);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kTagBytes);
static_assert(crypto_pwhash_SALTBYTES == kSaltBytes);

// The derived key; zeroed when it goes away, whichever way the function that holds it ends.
class Key {
public:
    Key() = default;
    ~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    std::span<std::uint8_t, kKeyBytes> span() { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::array<std::uint8_t, kKeyBytes> bytes_{};
};

bool sodium_ready() {
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure; the static keeps the first answer for later calls.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

Error derivation_failed(const std::string& reason) { return fail("key derivation failed: " + reason); }

}  // namespace

// The memory limit goes to libsodium in bytes: 19456 * 1024 = 19,922,944.
Status derive_key(std::string_view password, const Salt& salt, std::span<std::uint8_t, kKeyBytes> key) {
    if (!sodium_ready()) return fail("the crypto library could not be initialised");
    // libsodium's Argon2id always runs with one lane.
    const int r = crypto_pwhash(key.data(), key.size(), password.data(), password.size(), salt.data(), kArgonPasses,
                                kArgonMemoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13);
    if (r != 0) return fail("Argon2id could not run (out of memory?)");
    return {};
}

Result<std::string> seal_with(std::string_view document, std::string_view password, const Salt& salt,
                              const Nonce& nonce) {
    Key key;
    if (Status st = derive_key(password, salt, key.span()); !st) return derivation_failed(st.error());
    if (document.size() >= kPlaintextLimit) return fail("encryption failed");

    std::string file;
    // Sized in full before `cipher` is taken, since a later reallocation would leave that pointer
    // dangling. A 100-byte document gives 149 bytes, with ciphertext at 33 and the tag at 133.
    file.resize(kOverhead + document.size());
    file.replace(0, kHead.size(), kHead);
    std::copy(salt.begin(), salt.end(), file.begin() + kSaltAt);
    std::copy(nonce.begin(), nonce.end(), file.begin() + kNonceAt);
    auto* cipher = reinterpret_cast<unsigned char*>(file.data() + kCipherAt);
    unsigned long long tag_len = 0;
    const int r = crypto_aead_chacha20poly1305_ietf_encrypt_detached(
        cipher, cipher + document.size(), &tag_len, reinterpret_cast<const unsigned char*>(document.data()),
        document.size(), nullptr, 0, nullptr, nonce.data(), key.data());
    if (r != 0 || tag_len != kTagBytes) return fail("encryption failed");
    return file;
}

Result<std::string> seal(std::string_view document, std::string_view password) {
    Salt salt;
    Nonce nonce;
    try {
        // A new salt gives each file its own key, even when the password is the same.
        core::random_bytes(salt);
        core::random_bytes(nonce);
    } catch (const std::exception& e) {
        return fail(std::string("random source failed: ") + e.what());
    }
    return seal_with(document, password, salt, nonce);
}

Result<std::string> unseal(std::string_view file, std::string_view password) {
    // The size test must precede the fixed offsets below and keeps `length` from wrapping; a file
    // of exactly 49 bytes passes with length 0.
    if (file.size() < kOverhead || !file.starts_with(kHead)) return fail("not a Parlowen export file");
    Salt salt;
    std::copy(file.begin() + kSaltAt, file.begin() + kNonceAt, salt.begin());
    Key key;
    if (Status st = derive_key(password, salt, key.span()); !st) return derivation_failed(st.error());

    const std::size_t length = file.size() - kOverhead;
    if (length >= kPlaintextLimit) return fail("wrong master password (or corrupted file)");
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    std::string document(length, '\0');
    const int r = crypto_aead_chacha20poly1305_ietf_decrypt_detached(
        reinterpret_cast<unsigned char*>(document.data()), nullptr, bytes + kCipherAt, length,
        bytes + kCipherAt + length, nullptr, 0, bytes + kNonceAt, key.data());
    if (r != 0) {
        // libsodium leaves the output alone when the tag is wrong; wiping costs nothing.
        wipe_buffer(document);
        return fail("wrong master password (or corrupted file)");
    }
    return document;
}

}  // namespace parlowen::bundle::bundle_file
