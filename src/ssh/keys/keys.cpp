#include "ssh/keys/keys.hpp"

#include "core/text.hpp"
#include "ssh/keys/openssh_form.hpp"
#include "ssh/keys/owned.hpp"
#include "ssh/keys/pem.hpp"
#include "ssh/keys/ppk.hpp"
#include "ssh/keys/wire.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace parlowen::ssh {

namespace {

// Without a passphrase libssh would let OpenSSL ask on the terminal; this answers "no" instead.
constexpr std::string_view kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";

// The unencrypted head of an OpenSSH key file: its cipher, and the key derivation with its
// cost when there is one.
struct OpensshHead {
    std::string cipher;
    std::string kdf;
    std::uint32_t rounds = 0;  // of "bcrypt"
};

// The decoded body of an OpenSSH key file, wiped when it goes.
struct OpensshBlob {
    std::vector<std::uint8_t> bytes;
    OpensshBlob() = default;
    OpensshBlob(const OpensshBlob&) = delete;
    OpensshBlob& operator=(const OpensshBlob&) = delete;
    ~OpensshBlob() { wipe_memory(bytes.data(), bytes.size()); }
};

// The body between the markers, line ends and blanks left out, read as strict base64; false
// when it cannot be read so.
bool decode_openssh_body(std::string_view text, OpensshBlob& out) {
    auto begin = text.find(kOpensshBegin);
    auto end = text.find(kOpensshEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return false;
    std::string body;
    body.reserve(end - begin);  // no reallocation leaves key material behind
    for (char c : text.substr(begin + kOpensshBegin.size(), end - begin - kOpensshBegin.size())) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body += c;
    }
    auto decoded = core::base64_decode_strict(body);
    wipe_memory(body.data(), body.size());
    if (!decoded) return false;
    out.bytes = std::move(*decoded);
    return true;
}

// The ciphers that libssh 0.10 decrypts a key file with. ssh-keygen also offers AES-GCM and
// ChaCha20-Poly1305, which libssh lists but crashes on (it calls a function those ciphers lack),
// so a file encrypted with them, or with any other cipher, is refused before libssh reads it.
bool libssh_reads_cipher(std::string_view name) {
    for (std::string_view known :
         {"none", "aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes192-cbc", "aes256-cbc", "3des-cbc"}) {
        if (name == known) return true;
    }
    return false;
}

// The head, or the reason it is refused. libssh reads the cipher and KDF names as C strings, up
// to their first NUL, and derives with bcrypt whenever the KDF name reads "bcrypt" so. A name
// holding a NUL would be one name here and another there (a "bcrypt" whose rounds nobody
// checked), so such a head is refused, as is any KDF but the two that OpenSSH writes.
Result<OpensshHead> openssh_head(Bytes blob) {
    WireReader r(blob);
    auto magic = r.raw(15);
    auto cipher = r.string();
    auto kdf = r.string();
    auto kdf_options = r.string();
    if (!magic || as_text(*magic) != std::string_view("openssh-key-v1\0", 15) || !cipher || !kdf || !kdf_options) {
        return fail("unsupported or damaged key");
    }
    OpensshHead head{std::string(as_text(*cipher)), std::string(as_text(*kdf)), 0};
    if (head.cipher.find('\0') != std::string::npos || head.kdf.find('\0') != std::string::npos) {
        return fail("unsupported or damaged key");
    }
    if (!libssh_reads_cipher(head.cipher)) {
        if (!printable_name(head.cipher)) return fail("unsupported or damaged key");
        return fail("unsupported OpenSSH key cipher " + head.cipher);
    }
    if (head.kdf != "none" && head.kdf != "bcrypt") {
        if (!printable_name(head.kdf)) return fail("unsupported or damaged key");
        return fail("unsupported OpenSSH key derivation " + head.kdf);
    }
    if (head.kdf == "bcrypt") {
        // bcrypt's options: the salt, then the rounds (libssh reads them so, and ignores what follows).
        WireReader options(*kdf_options);
        auto salt = options.string();
        auto rounds = options.u32();
        if (!salt || !rounds) return fail("unsupported or damaged key");
        head.rounds = *rounds;
    }
    return head;
}

enum class Form { openssh, pem, unknown };

Form form_of(std::string_view text) {
    if (text.find(kOpensshBegin) != std::string_view::npos) return Form::openssh;
    auto begin = text.find("-----BEGIN ");
    if (begin != std::string_view::npos) {
        auto line_end = text.find('\n', begin);
        if (text.substr(begin, line_end - begin).find("PRIVATE KEY-----") != std::string_view::npos) return Form::pem;
    }
    return Form::unknown;
}

// libssh 0.10 takes an Ed25519 key from a PKCS#8 file without its public half and then cannot
// use it, so such keys are read with OpenSSL from their plain PKCS#8 and rebuilt from the raw key.
Result<SshKey> ed25519_from_pkcs8(Bytes der) {
    const unsigned char* p = der.data();
    Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
    Owned<EVP_PKEY, EVP_PKEY_free> pkey(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    std::uint8_t seed[32];
    std::uint8_t pub[32];
    std::size_t seed_len = sizeof seed;
    std::size_t pub_len = sizeof pub;
    if (!pkey || EVP_PKEY_get_raw_private_key(pkey.get(), seed, &seed_len) != 1 ||
        EVP_PKEY_get_raw_public_key(pkey.get(), pub, &pub_len) != 1 || seed_len != 32 || pub_len != 32) {
        wipe_memory(seed, sizeof seed);
        return fail("unsupported or damaged key");
    }
    std::vector<std::uint8_t> public_blob;
    put_string(public_blob, "ssh-ed25519");
    put_string(public_blob, Bytes(pub, 32));
    SecretBytes fields(128);
    put_string(fields.vec(), "ssh-ed25519");
    put_string(fields.vec(), Bytes(pub, 32));
    put_u32(fields.vec(), 64);
    fields.vec().insert(fields.vec().end(), seed, seed + 32);
    fields.vec().insert(fields.vec().end(), pub, pub + 32);
    wipe_memory(seed, sizeof seed);
    return key_from_openssh_fields(public_blob, fields.bytes(), "");
}

// PEM files. libssh (through OpenSSL) is handed only the plain key that our reading of the file
// gave, so it derives nothing, whatever layers, headers or further blocks the file holds.
Result<SshKey> read_pem(std::string_view text, const std::optional<std::string>& passphrase, const KdfLimits& limits) {
    auto plain = read_pem_key(text, passphrase, limits);
    if (!plain) return std::move(plain).take_error();
    std::string pem = pem_text(plain->label, plain->der.bytes());
    ssh_key key = nullptr;
    const int rc = ssh_pki_import_privkey_base64(pem.c_str(), nullptr, refuse_passphrase_prompt, nullptr, &key);
    wipe_memory(pem.data(), pem.size());
    if (rc != SSH_OK || key == nullptr) {
        ssh_key_free(key);
        return fail(plain->encrypted ? "wrong passphrase or damaged key" : "unsupported or damaged key");
    }
    SshKey out(key);
    if (ssh_key_type(key) == SSH_KEYTYPE_ED25519) return ed25519_from_pkcs8(plain->der.bytes());
    return out;
}

// OpenSSH files. libssh reads their body with a base64 reader of its own, more lenient than
// ours (other blanks, text after the BEGIN marker, stray bits in the last character), so its
// reading of a file could differ from the head checked here and run bcrypt with rounds nobody
// checked. It is therefore handed the body read here, written out anew, never the file's own
// text; and a body that cannot be read here is refused. The cost is told before the passphrase
// is asked for: a file we will not derive from should not prompt for one.
Result<SshKey> read_openssh(std::string_view text, const std::optional<std::string>& passphrase,
                            const KdfLimits& limits) {
    OpensshBlob blob;
    if (!decode_openssh_body(text, blob)) return fail("unsupported or damaged key");
    auto head = openssh_head(blob.bytes);
    if (!head) return std::move(head).take_error();
    // Checked whatever the cipher (libssh derives for every one but "none").
    if (head->kdf == "bcrypt" && head->rounds > limits.bcrypt_rounds) {
        return fail(kdf_too_costly("bcrypt rounds", head->rounds, limits.bcrypt_rounds));
    }
    const bool encrypted = head->cipher != "none";
    if (encrypted && !passphrase) return fail("the key is encrypted and no passphrase was given");
    SshKey key = import_openssh_blob(blob.bytes, passphrase);
    if (!key) return fail(encrypted ? "wrong passphrase or damaged key" : "unsupported or damaged key");
    return key;
}

}  // namespace

std::string kdf_too_costly(std::string_view what, std::uint64_t n, std::uint64_t limit) {
    std::string out = "key derivation too costly: ";
    out.append(what).append(" ").append(std::to_string(n)).append(" (at most ").append(std::to_string(limit)).append(")");
    return out;
}

Result<SshKey> read_private_key(std::string_view text, const std::optional<std::string>& passphrase,
                                const KdfLimits& limits) {
    if (looks_like_ppk(text)) return read_ppk(text, passphrase, limits);

    Form form = form_of(text);
    if (form == Form::unknown) return fail("not a private key in a known format");
    if (form == Form::openssh) return read_openssh(text, passphrase, limits);
    return read_pem(text, passphrase, limits);
}

bool printable_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 &&
           std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

int refuse_passphrase_prompt(const char*, char*, std::size_t, int, int, void*) { return -1; }

}  // namespace parlowen::ssh
