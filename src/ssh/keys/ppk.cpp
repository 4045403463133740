/*
 * Turns the text of a PuTTY key file into an SshKey. One cursor walks the lines in their fixed
 * order, so each step depends on the ones before having consumed exactly their own lines. Headers
 * and both blobs are parsed first, then keys are derived, the private blob is decrypted in place
 * and the MAC is checked over its plaintext. Only after the MAC matches are the blobs reordered
 * into OpenSSH's field layout and handed to key_from_openssh_fields. Header values stay views into
 * the caller's text throughout, while decoded key bytes live in buffers that are wiped when they
 * go away.
 */
#include "ssh/keys/ppk.hpp"

#include "core/text.hpp"
#include "ssh/keys/openssh_form.hpp"
#include "ssh/keys/wire.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace parlowen::ssh {

namespace {

constexpr std::string_view kHead = "PuTTY-User-Key-File-";

Error damaged(std::string_view what) { return fail("damaged PuTTY key file: " + std::string(what)); }

// The file's lines, CR LF or LF, one after the other.
class Lines {
public:
    // Keeps a view only, and the lines handed out are views into the same text, so that text must
    // outlive both.
    explicit Lines(std::string_view text) : text_(text) {}

    std::optional<std::string_view> next() {
        // A last line without LF leaves pos_ one past the size, hence >= rather than ==. Text that
        // ends in LF yields no extra empty line.
        if (pos_ >= text_.size()) return std::nullopt;
        auto end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    }

    // The value of the next line, which must be "{key}: {value}".
    std::optional<std::string_view> field(std::string_view key) {
        auto line = next();
        // The line is consumed even when the key does not match, so a caller cannot try the same
        // line again under another key. The size test admits an empty value: "Comment: " gives "".
        if (!line || line->size() < key.size() + 2 || line->substr(0, key.size()) != key ||
            line->substr(key.size(), 2) != ": ") {
            return std::nullopt;
        }
        return line->substr(key.size() + 2);
    }

