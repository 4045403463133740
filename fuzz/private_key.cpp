// Private-key files of every form we read (OpenSSH, PEM PKCS#1/SEC1, PKCS#8 plain and
// encrypted, PuTTY v2/v3). The first byte holds choices: bit 0 gives the test passphrase;
// bits 1 and 2 say what the rest is: the file's text (0 and 3), the binary body of an OpenSSH
// file (1), or the DER of an encrypted PKCS#8 key (2), which the target wraps in the file's
// armour, so that the fuzzer changes fields rather than base64. For these two the target also
// changes whole fields of the head (names, rounds, counts), keeping their lengths in step. For
// the PKCS#8 DER, bit 3 puts a legacy encryption layer (DEK-Info, under the test passphrase)
// over the block and bit 4 a block that cannot be read before it.
//
// The property: nothing derives beyond the limits, whoever asks. The target puts itself in
// front of the functions that derive (a definition here wins over the shared library's, for
// our calls, for libssh's calls into OpenSSL and for OpenSSL's calls into itself): every
// password-based derivation of OpenSSL 3.0 (PBKDF2, scrypt, PKCS#12's, PBKDF1) runs through
// EVP_KDF_derive with its parameters, the legacy PEM layer's through EVP_BytesToKey, and
// PuTTY's through argon2_hash; each fails before the library starts deriving beyond the
// limits. bcrypt is libssh's own and cannot be watched so, so libssh's key importer is watched
// instead: the target reads each OpenSSH body it is handed the way libssh reads it. The limits
// are low so that one input never costs more than a few milliseconds; the seeds were written
// with costs inside them.
#include "input.hpp"
#include "core/text.hpp"
#include "ssh/keys/keys.hpp"
#include "ssh/keys/owned.hpp"
#include "ssh/keys/wire.hpp"

#include <argon2.h>
#include <dlfcn.h>
#include <libssh/libssh.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace parlowen;

namespace {

ssh::KdfLimits fuzz_limits() {
    ssh::KdfLimits limits;
    limits.bcrypt_rounds = 4;
    limits.pbkdf2_iterations = 2048;
    limits.scrypt_work = 1 << 14;
    limits.argon2_memory_kib = 256;
    limits.argon2_passes = 4;
    limits.argon2_lanes = 2;
    return limits;
}
const ssh::KdfLimits limits = fuzz_limits();

// Which of the functions below were reached, for the check that they are reached at all.
bool libssh_seen = false;
bool kdf_seen = false;
bool bytes_to_key_seen = false;
bool argon2_seen = false;

template <class F>
F real(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f == nullptr) fuzz::broken("no library function", name);
    return reinterpret_cast<F>(f);
}

// ---- libssh 0.10's reading of an OpenSSH key (ssh_pki_import_privkey_base64) ----

constexpr const char* kOpensshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr const char* kOpensshEnd = "-----END OPENSSH PRIVATE KEY-----";

// A name as libssh unpacks it: a C string, which ends at the first NUL.
std::string_view c_string(ssh::Bytes field) {
    const std::string_view text = ssh::as_text(field);
    return text.substr(0, text.find('\0'));
}

// libssh takes the OpenSSH form when the marker stands anywhere in the (NUL-ended) text, skips
// what follows the marker up to white space, and keeps the non-white characters up to the end
// marker. We hand it only bodies we wrote ourselves, in canonical base64; anything else could
// be read otherwise by libssh's own base64 reader.
void check_libssh_input(const char* text) {
    if (text == nullptr) return;
    const char* head = std::strstr(text, kOpensshBegin);
    if (head == nullptr) return;  // the PEM forms go on to OpenSSL, checked there
    const char* p = head + std::strlen(kOpensshBegin);
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)) == 0) ++p;
    const char* end = std::strstr(p, kOpensshEnd);
    if (end == nullptr) return;
    std::string body;
    for (; p < end; ++p) {
        if (std::isspace(static_cast<unsigned char>(*p)) == 0) body += *p;
    }
    auto blob = core::base64_decode_strict(body);
    if (!blob) fuzz::broken("libssh was handed an OpenSSH body that is not canonical base64", body);

    // "PssSdSS": magic, cipher, KDF, KDF options, key count, public key, private keys.
    ssh::WireReader r(*blob);
    auto magic = r.raw(15);
    auto cipher = r.string();
    auto kdf = r.string();
    auto options = r.string();
    auto count = r.u32();
    (void)r.string();  // the public key
    auto private_keys = r.string();
    if (!private_keys || ssh::as_text(*magic).substr(0, 14) != "openssh-key-v1" || *count != 1) return;
    // It derives for any cipher it knows but "none" (taken here as any but "none"), and only
    // with the KDF "bcrypt", both compared as C strings.
    if (c_string(*cipher) == "none" || c_string(*kdf) != "bcrypt") return;
    ssh::WireReader o(*options);
    (void)o.string();  // the salt
    auto rounds = o.u32();
    if (!rounds) return;
    if (*rounds > limits.bcrypt_rounds) {
        fuzz::broken("libssh would run bcrypt beyond the limit", "rounds " + std::to_string(*rounds));
    }
}

