// Private-key files of every form we read (OpenSSH, PEM PKCS#1/SEC1, PKCS#8 plain and
// encrypted, PuTTY v2/v3). The first byte holds choices: bit 0 gives the test passphrase;
// bits 1 and 2 say what the rest is: the file's text (0 and 3), the binary body of an OpenSSH
// file (1), or the DER of an encrypted PKCS#8 key (2), which the target wraps in the file's
// armour, so that the fuzzer changes fields rather than base64. For these two the target also
// changes whole fields of the head (names, rounds, counts), keeping their lengths in step.
//
// The property: nothing that reaches libssh's key importer, OpenSSL's key reader or Argon2
// derives beyond the limits. The target puts itself in front of those three functions (a
// definition here wins over the shared library's, for our calls and for libssh's calls into
// OpenSSL), reads each input the way that library reads it, and fails before the library
// starts deriving. The limits are low so that one input never costs more than a few
// milliseconds; the seeds were written with costs inside them.
#include "input.hpp"
#include "core/text.hpp"
#include "ssh/keys/keys.hpp"
#include "ssh/keys/wire.hpp"

#include <argon2.h>
#include <dlfcn.h>
#include <libssh/libssh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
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
bool openssl_seen = false;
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

// ---- OpenSSL 3.0's reading of an encrypted PKCS#8 key (PEM_read_bio_PrivateKey) ----

// OpenSSL reads iteration counts with ASN1_INTEGER_get (a long; -1 for what does not fit) and
// keeps them in an int for PBKDF2 and the PKCS#12 schemes. PBES1's count is taken here in the
// widest reading, 64 unsigned bits (its PBKDF1 comes only with OpenSSL's legacy provider).
long long_of(const ASN1_INTEGER* n) { return n == nullptr ? 1 : ASN1_INTEGER_get(n); }

void too_costly(const char* what, std::uint64_t n) { fuzz::broken(what, std::to_string(n)); }

void check_pbe(const X509_ALGOR* alg) {
    // The scheme's key generation, from OpenSSL's own table.
    EVP_PBE_KEYGEN_EX* keygen = nullptr;
    if (EVP_PBE_find_ex(EVP_PBE_TYPE_OUTER, OBJ_obj2nid(alg->algorithm), nullptr, nullptr, nullptr, &keygen) != 1) {
        return;
    }
    if (keygen == &PKCS5_PBE_keyivgen_ex || keygen == &PKCS12_PBE_keyivgen_ex) {
        std::unique_ptr<PBEPARAM, decltype(&PBEPARAM_free)> pbe(
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)), PBEPARAM_free);
        if (!pbe) return;
        const long iter = long_of(pbe->iter);
        if (keygen == &PKCS5_PBE_keyivgen_ex) {
            if (static_cast<std::uint64_t>(iter) > limits.pbkdf2_iterations) too_costly("PBES1 beyond the limit", iter);
        } else if (static_cast<int>(iter) > 0 && static_cast<std::uint64_t>(static_cast<int>(iter)) > limits.pbkdf2_iterations) {
            too_costly("PKCS#12 key generation beyond the limit", static_cast<int>(iter));
        }
        return;
    }
    if (keygen != &PKCS5_v2_PBE_keyivgen_ex) fuzz::broken("an encryption scheme this target does not know");
    std::unique_ptr<PBE2PARAM, decltype(&PBE2PARAM_free)> pbe2(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)), PBE2PARAM_free);
    if (!pbe2) return;
    // The key derivations of PBES2: PBKDF2 (whose function OpenSSL does not export) and scrypt.
    const int kdf_nid = OBJ_obj2nid(pbe2->keyfunc->algorithm);
    EVP_PBE_KEYGEN_EX* kdf = nullptr;
    if (EVP_PBE_find_ex(EVP_PBE_TYPE_KDF, kdf_nid, nullptr, nullptr, nullptr, &kdf) != 1) return;
    if (kdf_nid == NID_id_pbkdf2) {
        std::unique_ptr<PBKDF2PARAM, decltype(&PBKDF2PARAM_free)> p(
            static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)),
            PBKDF2PARAM_free);
        if (!p) return;
        const int iter = static_cast<int>(long_of(p->iter));
        if (iter > 0 && static_cast<std::uint64_t>(iter) > limits.pbkdf2_iterations) too_costly("PBKDF2 beyond the limit", iter);
    } else if (kdf == &PKCS5_v2_scrypt_keyivgen_ex) {
        std::unique_ptr<SCRYPT_PARAMS, decltype(&SCRYPT_PARAMS_free)> p(
            static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter)),
            SCRYPT_PARAMS_free);
        std::uint64_t n = 0;
        std::uint64_t r = 0;
        std::uint64_t q = 0;
        if (!p || ASN1_INTEGER_get_uint64(&n, p->costParameter) != 1 || ASN1_INTEGER_get_uint64(&r, p->blockSize) != 1 ||
            ASN1_INTEGER_get_uint64(&q, p->parallelizationParameter) != 1) {
            return;
        }
        const unsigned __int128 work = static_cast<unsigned __int128>(n) * r * q;
        if (work > limits.scrypt_work) too_costly("scrypt beyond the limit", n);
    } else {
        fuzz::broken("a key derivation this target does not know");
    }
}

