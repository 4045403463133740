#include "ssh/keys/keys.hpp"

#include "ssh/keys/key_files.hpp"
#include "ssh/keys/wire.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace parlowen::ssh {
namespace {

namespace fs = std::filesystem;
using testing::KeyFile;
using testing::read_file;
using testing::write_file;

class KeyFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/parlowen-keys-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        files_ = testing::make_key_files(dir_);
        // DSA only here: servers refuse it by default, so the live tests leave it out.
        const std::string d = dir_.string() + "/";
        testing::run_tool("ssh-keygen -q -t dsa -N '' -C test -f " + d + "openssh-dsa");
        testing::run_tool(testing::puttygen_in(d) + d + "openssh-dsa -O private --new-passphrase " + d + "passphrase -o " + d + "ppk3-dsa-enc");
        files_.push_back({"ppk3-dsa-enc", dir_ / "ppk3-dsa-enc", testing::kKeyPassphrase,
                          testing::public_base64_of(dir_ / "openssh-dsa.pub"), ""});
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static const KeyFile& file(const std::string& name) {
        for (const auto& f : files_) {
            if (f.name == name) return f;
        }
        throw std::runtime_error("no key file " + name);
    }

    static std::string public_base64(const SshKey& key) {
        ssh_key pub = nullptr;
        EXPECT_EQ(ssh_pki_export_privkey_to_pubkey(key.get(), &pub), SSH_OK);
        char* b64 = nullptr;
        EXPECT_EQ(ssh_pki_export_pubkey_base64(pub, &b64), SSH_OK);
        std::string out = b64 ? b64 : "";
        ssh_string_free_char(b64);
        ssh_key_free(pub);
        return out;
    }

    static inline fs::path dir_;
    static inline std::vector<KeyFile> files_;
};

// Every format, plain and encrypted, yields the key the tools made; a plain key ignores a
// passphrase given to it.
TEST_F(KeyFiles, EveryFormatLoadsWithItsPassphrase) {
    ASSERT_GE(files_.size(), 30u);
    for (const auto& f : files_) {
        SCOPED_TRACE(f.name);
        auto key = read_private_key(read_file(f.path), f.passphrase);
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_TRUE(ssh_key_is_private(key->get()));
        EXPECT_EQ(public_base64(*key), f.public_base64);
        if (!f.passphrase) {
            auto with_pass = read_private_key(read_file(f.path), std::string("unused"));
            ASSERT_TRUE(with_pass.ok()) << with_pass.error();
        }
    }
}

TEST_F(KeyFiles, EncryptedWithoutOrWithWrongPassphrase) {
    for (const auto& f : files_) {
        if (!f.passphrase) continue;
        SCOPED_TRACE(f.name);
        const std::string text = read_file(f.path);
        const bool ppk = f.name.starts_with("ppk");
        const char* wrong = ppk ? "wrong passphrase" : "wrong passphrase or damaged key";

        auto none = read_private_key(text, std::nullopt);
        ASSERT_FALSE(none.ok());
        EXPECT_EQ(none.error(), "the key is encrypted and no passphrase was given");

        for (const char* bad : {"not the phrase", ""}) {
            auto r = read_private_key(text, std::string(bad));
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), wrong);
        }
    }
}

TEST_F(KeyFiles, PuttyFilesWithWindowsLineEndingsLoad) {
    for (const char* name : {"ppk2-rsa", "ppk3-ecdsa-enc"}) {
        SCOPED_TRACE(name);
        const auto& f = file(name);
        std::string crlf = std::regex_replace(read_file(f.path), std::regex("\n"), "\r\n");
        auto key = read_private_key(crlf, f.passphrase);
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_EQ(public_base64(*key), f.public_base64);
    }
}