// ---- what OpenSSL derives ----

std::optional<std::uint64_t> param_u64(const OSSL_PARAM* params, const char* key) {
    const OSSL_PARAM* p = params != nullptr ? OSSL_PARAM_locate_const(params, key) : nullptr;
    std::uint64_t v = 0;
    if (p == nullptr || OSSL_PARAM_get_uint64(p, &v) != 1) return std::nullopt;
    return v;
}

bool has_param(const OSSL_PARAM* params, const char* key) {
    return params != nullptr && OSSL_PARAM_locate_const(params, key) != nullptr;
}

// A count the provider reads as 64 unsigned bits: one it cannot read so (a negative one) fails
// the derivation, and one that is not given at all is a cost this target cannot see.
std::uint64_t count_param(const OSSL_PARAM* params, const char* key, const char* kdf, bool& readable) {
    const auto v = param_u64(params, key);
    readable = v.has_value();
    if (!v && !has_param(params, key)) fuzz::broken("a derivation whose cost is not in its parameters", kdf);
    return v.value_or(0);
}

void check_kdf(EVP_KDF_CTX* ctx, const OSSL_PARAM params[]) {
    const EVP_KDF* kdf = EVP_KDF_CTX_kdf(ctx);
    if (kdf == nullptr) return;
    const char* name = EVP_KDF_get0_name(kdf);
    bool readable = false;
    if (EVP_KDF_is_a(kdf, "PBKDF2") || EVP_KDF_is_a(kdf, "PBKDF1") || EVP_KDF_is_a(kdf, "PKCS12KDF")) {
        const std::uint64_t iter = count_param(params, OSSL_KDF_PARAM_ITER, name, readable);
        if (readable && iter > limits.pbkdf2_iterations) {
            fuzz::broken("OpenSSL derives beyond the limit", std::string(name) + " iterations " + std::to_string(iter));
        }
    } else if (EVP_KDF_is_a(kdf, "SCRYPT")) {
        unsigned __int128 work = 1;
        for (const char* key : {OSSL_KDF_PARAM_SCRYPT_N, OSSL_KDF_PARAM_SCRYPT_R, OSSL_KDF_PARAM_SCRYPT_P}) {
            work *= count_param(params, key, name, readable);
            if (!readable) return;
        }
        if (work > limits.scrypt_work) fuzz::broken("OpenSSL derives beyond the limit", "scrypt");
    }
}

constexpr const char* kPassphrase = "secret phrase";

using ssh::Owned;

// A key file as OpenSSL writes one under the test passphrase: encrypted PKCS#8 (PBES2 with
// OpenSSL's 2048 PBKDF2 iterations) or the legacy form with DEK-Info.
std::string openssl_key_file(bool pkcs8) {
    Owned<EVP_PKEY, EVP_PKEY_free> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Owned<BIO, BIO_free> bio(BIO_new(BIO_s_mem()));
    auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(kPassphrase));
    const int pass_len = static_cast<int>(std::strlen(kPassphrase));
    const int written = !pkey || !bio ? 0
                        : pkcs8 ? PEM_write_bio_PKCS8PrivateKey(bio.get(), pkey.get(), EVP_aes_256_cbc(), kPassphrase, pass_len, nullptr, nullptr)
                                : PEM_write_bio_PrivateKey_traditional(bio.get(), pkey.get(), EVP_aes_128_cbc(), pass, pass_len, nullptr, nullptr);
    char* data = nullptr;
    const long size = written == 1 ? BIO_get_mem_data(bio.get(), &data) : 0;
    if (size <= 0) fuzz::broken("OpenSSL wrote no key file");
    return {data, static_cast<std::size_t>(size)};
}