    // The comparison guards the subtraction, which would wrap when pos_ stands one past the end.
    std::size_t remaining() const { return pos_ < text_.size() ? text_.size() - pos_ : 0; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::optional<std::uint32_t> parse_count(std::string_view s) {
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars takes no sign and no leading blank for an unsigned type. It stops at the first
    // other character, so "12x" is caught by the pointer test, and "4294967296" by the range
    // error.
    if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// "{key}-Lines: n" followed by n lines of base64.
Result<std::vector<std::uint8_t>> read_base64_block(Lines& lines, std::string_view key) {
    auto count_text = lines.field(std::string(key) + "-Lines");
    auto count = count_text ? parse_count(*count_text) : std::nullopt;
    if (!count) return damaged("no " + std::string(key) + "-Lines");
    // The count is only the file's claim, so the text still left caps the reservation: with 1000
    // bytes left, a count of 4294967295 reserves 1000 bytes instead of 256 GiB.
    std::string b64;
    // Room for PuTTY's 64-character lines, so that no reallocation leaves key material behind.
    b64.reserve(std::min(std::size_t{*count} * 64, lines.remaining()));
    // A count larger than the file ends at the first missing line, so the loop never runs longer
    // than the text allows.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto line = lines.next();
        if (!line) return damaged(std::string(key) + " lines cut short");
        b64 += *line;
    }
    auto bytes = core::base64_decode_strict(b64);
    // Wiped before the result is looked at, so that the decoding failure below is covered too.
    wipe_memory(b64.data(), b64.size());
    if (!bytes) return damaged(std::string(key) + " lines are not base64");
    return std::move(*bytes);
}

struct Argon2Params {
    argon2_type type = Argon2_id;
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
    std::vector<std::uint8_t> salt;
};

// Reads the five lines that an encrypted version 3 file has between its public and private blocks.
// The file chooses its own cost, so the limits are applied here, before derive_v3 spends any
// memory or time. Zero counts and too short salts get through; argon2_hash refuses those, and
// derive_v3 passes its message on.
Result<Argon2Params> read_argon2_params(Lines& lines, const KdfLimits& limits) {
    Argon2Params p;
    auto kdf = lines.field("Key-Derivation");
    if (!kdf) return damaged("no Key-Derivation");
    if (*kdf == "Argon2id") {
        p.type = Argon2_id;
    } else if (*kdf == "Argon2i") {
        p.type = Argon2_i;
    } else if (*kdf == "Argon2d") {
        p.type = Argon2_d;
    } else if (printable_name(*kdf)) {
        return fail("unsupported PuTTY key derivation " + std::string(*kdf));
    } else {
        return damaged("bad Key-Derivation");
    }
    auto memory = lines.field("Argon2-Memory");
    auto passes = lines.field("Argon2-Passes");
    auto parallelism = lines.field("Argon2-Parallelism");
    auto salt = lines.field("Argon2-Salt");
    auto m = memory ? parse_count(*memory) : std::nullopt;
    auto t = passes ? parse_count(*passes) : std::nullopt;
    auto l = parallelism ? parse_count(*parallelism) : std::nullopt;
    auto s = salt ? core::hex_decode(*salt) : std::nullopt;
    if (!m || !t || !l || !s) return damaged("bad Argon2 parameters");
    p.memory_kib = *m;
    p.passes = *t;
    p.parallelism = *l;
    p.salt = std::move(*s);
    // A value equal to its limit is accepted, here and in the checks below.
    if (p.memory_kib > limits.argon2_memory_kib)
        return fail(kdf_too_costly("Argon2 memory in KiB", p.memory_kib, limits.argon2_memory_kib));
    if (p.passes > limits.argon2_passes) return fail(kdf_too_costly("Argon2 passes", p.passes, limits.argon2_passes));
    if (p.parallelism > limits.argon2_lanes) return fail(kdf_too_costly("Argon2 lanes", p.parallelism, limits.argon2_lanes));
    // Memory and passes may each be within their limits and still be too much together. The
    // product needs 64 bits: 1048576 KiB times 4096 passes is 2^32, which would wrap to 0 in 32
    // bits and pass.
    const std::uint64_t work = std::uint64_t{p.memory_kib} * p.passes;
    if (work > limits.argon2_work_kib) return fail(kdf_too_costly("Argon2 memory times passes in KiB", work, limits.argon2_work_kib));
    return p;
}

// Starts with a zero IV, which version 2 uses as it is, and an empty MAC key, which version 3
// without encryption uses as it is. The 64 bytes reserved exceed both MAC key sizes, 20 and 32, so
// filling it does not reallocate.
struct DerivedKeys {
    std::uint8_t cipher_key[32] = {};
    std::uint8_t iv[16] = {};
    SecretBytes mac_key{64};
    ~DerivedKeys() {
        wipe_memory(cipher_key, sizeof cipher_key);
        wipe_memory(iv, sizeof iv);
    }
};

// SHA-1 of the concatenated parts.
void sha1(std::initializer_list<std::string_view> parts, std::uint8_t out[SHA_DIGEST_LENGTH]) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    for (auto part : parts) EVP_DigestUpdate(ctx.get(), part.data(), part.size());
    EVP_DigestFinal_ex(ctx.get(), out, nullptr);
}

// Version 2: the cipher key is SHA-1(0,0,0,0 ‖ passphrase) ‖ SHA-1(0,0,0,1 ‖ passphrase) cut to
// 32 bytes with a zero IV; the MAC key is SHA-1("putty-private-key-file-mac-key" ‖ passphrase).
void derive_v2(std::string_view passphrase, DerivedKeys& out) {
    std::uint8_t digest[2][SHA_DIGEST_LENGTH];
    // The explicit length 4 is needed because a view made from the bare literal would end at its
    // first zero byte and be empty.
    sha1({std::string_view("\0\0\0\0", 4), passphrase}, digest[0]);
    sha1({std::string_view("\0\0\0\1", 4), passphrase}, digest[1]);
    std::copy_n(digest[0], 20, out.cipher_key);
    // 20 bytes of the first digest and 12 of the second make the 32-byte key; the second digest's
    // last 8 bytes go unused.
    std::copy_n(digest[1], 12, out.cipher_key + 20);
    wipe_memory(digest, sizeof digest);
    out.mac_key.vec().resize(SHA_DIGEST_LENGTH);
    sha1({"putty-private-key-file-mac-key", passphrase}, out.mac_key.vec().data());
}

// Version 3: Argon2 gives 80 bytes, the cipher key, the IV and the MAC key in that order.
Status derive_v3(std::string_view passphrase, const Argon2Params& p, DerivedKeys& out) {
    std::uint8_t material[80];
    // Passes come before memory in this call, and both are 32-bit integers, so swapping them would
    // compile and derive other keys. The null pointer and zero length after the output skip the
    // encoded text form; only raw bytes are wanted.
    int rc = argon2_hash(p.passes, p.memory_kib, p.parallelism, passphrase.data(), passphrase.size(),
                         p.salt.data(), p.salt.size(), material, sizeof material, nullptr, 0, p.type,
                         ARGON2_VERSION_13);
    if (rc != ARGON2_OK) {
        wipe_memory(material, sizeof material);
        return fail(std::string("PuTTY key derivation failed: ") + argon2_error_message(rc));
    }
    // The cuts are at 32 and 48: bytes 0 to 31, 32 to 47 and 48 to 79.
    std::copy_n(material, 32, out.cipher_key);
    std::copy_n(material + 32, 16, out.iv);
    out.mac_key.vec().assign(material + 48, material + 80);
    wipe_memory(material, sizeof material);
    return {};
}

// Decrypts within the vector, so no second copy of the plaintext arises and the size stays the
// same. Padding is switched off because the file's padding is not the kind OpenSSL checks; without
// it, whole blocks come out of the update call at once and no final call is needed. A wrong
// passphrase is not noticed here: it gives garbage, which mac_matches then turns down.
Status aes256_cbc_decrypt(const DerivedKeys& keys, std::vector<std::uint8_t>& data) {
    if (data.size() % 16 != 0) return damaged("private lines are not whole cipher blocks");
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, keys.cipher_key, keys.iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), data.data(), &len, data.data(), static_cast<int>(data.size())) != 1) {
        return fail("PuTTY key decryption failed");
    }
    return {};
}