// An unencrypted version 2 PuTTY file, with a MAC that holds, whose key type (in its header and
// its public blob) is `type` and whose key is empty.
std::string ppk2_of_type(const std::string& type) {
    std::vector<std::uint8_t> pub;
    put_string(pub, type);
    std::vector<std::uint8_t> mac_data;
    for (const std::string& field : {type, std::string("none"), std::string("c"), std::string(pub.begin(), pub.end()), std::string()}) {
        put_string(mac_data, field);
    }
    unsigned char mac_key[SHA_DIGEST_LENGTH];
    const std::string mac_key_text = "putty-private-key-file-mac-key";
    SHA1(reinterpret_cast<const unsigned char*>(mac_key_text.data()), mac_key_text.size(), mac_key);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    HMAC(EVP_sha1(), mac_key, sizeof mac_key, mac_data.data(), mac_data.size(), mac, &mac_len);
    std::string mac_hex;
    for (unsigned i = 0; i < mac_len; ++i) mac_hex += "0123456789abcdef"[mac[i] >> 4], mac_hex += "0123456789abcdef"[mac[i] & 15];
    return "PuTTY-User-Key-File-2: " + type + "\nEncryption: none\nComment: c\nPublic-Lines: 1\n" + core::base64_encode(pub) +
           "\nPrivate-Lines: 0\nPrivate-MAC: " + mac_hex + "\n";
}

// Damaged and foreign files get a text that says so; none of them loads.
TEST_F(KeyFiles, DamagedOrForeignFiles) {
    const std::string ppk2 = read_file(file("ppk2-ed25519").path);
    const std::string ppk3 = read_file(file("ppk3-rsa").path);
    ASSERT_EQ(ppk2.find("Public-Lines: 2\n"), ppk2.find("Comment: test\n") + 14);
    const std::string ppk3_enc = read_file(file("ppk3-ed25519-enc").path);
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    auto first_lines = [](const std::string& s, int n) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) at = s.find('\n', at) + 1;
        return s.substr(0, at);
    };
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> passphrase;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"public key file", read_file(file("openssh-rsa").path.string() + ".pub"), std::nullopt,
         "not a private key in a known format"},
        {"empty file", "", std::nullopt, "not a private key in a known format"},
        {"OpenSSH body garbled", replace(read_file(file("openssh-ed25519").path), "b3BlbnNzaC1rZXkt", "AAAAAAAAAAAAAAAA"),
         std::nullopt, "unsupported or damaged key"},
        {"PPK comment changed", replace(ppk2, "Comment: test", "Comment: tesT"), std::nullopt,
         "damaged PuTTY key file: MAC check failed"},
        {"PPK v3 comment changed", replace(ppk3, "Comment: test", "Comment: other"), std::nullopt,
         "damaged PuTTY key file: MAC check failed"},
        {"PPK version 1", replace(ppk2, "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-1"), std::nullopt,
         "unsupported PuTTY key file version (only 2 and 3 are read)"},
        {"PPK cut short", first_lines(ppk2, 6), std::nullopt, "damaged PuTTY key file: no Private-Lines"},
        {"PPK unknown cipher", replace(ppk2, "Encryption: none", "Encryption: aes128-ctr"), std::nullopt,
         "unsupported PuTTY key encryption aes128-ctr"},
        {"PPK unknown KDF", replace(ppk3_enc, "Key-Derivation: Argon2id", "Key-Derivation: scrypt"),
         testing::kKeyPassphrase, "unsupported PuTTY key derivation scrypt"},
        {"PPK salt not hex", replace(ppk3_enc, "Argon2-Salt: ", "Argon2-Salt: zz"), testing::kKeyPassphrase,
         "damaged PuTTY key file: bad Argon2 parameters"},
        {"PPK key type other than its blob", replace(ppk2, "PuTTY-User-Key-File-2: ssh-ed25519", "PuTTY-User-Key-File-2: ssh-ed448"),
         std::nullopt, "damaged PuTTY key file: MAC check failed"},
        // Names from the file stand in a text only when nothing in them would act on a terminal.
        {"PPK KDF name with escapes", replace(ppk3_enc, "Key-Derivation: Argon2id", "Key-Derivation: Argon2id\x1b]0;owned\a\x1b[2J"),
         testing::kKeyPassphrase, "damaged PuTTY key file: bad Key-Derivation"},
        {"PPK KDF name with a NUL", replace(ppk3_enc, "Key-Derivation: Argon2id", std::string("Key-Derivation: Argon2id\0x", 26)),
         testing::kKeyPassphrase, "damaged PuTTY key file: bad Key-Derivation"},
        {"PPK cipher name with escapes", replace(ppk2, "Encryption: none", "Encryption: none\x1b[2J"), std::nullopt,
         "damaged PuTTY key file: bad Encryption"},
        {"PPK unknown key type", ppk2_of_type("ssh-foo"), std::nullopt, "unsupported key type ssh-foo"},
        {"PPK key type with escapes", ppk2_of_type("ssh-\x1b[2J\x1b]0;owned\a"), std::nullopt,
         "damaged PuTTY key file: bad key type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = read_private_key(c.text, c.passphrase);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

// A file refused with `error` whether or not the passphrase is given.
void expect_refused_either_way(const std::string& text, const std::string& error) {
    for (const auto& passphrase : {std::optional<std::string>(), std::optional<std::string>(testing::kKeyPassphrase)}) {
        auto r = read_private_key(text, passphrase);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), error);
    }
}