// Whether the functions below are reached: by our reading of ordinary key files (libssh's
// importer, Argon2), and by OpenSSL's own reading of them (its derivations, which OpenSSL calls
// inside itself). Without this, a build that bound the calls past them would pass every input
// untested.
void check_reached() {
    static const bool checked = [] {
        for (bool pkcs8 : {true, false}) {
            const std::string text = openssl_key_file(pkcs8);
            bool& seen = pkcs8 ? kdf_seen : bytes_to_key_seen;
            seen = false;
            auto key = ssh::read_private_key(text, std::string(kPassphrase), limits);
            if (!key) fuzz::broken("an ordinary key file does not load", key.error());
            if (!seen || !libssh_seen) fuzz::broken("the derivations of our key reading are not watched");
            seen = false;
            Owned<BIO, BIO_free> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
            Owned<EVP_PKEY, EVP_PKEY_free> read(
                PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(kPassphrase)));
            if (!read || !seen) fuzz::broken("OpenSSL's own derivations are not watched");
        }
        (void)ssh::read_private_key(
            "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: aes256-cbc\nComment: c\nPublic-Lines: 0\n"
            "Key-Derivation: Argon2id\nArgon2-Memory: 8\nArgon2-Passes: 1\nArgon2-Parallelism: 1\nArgon2-Salt: 00\n"
            "Private-Lines: 0\nPrivate-MAC: 00\n",
            std::string("p"), limits);
        if (!argon2_seen) fuzz::broken("Argon2 is not watched");
        ERR_clear_error();
        return true;
    }();
    (void)checked;
}

// The armour of the binary forms, with `headers` (each line ended) after the BEGIN line, in
// lines of 64 characters (OpenSSL's reader takes no longer ones after headers).
std::string armoured(std::string_view body, std::string_view label, std::string_view headers = {}) {
    const std::string b64 =
        core::base64_encode({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    std::string out = "-----BEGIN " + std::string(label) + "-----\n" + std::string(headers);
    for (std::size_t i = 0; i < b64.size(); i += 64) out.append(b64, i, 64).append("\n");
    return out + "-----END " + std::string(label) + "-----\n";
}

// The DER of an encrypted PKCS#8 key as a file: armoured, under a legacy encryption layer when
// `flags` has bit 3 (AES-256-CBC, its key from the test passphrase as OpenSSL derives it), and
// after a block that cannot be read when it has bit 4.
std::string pkcs8_file(std::string_view der, std::uint8_t flags) {
    std::string out = (flags & 16) != 0 ? "-----BEGIN PRIVATE KEY-----\n!\n-----END PRIVATE KEY-----\n" : "";
    if ((flags & 8) == 0) return out + armoured(der, "ENCRYPTED PRIVATE KEY");
    static const unsigned char iv[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                         0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    unsigned char key[32];
    EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), iv, reinterpret_cast<const unsigned char*>(kPassphrase),
                   static_cast<int>(std::strlen(kPassphrase)), 1, key, nullptr);
    std::string sealed(der.size() + 16, '\0');
    auto* at = reinterpret_cast<unsigned char*>(sealed.data());
    int n = 0;
    int last = 0;
    Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv) != 1 ||
        EVP_EncryptUpdate(ctx.get(), at, &n, reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), at + n, &last) != 1) {
        fuzz::broken("the legacy layer could not be written");
    }
    sealed.resize(static_cast<std::size_t>(n + last));
    return out + armoured(sealed, "ENCRYPTED PRIVATE KEY",
                          "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\n\n");
}

// ---- whole-field changes of the binary forms ----

using Random = std::minstd_rand;

std::uint32_t random_u32(Random& rng) {
    switch (rng() % 3) {
        case 0: return static_cast<std::uint32_t>(rng() % 64);
        case 1: return UINT32_MAX - static_cast<std::uint32_t>(rng() % 4);
        default: return static_cast<std::uint32_t>(rng()) << 1 ^ static_cast<std::uint32_t>(rng());
    }
}

// Counts near the edges of the widths a reader may keep them in.
std::int64_t random_count(Random& rng) {
    const auto small = static_cast<std::int64_t>(rng() % 5000);
    switch (rng() % 5) {
        case 0: return small;
        case 1: return -small;
        case 2: return -(std::int64_t{1} << 32) + small;
        case 3: return INT32_MIN - small;
        default: return static_cast<std::int64_t>(static_cast<std::uint64_t>(rng()) << 33 ^ rng());
    }
}

