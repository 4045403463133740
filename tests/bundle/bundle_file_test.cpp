// The export file's container: Argon2id known answers, the exact bytes of a sealed file built
// independently (reference Argon2 + OpenSSL's ChaCha20-Poly1305), and every way a file can be
// refused.
#include "bundle/bundle_file.hpp"

#include <argon2.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace parlowen::bundle::bundle_file {
namespace {

// Checks key derivation, sealing and opening against a second implementation built from two
// helpers. One derives a key with the argon2 library, the other encrypts with OpenSSL, and their
// output, put behind the file's head, must equal what seal_with returns. The RFC vector vouches
// for the argon2 library that those comparisons lean on. The refusal cases edit sealed files by
// offset, so they depend on the layout: 5 bytes of magic, 16 of salt, 12 of nonce, the ciphertext,
// then a 16-byte tag.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

// Gives the bytes 00 to 0f. The pinned key in the derivation test belongs to this exact salt, so a
// change here makes that value fail although the derivation is still right.
Salt counting_salt() {
    Salt salt;
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
    return salt;
}

std::array<std::uint8_t, kKeyBytes> reference_key(std::string_view password, const Salt& salt) {
    std::array<std::uint8_t, kKeyBytes> key{};
    // The arguments are 2 passes, 19456 KiB of memory and 1 lane. They are written out instead of
    // taken from the code under test, so a parameter changed there shows up as a different key.
    const int r = argon2id_hash_raw(2, 19456, 1, password.data(), password.size(), salt.data(), salt.size(),
                                    key.data(), key.size());
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(r, ARGON2_OK);
    return key;
}

// ChaCha20-Poly1305 (RFC 8439) by OpenSSL: ciphertext followed by the tag.
std::string reference_seal(const std::array<std::uint8_t, kKeyBytes>& key, const Nonce& nonce, std::string_view plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Sized for the ciphertext, which is as long as the plaintext in a stream cipher, plus the tag
    // written behind it.
    std::string out(plain.size() + kTagBytes, '\0');
    int len = 0;
    // Set up in three steps: the cipher is chosen first, then the nonce length, and only then are
    // key and nonce handed over, so the nonce is read with the length already set.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, kNonceBytes, nullptr), 1);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()), 1);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // An empty document skips the update; len then stays 0 and the final call gets the start of
    // the buffer.
    if (!plain.empty()) {
        EXPECT_EQ(EVP_EncryptUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                    static_cast<int>(plain.size())),
                  1);
    }
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, o + len, &len), 1);
    // The tag can only be fetched after the final call. It goes right behind the ciphertext, at
    // offset 0 when the document is empty.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagBytes, o + plain.size()), 1);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