// What a memory BIO holds, as text; the BIO is freed.
std::string take_text(BIO* bio) {
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    std::string out(text, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

// An ENCRYPTED PRIVATE KEY block whose scheme is `alg` and whose ciphertext is junk: the cost
// check must refuse it before anything would be derived or decrypted.
std::string pkcs8_with(X509_ALGOR* alg) {
    X509_SIG* sig = X509_SIG_new();
    X509_ALGOR* inner = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_getm(sig, &inner, &digest);
    X509_ALGOR_set0(inner, OBJ_dup(alg->algorithm), V_ASN1_SEQUENCE, ASN1_STRING_dup(alg->parameter->value.sequence));
    ASN1_OCTET_STRING_set(digest, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
    unsigned char* der = nullptr;
    const int len = i2d_X509_SIG(sig, &der);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio(bio, "ENCRYPTED PRIVATE KEY", "", der, len);
    std::string out = take_text(bio);
    OPENSSL_free(der);
    X509_SIG_free(sig);
    X509_ALGOR_free(alg);
    return out;
}

// A file states its own key-derivation cost; beyond the limits it is refused before deriving,
// with or without a passphrase, while the files the tools write (every test file) load.
TEST_F(KeyFiles, KeyDerivationCostIsCheckedBeforeDeriving) {
    auto set_field = [](const std::string& text, const std::string& field, const std::string& value) {
        return std::regex_replace(text, std::regex(field + ": [0-9]+"), field + ": " + value);
    };
    const std::string ppk3 = read_file(file("ppk3-ed25519-enc").path);

    // The bcrypt rounds sit after the magic, the cipher and KDF names and the salt.
    std::string openssh = read_file(file("openssh-ed25519-enc").path);
    {
        const auto begin = openssh.find('\n') + 1;
        const auto end = openssh.find("-----END");
        std::string b64;
        for (char c : openssh.substr(begin, end - begin)) if (c != '\n') b64 += c;
        auto blob = core::base64_decode_strict(b64);
        ASSERT_TRUE(blob.ok());
        const std::size_t rounds_at = 15 + (4 + 10) + (4 + 6) + 4 + (4 + 16);
        ASSERT_EQ(std::string(blob->begin() + 15 + 4, blob->begin() + 15 + 14), "aes256-ctr");
        (*blob)[rounds_at] = 0x00, (*blob)[rounds_at + 1] = 0x01, (*blob)[rounds_at + 2] = 0x86, (*blob)[rounds_at + 3] = 0xA0;
        openssh = "-----BEGIN OPENSSH PRIVATE KEY-----\n" + core::base64_encode(*blob) + "\n-----END OPENSSH PRIVATE KEY-----\n";
    }

    unsigned char salt[16] = {};
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"OpenSSH bcrypt rounds", openssh, "key derivation too costly: bcrypt rounds 100000 (at most 1024)"},
        {"PuTTY Argon2 memory", set_field(ppk3, "Argon2-Memory", "4194304"),
         "key derivation too costly: Argon2 memory in KiB 4194304 (at most 262144)"},
        {"PuTTY Argon2 passes", set_field(ppk3, "Argon2-Passes", "4000000000"),
         "key derivation too costly: Argon2 passes 4000000000 (at most 1000)"},
        {"PuTTY Argon2 lanes", set_field(ppk3, "Argon2-Parallelism", "16777215"),
         "key derivation too costly: Argon2 lanes 16777215 (at most 64)"},
        {"PuTTY Argon2 memory times passes", set_field(set_field(ppk3, "Argon2-Memory", "262144"), "Argon2-Passes", "65"),
         "key derivation too costly: Argon2 memory times passes in KiB 17039360 (at most 16777216)"},
        {"PKCS#8 PBKDF2 iterations",
         pkcs8_with(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 20'000'000, salt, 16, nullptr, NID_hmacWithSHA256)),
         "key derivation too costly: PBKDF2 iterations 20000000 (at most 10000000)"},
        {"PKCS#8 PBES1 iterations", pkcs8_with(PKCS5_pbe_set(NID_pbeWithSHA1AndDES_CBC, 2'000'000'000, salt, 8)),
         "key derivation too costly: PBES1 iterations 2000000000 (at most 10000000)"},
        {"PKCS#8 scrypt work", pkcs8_with(PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, 16, nullptr, 1 << 14, 8, 1024)),
         "key derivation too costly: scrypt work (N times r times p) 134217728 (at most 16777216)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused_either_way(c.text, c.error);
    }

    // Within the limits the same fields are only read: the unmodified files load.
    for (const char* name : {"openssh-ed25519-enc", "ppk3-ed25519-enc", "pkcs8-rsa-enc"}) {
        auto key = read_private_key(read_file(file(name).path), testing::kKeyPassphrase);
        EXPECT_TRUE(key.ok()) << name << ": " << key.error();
    }
}

// An ssh-keygen key whose bcrypt rounds were set to 2^32 - 1, written so that a strict base64
// reader cannot read its body while libssh's reader can: a vertical tab and a form feed inside
// the body, text right after the BEGIN line's dashes, and a last character with unused bits
// set. Were any of them handed to libssh with its passphrase, it would hash for about a year.
// They are the key fuzz target's regression inputs, whose first byte asks for the passphrase.
TEST(KeyFileHeads, AHeadTheCostCheckCannotReadIsRefused) {
    const auto dir = testing::source_dir() / "fuzz" / "regressions" / "private_key";
    for (const char* name : {"bcrypt-rounds-max-vertical-tab-and-form-feed", "bcrypt-rounds-max-text-after-begin",
                             "bcrypt-rounds-max-unused-bits-set"}) {
        SCOPED_TRACE(name);
        const std::string input = read_file(dir / name);
        ASSERT_EQ(input.substr(0, 1), "\x01");
        auto key = read_private_key(input.substr(1), testing::kKeyPassphrase);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error(), "unsupported or damaged key");
    }
}

// The fields of an OpenSSH key file's head, to be changed and written back.
struct OpensshFile {
    std::string cipher;
    std::string kdf;
    std::string salt;
    std::uint32_t rounds = 0;
    std::string rest;  // key count, public key, private section

    static std::uint32_t u32_at(const std::string& b, std::size_t at) {
        return std::uint32_t{static_cast<std::uint8_t>(b[at])} << 24 | std::uint32_t{static_cast<std::uint8_t>(b[at + 1])} << 16 |
               std::uint32_t{static_cast<std::uint8_t>(b[at + 2])} << 8 | std::uint32_t{static_cast<std::uint8_t>(b[at + 3])};
    }
    static std::string u32(std::uint32_t v) {
        return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    }
    static std::string field(const std::string& s) { return u32(static_cast<std::uint32_t>(s.size())) + s; }

    static OpensshFile read(const std::string& text) {
        const auto begin = text.find('\n') + 1;
        std::string b64;
        for (char c : text.substr(begin, text.find("-----END") - begin)) if (c != '\n') b64 += c;
        auto bytes = core::base64_decode_strict(b64);
        if (!bytes) throw std::runtime_error("not an OpenSSH key file");
        const std::string b(bytes->begin(), bytes->end());
        std::size_t at = 15;
        auto next = [&] {
            const std::uint32_t n = u32_at(b, at);
            std::string out = b.substr(at + 4, n);
            at += 4 + n;
            return out;
        };
        OpensshFile f;
        f.cipher = next();
        f.kdf = next();
        const std::string options = next();
        f.salt = options.substr(4, u32_at(options, 0));
        f.rounds = u32_at(options, 4 + static_cast<std::uint32_t>(f.salt.size()));
        f.rest = b.substr(at);
        return f;
    }
    std::string text() const {
        const std::string b = std::string("openssh-key-v1\0", 15) + field(cipher) + field(kdf) +
                              field(field(salt) + u32(rounds)) + rest;
        return "-----BEGIN OPENSSH PRIVATE KEY-----\n" +
               core::base64_encode({reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}) +
               "\n-----END OPENSSH PRIVATE KEY-----\n";
    }
};

// A real encrypted PKCS#8 key (Ed25519, the test passphrase, 2048 iterations of PBES2 with PBKDF2
// or of a PKCS#12 scheme) whose iteration count is then written as `count`.
std::string pkcs8_counting(bool pbes2, std::int64_t count) {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(pkey);
    unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    X509_ALGOR* alg = pbes2 ? PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, salt, 16, nullptr, NID_hmacWithSHA256)
                            : PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048, salt, 8);
    X509_SIG* sig = PKCS8_set0_pbe(testing::kKeyPassphrase, static_cast<int>(std::strlen(testing::kKeyPassphrase)), info, alg);
    const X509_ALGOR* used = nullptr;
    X509_SIG_get0(sig, &used, nullptr);
    auto* scheme = const_cast<X509_ALGOR*>(used);
    // Unpack the parameters down to the count, set it, and pack them up again.
    auto repack = [](ASN1_TYPE*& slot, const ASN1_ITEM* item, void* value) {
        ASN1_TYPE_free(slot);
        slot = nullptr;
        ASN1_TYPE_pack_sequence(item, value, &slot);
    };
    if (pbes2) {
        auto* p2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), scheme->parameter));
        auto* kdf = static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), p2->keyfunc->parameter));
        ASN1_INTEGER_set_int64(kdf->iter, count);
        repack(p2->keyfunc->parameter, ASN1_ITEM_rptr(PBKDF2PARAM), kdf);
        repack(scheme->parameter, ASN1_ITEM_rptr(PBE2PARAM), p2);
        PBKDF2PARAM_free(kdf);
        PBE2PARAM_free(p2);
    } else {
        auto* pbe = static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), scheme->parameter));
        ASN1_INTEGER_set_int64(pbe->iter, count);
        repack(scheme->parameter, ASN1_ITEM_rptr(PBEPARAM), pbe);
        PBEPARAM_free(pbe);
    }
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8(bio, sig);
    std::string out = take_text(bio);
    X509_SIG_free(sig);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(pkey);
    return out;
}