std::string ssh_string(std::string_view s) {
    std::vector<std::uint8_t> out;
    ssh::put_string(out, s);
    return {out.begin(), out.end()};
}

// One field of an OpenSSH body's head changed: a byte (often a NUL) added to the cipher or KDF
// name, either name replaced, or the bcrypt rounds set.
std::optional<std::string> change_openssh_head(std::string_view body, Random& rng) {
    ssh::WireReader r(ssh::as_bytes(body));
    auto magic = r.raw(15);
    auto cipher = r.string();
    auto kdf = r.string();
    auto options = r.string();
    if (!options) return std::nullopt;
    std::string names[2] = {std::string(ssh::as_text(*cipher)), std::string(ssh::as_text(*kdf))};
    ssh::WireReader o(*options);
    auto salt = o.string();
    auto rounds = o.u32();
    std::string salt_text = salt ? std::string(ssh::as_text(*salt)) : std::string(16, 's');
    std::uint32_t round_count = rounds.value_or(4);
    static const char* const ciphers[] = {"none", "aes256-ctr", "aes128-cbc", "chacha20-poly1305@openssh.com"};
    static const char* const kdfs[] = {"none", "bcrypt", "scrypt"};
    switch (rng() % 5) {
        case 0:
        case 1: names[rng() % 2].push_back(rng() % 2 == 0 ? '\0' : static_cast<char>(rng())); break;
        case 2: names[0] = ciphers[rng() % 4]; break;
        case 3: names[1] = kdfs[rng() % 3]; break;
        default: round_count = random_u32(rng); break;
    }
    std::vector<std::uint8_t> opts;
    ssh::put_string(opts, salt_text);
    ssh::put_u32(opts, round_count);
    const std::size_t rest_at = 15 + 4 + cipher->size() + 4 + kdf->size() + 4 + options->size();
    return std::string(ssh::as_text(*magic)) + ssh_string(names[0]) + ssh_string(names[1]) +
           ssh_string(ssh::as_text(opts)) + std::string(body.substr(rest_at));
}

template <class T>
using OwnedAsn1 = std::unique_ptr<T, void (*)(T*)>;

// The parameters of `slot` as `item`, changed by `change`, packed back.
template <class T>
bool repack(ASN1_TYPE*& slot, const ASN1_ITEM* item, void (*free)(T*), auto change) {
    OwnedAsn1<T> value(static_cast<T*>(ASN1_TYPE_unpack_sequence(item, slot)), free);
    if (!value || !change(*value)) return false;
    ASN1_TYPE* packed = nullptr;
    if (ASN1_TYPE_pack_sequence(item, value.get(), &packed) == nullptr) return false;
    ASN1_TYPE_free(slot);
    slot = packed;
    return true;
}

// One count of an encrypted PKCS#8 key's scheme set anew: the iterations of PBKDF2 or of the
// older schemes, or one of scrypt's N, r and p.
std::optional<std::string> change_pkcs8_count(std::string_view der, Random& rng) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    OwnedAsn1<X509_SIG> sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())), X509_SIG_free);
    if (!sig) return std::nullopt;
    X509_ALGOR* alg = nullptr;
    X509_SIG_getm(sig.get(), &alg, nullptr);
    if (alg == nullptr || alg->parameter == nullptr) return std::nullopt;
    const std::int64_t count = random_count(rng);
    const auto set = [count](ASN1_INTEGER*& n) { return n != nullptr && ASN1_INTEGER_set_int64(n, count) == 1; };
    bool changed = false;
    if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
        changed = repack(alg->parameter, ASN1_ITEM_rptr(PBEPARAM), PBEPARAM_free, [&](PBEPARAM& v) { return set(v.iter); });
    } else {
        changed = repack(alg->parameter, ASN1_ITEM_rptr(PBE2PARAM), PBE2PARAM_free, [&](PBE2PARAM& v) {
            if (v.keyfunc == nullptr || v.keyfunc->parameter == nullptr) return false;
            if (OBJ_obj2nid(v.keyfunc->algorithm) == NID_id_scrypt) {
                return repack(v.keyfunc->parameter, ASN1_ITEM_rptr(SCRYPT_PARAMS), SCRYPT_PARAMS_free, [&](SCRYPT_PARAMS& s) {
                    ASN1_INTEGER** fields[] = {&s.costParameter, &s.blockSize, &s.parallelizationParameter};
                    return set(*fields[rng() % 3]);
                });
            }
            return repack(v.keyfunc->parameter, ASN1_ITEM_rptr(PBKDF2PARAM), PBKDF2PARAM_free,
                          [&](PBKDF2PARAM& k) { return set(k.iter); });
        });
    }
    ERR_clear_error();
    if (!changed) return std::nullopt;
    unsigned char* out = nullptr;
    const int len = i2d_X509_SIG(sig.get(), &out);
    if (len <= 0) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    return text;
}

}  // namespace