// Recomputes the MAC over five length-prefixed strings, so bytes cannot move from one field to its
// neighbour unnoticed. `private_blob` must be the decrypted blob, with its padding still on. SHA-1
// gives 20 bytes for version 2, SHA-256 gives 32 for version 3.
bool mac_matches(int version, Bytes mac_key, std::string_view algorithm, std::string_view encryption,
                 std::string_view comment, Bytes public_blob, Bytes private_blob, Bytes expected) {
    std::vector<std::uint8_t> data;
    // The exact size, with 4 bytes of length for each of the five strings, so that appending the
    // private blob never reallocates and leaves a copy.
    data.reserve(5 * 4 + algorithm.size() + encryption.size() + comment.size() + public_blob.size() +
                 private_blob.size());
    put_string(data, algorithm);
    put_string(data, encryption);
    put_string(data, comment);
    put_string(data, public_blob);
    put_string(data, private_blob);
    std::uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    const EVP_MD* md = version == 2 ? EVP_sha1() : EVP_sha256();
    // HMAC with an empty key is valid (version 3 without encryption), but the pointer must not be null.
    static const std::uint8_t kNoKey = 0;
    bool ok = HMAC(md, mac_key.empty() ? &kNoKey : mac_key.data(), static_cast<int>(mac_key.size()), data.data(),
                   data.size(), mac, &mac_len) != nullptr;
    wipe_memory(data.data(), data.size());
    // The lengths are compared first because CRYPTO_memcmp reads mac_len bytes from both sides.
    // Its running time does not depend on where the bytes differ.
    return ok && mac_len == expected.size() && CRYPTO_memcmp(mac, expected.data(), mac_len) == 0;
}

// Rearranges PuTTY's public and private blobs into the OpenSSH private-section fields.
Result<SshKey> build_key(std::string_view algorithm, Bytes public_blob, Bytes private_blob, std::string_view comment) {
    WireReader pub(public_blob);
    WireReader priv(private_blob);
    auto type = pub.string();
    // The algorithm stands both in the file's first line and inside the public blob, and the two
    // must agree.
    if (!type || as_text(*type) != algorithm) return damaged("public key does not match its header");

    // Enough room for every layout below without reallocating. Ed25519 grows the most, since its
    // public key is written twice: 15 + 36 + 68 = 119 bytes, against 51 + 36 + 64 = 151 reserved.
    SecretBytes fields(public_blob.size() + private_blob.size() + 64);
    auto& out = fields.vec();
    put_string(out, algorithm);
    // Missing fields are stored as empty optionals, and a failed reader keeps failing, so the
    // branches can take everything first and check afterwards. Bytes after the last field taken
    // are ignored, which is how the cipher padding drops away.
    auto take = [](WireReader& r, std::vector<std::optional<Bytes>>& into, int n) {
        for (int i = 0; i < n; ++i) into.push_back(r.string());
    };
    std::vector<std::optional<Bytes>> p, s;
    if (algorithm == "ssh-rsa") {
        take(pub, p, 2);   // e, n
        take(priv, s, 4);  // d, p, q, iqmp
        for (auto& f : p) if (!f) return damaged("short RSA key");
        for (auto& f : s) if (!f) return damaged("short RSA key");
        for (const auto& f : {p[1], p[0], s[0], s[3], s[1], s[2]}) put_string(out, *f);  // n e d iqmp p q
    } else if (algorithm == "ssh-dss") {
        take(pub, p, 4);   // p, q, g, y
        take(priv, s, 1);  // x
        for (auto& f : p) if (!f) return damaged("short DSA key");
        if (!s[0]) return damaged("short DSA key");
        for (const auto& f : {p[0], p[1], p[2], p[3], s[0]}) put_string(out, *f);
    } else if (algorithm.starts_with("ecdsa-sha2-")) {
        take(pub, p, 2);   // curve, Q
        take(priv, s, 1);  // d
        if (!p[0] || !p[1] || !s[0]) return damaged("short ECDSA key");
        for (const auto& f : {p[0], p[1], s[0]}) put_string(out, *f);
    } else if (algorithm == "ssh-ed25519") {
        take(pub, p, 1);   // A
        take(priv, s, 1);  // k, the 32-byte seed
        // Both sizes must be exactly 32, since the length written below is the constant 64.
        if (!p[0] || !s[0] || p[0]->size() != 32 || s[0]->size() != 32) return damaged("bad Ed25519 key");
        // OpenSSH keeps the seed followed by the public key as the private key.
        put_string(out, *p[0]);
        put_u32(out, 64);
        out.insert(out.end(), s[0]->begin(), s[0]->end());
        out.insert(out.end(), p[0]->begin(), p[0]->end());
    } else if (printable_name(algorithm)) {
        return fail("unsupported key type " + std::string(algorithm));
    } else {
        return damaged("bad key type");
    }
    return key_from_openssh_fields(public_blob, fields.bytes(), comment);
}

}  // namespace