// Whether OpenSSL itself reads the key with the test passphrase.
bool openssl_reads(const std::string& text) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(testing::kKeyPassphrase));
    const bool read = key != nullptr;
    EVP_PKEY_free(key);
    BIO_free(bio);
    ERR_clear_error();
    return read;
}

// Where libssh or OpenSSL would read a field otherwise than the cost check (a name up to its
// first NUL, a negative count as a large one), the file is refused, with or without the
// passphrase, before either library sees it. Each row would otherwise derive: some beyond any
// limit (the fuzz target's regression inputs, about a year of bcrypt and half an hour of PBKDF2),
// the others at a cost nobody checked.
TEST_F(KeyFiles, FieldsTheLibrariesReadOtherwiseAreRefused) {
    const OpensshFile made = OpensshFile::read(read_file(file("openssh-ed25519-enc").path));
    ASSERT_EQ(made.cipher, "aes256-ctr");
    ASSERT_EQ(made.kdf, "bcrypt");
    auto openssh = [&](auto change) {
        OpensshFile f = made;
        change(f);
        return f.text();
    };
    const auto regressions = testing::source_dir() / "fuzz" / "regressions" / "private_key";
    auto regression = [&](const char* name) {
        const std::string input = read_file(regressions / name);
        EXPECT_EQ(input.substr(0, 1), "\x01") << name;  // the fuzz target's "with the passphrase"
        return input.substr(1);
    };

    // OpenSSL 3.0 keeps these counts in an int: -4294965248 is 2048 iterations to it, and 0 one.
    const std::string pkcs12_wrapped = pkcs8_counting(false, -4294965248);
    ASSERT_TRUE(openssl_reads(pkcs12_wrapped));
    ASSERT_TRUE(openssl_reads(pkcs8_counting(true, -4294965248)));

    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"KDF name bcrypt and a NUL, rounds 2^32 - 1", regression("bcrypt-kdf-name-with-nul-rounds-max"),
         "unsupported or damaged key"},
        {"KDF name bcrypt and a NUL, 16 rounds", openssh([](OpensshFile& f) { f.kdf += '\0'; }),
         "unsupported or damaged key"},
        {"cipher name aes256-ctr and a NUL", openssh([](OpensshFile& f) { f.cipher += std::string(1, '\0'); }),
         "unsupported or damaged key"},
        {"cipher name none and a NUL, then text", openssh([](OpensshFile& f) { f.cipher = std::string("none\0x", 6); }),
         "unsupported or damaged key"},
        {"another KDF", openssh([](OpensshFile& f) { f.kdf = "scrypt"; }), "unsupported OpenSSH key derivation scrypt"},
        {"a cipher libssh does not know", openssh([](OpensshFile& f) { f.cipher = "twofish-cbc"; }),
         "unsupported OpenSSH key cipher twofish-cbc"},
        {"another KDF with a control byte", openssh([](OpensshFile& f) { f.kdf = "bcrypt\x1b[2J"; }),
         "unsupported or damaged key"},
        {"bcrypt rounds beyond the limit under the cipher none",
         openssh([](OpensshFile& f) { f.cipher = "none", f.rounds = 100'000; }),
         "key derivation too costly: bcrypt rounds 100000 (at most 1024)"},
        {"PBKDF2 iterations -2147483649", regression("pbkdf2-iterations-negative-wrapping-to-int-max"),
         "damaged key: PBKDF2 iterations -2147483649 is not a count from 1 up"},
        {"PBKDF2 iterations -4294965248", pkcs8_counting(true, -4294965248),
         "damaged key: PBKDF2 iterations -4294965248 is not a count from 1 up"},
        {"PKCS#12 iterations -4294965248", pkcs12_wrapped,
         "damaged key: PKCS#12 iterations -4294965248 is not a count from 1 up"},
        {"PKCS#12 iterations 0", pkcs8_counting(false, 0), "damaged key: PKCS#12 iterations 0 is not a count from 1 up"},
        {"PBKDF2 iterations -2^63", pkcs8_counting(true, INT64_MIN),
         "damaged key: PBKDF2 iterations -9223372036854775808 is not a count from 1 up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused_either_way(c.text, c.error);
    }

    // The same fields as the tools write them still load.
    EXPECT_TRUE(read_private_key(openssh([](OpensshFile&) {}), testing::kKeyPassphrase).ok());
    EXPECT_TRUE(read_private_key(pkcs8_counting(true, 2048), testing::kKeyPassphrase).ok());
    EXPECT_TRUE(read_private_key(pkcs8_counting(false, 2048), testing::kKeyPassphrase).ok());
}

// libssh 0.10 lists the AEAD ciphers that ssh-keygen may encrypt a key file with, but crashes
// the process on such a file; the others it decrypts. Only those others reach it.
TEST_F(KeyFiles, OnlyTheCiphersLibsshDecryptsReachIt) {
    auto keygen = [&](const std::string& cipher) {
        const std::string path = (dir_ / ("openssh-ed25519-" + cipher)).string();
        testing::run_tool("ssh-keygen -q -t ed25519 -a 4 -C test -Z " + cipher + " -N '" + testing::kKeyPassphrase +
                          "' -f " + path);
        return read_file(path);
    };
    for (const char* cipher : {"aes128-gcm@openssh.com", "aes256-gcm@openssh.com", "chacha20-poly1305@openssh.com"}) {
        SCOPED_TRACE(cipher);
        const std::string text = keygen(cipher);
        for (const auto& passphrase : {std::optional<std::string>(), std::optional<std::string>(testing::kKeyPassphrase)}) {
            auto r = read_private_key(text, passphrase);
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), std::string("unsupported OpenSSH key cipher ") + cipher);
        }
    }
    const std::string regression =
        read_file(testing::source_dir() / "fuzz" / "regressions" / "private_key" / "chacha20-poly1305-cipher-crashes-libssh");
    auto r = read_private_key(regression.substr(1), testing::kKeyPassphrase);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unsupported OpenSSH key cipher chacha20-poly1305@openssh.com");

    for (const char* cipher : {"aes128-ctr", "aes192-cbc", "3des-cbc"}) {
        auto key = read_private_key(keygen(cipher), testing::kKeyPassphrase);
        EXPECT_TRUE(key.ok()) << cipher << ": " << key.error();
    }
}