TEST(BundleFile, ReferenceArgon2idMatchesRfc9106) {
    // RFC 9106 section 5.3. It needs 4 lanes, a secret and associated data, which libsodium's
    // API cannot express, so it pins the reference library that the next test compares with.
    std::uint8_t pwd[32], salt[16], secret[8], ad[12], out[32];
    std::memset(pwd, 1, sizeof pwd);
    std::memset(salt, 2, sizeof salt);
    std::memset(secret, 3, sizeof secret);
    std::memset(ad, 4, sizeof ad);
    // Zeroed first, so the fields not set below, such as the allocation callbacks, are null and
    // the library uses its defaults.
    argon2_context ctx{};
    ctx.out = out;
    ctx.outlen = sizeof out;
    ctx.pwd = pwd;
    ctx.pwdlen = sizeof pwd;
    ctx.salt = salt;
    ctx.saltlen = sizeof salt;
    ctx.secret = secret;
    ctx.secretlen = sizeof secret;
    ctx.ad = ad;
    ctx.adlen = sizeof ad;
    ctx.t_cost = 3;
    ctx.m_cost = 32;
    // The number of lanes changes the result, the number of threads does not: four lanes worked
    // through by one thread still give the RFC's tag.
    ctx.lanes = 4;
    ctx.threads = 1;
    ctx.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    EXPECT_EQ(hex(out, sizeof out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(BundleFile, DerivedKeyIsArgon2idWithTheFileParameters) {
    struct Case {
        std::string password;
        std::string known;  // pinned once, so a change of parameters cannot pass unseen
    };
    const Case cases[] = {
        {"correct horse battery staple", "818259b6310026a8e0dbac5d2e6927abcfdb07b32258fac4f61b18b80f929085"},
        {"", ""},
        {"p\xC3\xA4ss \xF0\x9F\x94\x91 with spaces ", ""},
    };
    const Salt salt = counting_salt();
    for (const auto& c : cases) {
        std::array<std::uint8_t, kKeyBytes> key{};
        ASSERT_TRUE(derive_key(c.password, salt, key).ok());
        const auto expected = reference_key(c.password, salt);
        EXPECT_EQ(hex(key.data(), key.size()), hex(expected.data(), expected.size())) << c.password;
        // Rows without a pinned value are checked against the reference library only.
        if (!c.known.empty()) {
            EXPECT_EQ(hex(key.data(), key.size()), c.known);
        }
    }
}

TEST(BundleFile, SealedBytesMatchAnIndependentBuild) {
    const Salt salt = counting_salt();
    Nonce nonce;
    // The nonce runs from a0 to ab and shares no byte with the salt's 00 to 0f, so swapped or
    // overlapping fields would show in the comparison.
    for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (const std::string& document : {std::string(R"({"version":1})"), std::string()}) {
        auto sealed = seal_with(document, "master", salt, nonce);
        ASSERT_TRUE(sealed.ok()) << sealed.error();
        std::string expected = "PLEX1";
        expected.append(salt.begin(), salt.end());
        expected.append(nonce.begin(), nonce.end());
        expected += reference_seal(reference_key("master", salt), nonce, document);
        EXPECT_EQ(hex(reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size()),
                  hex(reinterpret_cast<const std::uint8_t*>(expected.data()), expected.size()));
        // 49 is 5 + 16 + 12 + 16, everything except the ciphertext. The 13-byte document gives 62
        // bytes, the empty one exactly 49.
        EXPECT_EQ(sealed->size(), 49 + document.size());

        auto opened = unseal(*sealed, "master");
        ASSERT_TRUE(opened.ok()) << opened.error();
        EXPECT_EQ(*opened, document);
    }
}

TEST(BundleFile, FreshSaltAndNonceEveryTime) {
    auto a = seal("same document", "pw");
    auto b = seal("same document", "pw");
    ASSERT_TRUE(a.ok() && b.ok());
    // Skips the 5 constant bytes of magic and compares the 28 bytes of salt and nonce together.
    EXPECT_NE(a->substr(5, 28), b->substr(5, 28));
    EXPECT_EQ(*unseal(*a, "pw"), "same document");
    EXPECT_EQ(*unseal(*b, "pw"), "same document");
}

TEST(BundleFile, RefusedFiles) {
    const std::string document = R"({"version":1,"folders":[]})";
    auto good = seal(document, "right");
    ASSERT_TRUE(good.ok());
    // Copies the good file and inverts the lowest bit of one byte. The offsets used below follow
    // the layout: 5 is the first salt byte, 21 the first nonce byte, and 40 lies in the
    // ciphertext, which starts at 33.
    auto flipped = [&](std::size_t at) {
        std::string f = *good;
        f[at] = static_cast<char>(f[at] ^ 0x01);
        return f;
    };
    auto empty_doc = seal("", "right");
    ASSERT_TRUE(empty_doc.ok());

    const std::string not_ours = "not a Parlowen export file";
    const std::string wrong = "wrong master password (or corrupted file)";
    struct Case {
        std::string what;
        std::string file;
        std::string password;
        std::string error;
    };
    // Two groups by message. A file below 49 bytes or with another magic is refused as not ours;
    // from 49 bytes on with the right magic, the tag decides, and a wrong password looks the same
    // as damage.
    const Case cases[] = {
        {"empty", "", "right", not_ours},
        {"48 bytes", good->substr(0, 48), "right", not_ours},
        {"version digit 2", "PLEX2" + good->substr(5), "right", not_ours},
        {"other magic", "PLEZ1" + good->substr(5), "right", not_ours},
        {"wrong password", *good, "wrong", wrong},
        {"empty password tried", *good, "", wrong},
        {"49 bytes, wrong tag", empty_doc->substr(0, 48) + "x", "right", wrong},
        {"last byte cut", good->substr(0, good->size() - 1), "right", wrong},
        {"a byte added", *good + "x", "right", wrong},
        {"salt bit", flipped(5), "right", wrong},
        {"nonce bit", flipped(21), "right", wrong},
        {"ciphertext bit", flipped(40), "right", wrong},
        {"tag bit", flipped(good->size() - 1), "right", wrong},
    };
    for (const auto& c : cases) {
        auto r = unseal(c.file, c.password);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // The shortest well-formed file: an empty document.
    auto shortest = unseal(*empty_doc, "right");
    ASSERT_TRUE(shortest.ok()) << shortest.error();
    EXPECT_EQ(*shortest, "");
}

}  // namespace
}  // namespace parlowen::bundle::bundle_file