extern "C" int ssh_pki_import_privkey_base64(const char* b64_key, const char* passphrase, ssh_auth_callback auth_fn,
                                             void* auth_data, ssh_key* pkey) {
    libssh_seen = true;
    check_libssh_input(b64_key);
    static const auto next = real<decltype(&ssh_pki_import_privkey_base64)>("ssh_pki_import_privkey_base64");
    return next(b64_key, passphrase, auth_fn, auth_data, pkey);
}

extern "C" int EVP_KDF_derive(EVP_KDF_CTX* ctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
    kdf_seen = true;
    ERR_set_mark();
    check_kdf(ctx, params);
    ERR_pop_to_mark();
    static const auto next = real<decltype(&EVP_KDF_derive)>("EVP_KDF_derive");
    return next(ctx, key, keylen, params);
}

extern "C" int EVP_BytesToKey(const EVP_CIPHER* type, const EVP_MD* md, const unsigned char* salt,
                              const unsigned char* data, int datal, int count, unsigned char* key, unsigned char* iv) {
    bytes_to_key_seen = true;
    if (count > 0 && static_cast<std::uint64_t>(count) > limits.pbkdf2_iterations) {
        fuzz::broken("EVP_BytesToKey beyond the limit", std::to_string(count));
    }
    static const auto next = real<decltype(&EVP_BytesToKey)>("EVP_BytesToKey");
    return next(type, md, salt, data, datal, count, key, iv);
}

extern "C" int argon2_hash(const uint32_t t_cost, const uint32_t m_cost, const uint32_t parallelism, const void* pwd,
                           const size_t pwdlen, const void* salt, const size_t saltlen, void* hash, const size_t hashlen,
                           char* encoded, const size_t encodedlen, argon2_type type, const uint32_t version) {
    argon2_seen = true;
    if (t_cost > limits.argon2_passes || m_cost > limits.argon2_memory_kib || parallelism > limits.argon2_lanes ||
        std::uint64_t{t_cost} * m_cost > limits.argon2_work_kib) {
        fuzz::broken("Argon2 beyond the limits");
    }
    static const auto next = real<decltype(&argon2_hash)>("argon2_hash");
    return next(t_cost, m_cost, parallelism, pwd, pwdlen, salt, saltlen, hash, hashlen, encoded, encodedlen, type,
                version);
}

// libFuzzer's own mutation; absent from the replay build, which never mutates.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size) __attribute__((weak));

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
    Random rng(seed);
    const int form = size > 1 ? (data[0] >> 1) & 3 : 0;
    if (form == 2 && rng() % 8 == 0) {
        // The layout around the block: a legacy layer over it, or a block before it.
        data[0] ^= static_cast<std::uint8_t>(8 << (rng() % 2));
        return size;
    }
    if ((form == 1 || form == 2) && rng() % 4 == 0) {
        const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
        auto changed = form == 1 ? change_openssh_head(body, rng) : change_pkcs8_count(body, rng);
        if (changed && changed->size() + 1 <= max_size) {
            std::memcpy(data + 1, changed->data(), changed->size());
            return changed->size() + 1;
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_reached();
    fuzz::Input input(data, size);
    const std::uint8_t flags = input.byte();
    std::optional<std::string> passphrase;
    if (flags & 1) passphrase = kPassphrase;
    std::string text;
    switch ((flags >> 1) & 3) {
        case 1: text = armoured(input.rest(), "OPENSSH PRIVATE KEY"); break;
        case 2: text = pkcs8_file(input.rest(), flags); break;
        default: text = input.rest(); break;
    }
    auto key = ssh::read_private_key(text, passphrase, limits);
    if (!key && key.error().empty()) fuzz::broken("an empty error");
    return 0;
}