// Looks at the prefix alone, so a file of another version also counts as PuTTY's and gets
// read_ppk's version message.
bool looks_like_ppk(std::string_view text) { return text.starts_with(kHead); }

Result<SshKey> read_ppk(std::string_view text, const std::optional<std::string>& passphrase, const KdfLimits& limits) {
    Lines lines(text);
    auto head = lines.next();
    int version = 0;
    std::string_view algorithm;
    if (head && head->starts_with("PuTTY-User-Key-File-2: ")) {
        version = 2;
    } else if (head && head->starts_with("PuTTY-User-Key-File-3: ")) {
        version = 3;
    } else {
        return fail("unsupported PuTTY key file version (only 2 and 3 are read)");
    }
    // The first ": " is the one matched above, at offset 21, so the algorithm begins at offset 23.
    algorithm = head->substr(head->find(": ") + 2);

    auto encryption = lines.field("Encryption");
    if (!encryption) return damaged("no Encryption");
    bool encrypted = *encryption == "aes256-cbc";
    if (!encrypted && *encryption != "none") {
        // The name is the file's own text and enters the message only if printable_name accepts
        // it; read_argon2_params and build_key do likewise.
        if (!printable_name(*encryption)) return damaged("bad Encryption");
        return fail("unsupported PuTTY key encryption " + std::string(*encryption));
    }
    auto comment = lines.field("Comment");
    if (!comment) return damaged("no Comment");
    auto public_blob = read_base64_block(lines, "Public");
    if (!public_blob) return std::move(public_blob).take_error();
    std::optional<Argon2Params> argon2;
    // Set exactly when the file is version 3 and encrypted, the one case in which derive_v3
    // dereferences it below.
    if (version == 3 && encrypted) {
        auto params = read_argon2_params(lines, limits);
        if (!params) return std::move(params).take_error();
        argon2 = std::move(*params);
    }
    auto private_lines = read_base64_block(lines, "Private");
    if (!private_lines) return std::move(private_lines).take_error();
    SecretBytes private_blob;
    // Moving takes over the vector's buffer, so the destructor of SecretBytes wipes the very bytes
    // that were decoded.
    private_blob.vec() = std::move(*private_lines);
    auto mac_text = lines.field("Private-MAC");
    auto expected_mac = mac_text ? core::hex_decode(*mac_text) : std::nullopt;
    if (!expected_mac) return damaged("no Private-MAC");

    // Asked only once the whole file has parsed, so a malformed file is reported as damaged, not
    // as lacking a passphrase. An empty passphrase counts as given.
    if (encrypted && !passphrase) return fail("the key is encrypted and no passphrase was given");
    std::string_view secret = encrypted ? std::string_view(*passphrase) : std::string_view();
    DerivedKeys keys;
    // Version 2 derives even without encryption, from an empty secret, because its MAC key always
    // comes from the hash.
    if (version == 2) {
        derive_v2(secret, keys);
    } else if (encrypted) {
        if (auto st = derive_v3(secret, *argon2, keys); !st) return std::move(st).take_error();
    }
    if (encrypted) {
        if (auto st = aes256_cbc_decrypt(keys, private_blob.vec()); !st) return std::move(st).take_error();
    }
    // Has to follow decryption, because the MAC covers the plaintext, and to precede build_key, so
    // that no unverified blob is taken apart.
    if (!mac_matches(version, keys.mac_key.bytes(), algorithm, *encryption, *comment, *public_blob,
                     private_blob.bytes(), *expected_mac)) {
        return encrypted ? fail("wrong passphrase") : damaged("MAC check failed");
    }
    return build_key(algorithm, *public_blob, private_blob.bytes(), *comment);
}

}  // namespace parlowen::ssh