// OpenSSL reads a PEM file its own way: it skips a block it cannot read and decrypts the next,
// and it removes a legacy (DEK-Info) layer with the passphrase before it looks at the encrypted
// PKCS#8 beneath. Such files are refused, with or without the passphrase, before anything is
// derived; the two regression inputs would otherwise run 2^31 - 1 PBKDF2 iterations, twice.
TEST_F(KeyFiles, PemLayersAndBlocksTheCheckDidNotReadAreRefused) {
    const auto regressions = testing::source_dir() / "fuzz" / "regressions" / "private_key";
    auto regression = [&](const char* name) {
        const std::string input = read_file(regressions / name);
        EXPECT_EQ(input.substr(0, 1), "\x01") << name;
        return input.substr(1);
    };
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const std::string lead = "-----BEGIN PRIVATE KEY-----\n!\n-----END PRIVATE KEY-----\n";
    unsigned char salt[16] = {};
    const std::string pbkdf2_max =
        pkcs8_with(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), INT32_MAX, salt, 16, nullptr, NID_hmacWithSHA256));
    X509_ALGOR* not_a_scheme = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, salt, 16, nullptr, NID_hmacWithSHA256);
    ASN1_OBJECT_free(not_a_scheme->algorithm);
    not_a_scheme->algorithm = OBJ_nid2obj(NID_aes_256_cbc);
    const std::string legacy_rsa = read_file(file("pkcs1-rsa-enc").path);
    const std::string plain_pkcs8 = read_file(file("openssl-pkcs8-ed25519").path);
    const std::string legacy_headers = "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,000102030405060708090A0B0C0D0E0F\n\n";
    ASSERT_NE(legacy_rsa.find("DEK-Info: AES-128-CBC,"), std::string::npos);

    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"legacy layer over PKCS#8 with PBKDF2 at 2^31 - 1", regression("pbkdf2-iterations-int-max-under-legacy-pem-encryption"),
         "unsupported PEM key: legacy encryption over PKCS#8"},
        {"legacy headers on plain PKCS#8", replace(plain_pkcs8, "-----\n", "-----\n" + legacy_headers),
         "unsupported PEM key: legacy encryption over PKCS#8"},
        {"unreadable block, then PBKDF2 at 2^31 - 1", regression("pbkdf2-iterations-int-max-after-unreadable-pem-block"),
         "unsupported key file: more than one PEM block"},
        {"unreadable block, then a PKCS#12 scheme at 2^31 - 1",
         lead + pkcs8_with(PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, INT32_MAX, salt, 8)),
         "unsupported key file: more than one PEM block"},
        {"unreadable block, then scrypt at 64 times the limit",
         lead + pkcs8_with(PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, 16, nullptr, 1 << 14, 8, 8192)),
         "unsupported key file: more than one PEM block"},
        {"an ordinary key, then another block", plain_pkcs8 + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
         "unsupported key file: more than one PEM block"},
        {"an encrypted key labelled plain", replace(replace(pbkdf2_max, "BEGIN ENCRYPTED", "BEGIN"), "END ENCRYPTED", "END"),
         "unsupported or damaged key"},
        {"a cipher other than CBC", replace(legacy_rsa, "AES-128-CBC", "AES-128-GCM"), "unsupported PEM key cipher AES-128-GCM"},
        {"a cipher name with escapes", replace(legacy_rsa, "AES-128-CBC", "AES\x1b[2J"), "unsupported or damaged key"},
        {"a header other than legacy encryption's", replace(legacy_rsa, "Proc-Type: 4,ENCRYPTED", "Comment: x"),
         "unsupported or damaged key"},
        {"an algorithm that is no encryption scheme", pkcs8_with(not_a_scheme), "unsupported PKCS#8 key encryption AES-256-CBC"},
        {"the BEGIN line inside another line", "x" + plain_pkcs8, "unsupported or damaged key"},
        {"END names another label", replace(plain_pkcs8, "END PRIVATE KEY", "END RSA PRIVATE KEY"), "unsupported or damaged key"},
        {"a BEGIN line alone, without a line end", "-----BEGIN PRIVATE KEY-----", "unsupported or damaged key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expect_refused_either_way(c.text, c.error);
    }

    // Text around the one block is no other block, and Windows line ends are read.
    const auto& rsa = file("pkcs1-rsa-enc");
    for (const std::string& text : {"Bag Attributes\n    localKeyID: 01\n" + legacy_rsa + "\n\n",
                                    std::regex_replace(legacy_rsa, std::regex("\n"), "\r\n")}) {
        auto key = read_private_key(text, rsa.passphrase);
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_EQ(public_base64(*key), rsa.public_base64);
    }
}

}  // namespace
}  // namespace parlowen::ssh