// OpenSSL decrypts only blocks named "ENCRYPTED PRIVATE KEY"; its decoder and its older reader
// between them may reach any of the blocks.
void check_openssl_input(BIO* bio) {
    if (bio == nullptr) return;
    if (BIO_method_type(bio) != BIO_TYPE_MEM) fuzz::broken("OpenSSL was handed a key that is not in memory");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    if (size <= 0) return;
    std::unique_ptr<BIO, decltype(&BIO_free)> copy(BIO_new_mem_buf(data, static_cast<int>(size)), BIO_free);
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* der = nullptr;
        long len = 0;
        if (PEM_read_bio(copy.get(), &name, &header, &der, &len) != 1) break;
        if (std::strcmp(name, "ENCRYPTED PRIVATE KEY") == 0) {
            const unsigned char* p = der;
            std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(d2i_X509_SIG(nullptr, &p, len), X509_SIG_free);
            const X509_ALGOR* alg = nullptr;
            if (sig) X509_SIG_get0(sig.get(), &alg, nullptr);
            if (alg != nullptr && alg->parameter != nullptr) check_pbe(alg);
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(der);
    }
}

// Whether the three functions below are reached: by a PEM text (our call into libssh, and
// libssh's into OpenSSL) and by an encrypted PuTTY file (Argon2). Without this, a build that
// bound the calls past them would pass every input untested.
void check_reached() {
    static const bool checked = [] {
        (void)ssh::read_private_key("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", std::nullopt, limits);
        (void)ssh::read_private_key(
            "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: aes256-cbc\nComment: c\nPublic-Lines: 0\n"
            "Key-Derivation: Argon2id\nArgon2-Memory: 8\nArgon2-Passes: 1\nArgon2-Parallelism: 1\nArgon2-Salt: 00\n"
            "Private-Lines: 0\nPrivate-MAC: 00\n",
            std::string("p"), limits);
        if (!libssh_seen || !openssl_seen || !argon2_seen) fuzz::broken("the key libraries' entries are not watched");
        return true;
    }();
    (void)checked;
}

// The armour of the binary forms.
std::string armoured(std::string_view body, const char* begin, const char* end) {
    const std::string b64 =
        core::base64_encode({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    std::string out = std::string(begin) + "\n";
    for (std::size_t i = 0; i < b64.size(); i += 70) out.append(b64, i, 70).append("\n");
    return out + end + "\n";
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

extern "C" EVP_PKEY* PEM_read_bio_PrivateKey(BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u) {
    openssl_seen = true;
    ERR_set_mark();
    check_openssl_input(bp);
    ERR_pop_to_mark();
    static const auto next = real<decltype(&PEM_read_bio_PrivateKey)>("PEM_read_bio_PrivateKey");
    return next(bp, x, cb, u);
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
    if (flags & 1) passphrase = "secret phrase";
    std::string text;
    switch ((flags >> 1) & 3) {
        case 1: text = armoured(input.rest(), kOpensshBegin, kOpensshEnd); break;
        case 2:
            text = armoured(input.rest(), "-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----END ENCRYPTED PRIVATE KEY-----");
            break;
        default: text = input.rest(); break;
    }
    auto key = ssh::read_private_key(text, passphrase, limits);
    if (!key && key.error().empty()) fuzz::broken("an empty error");
    return 0;
}
