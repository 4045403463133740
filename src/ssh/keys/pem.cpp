#include "ssh/keys/pem.hpp"

#include "core/text.hpp"
#include "ssh/keys/kdf_cost.hpp"
#include "ssh/keys/owned.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>

namespace parlowen::ssh {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

Error damaged_key() { return fail("unsupported or damaged key"); }
Error no_passphrase() { return fail("the key is encrypted and no passphrase was given"); }
Error wrong_passphrase() { return fail("wrong passphrase or damaged key"); }

// The one block of a file, its base64 wiped when it goes.
struct PemBlock {
    std::string_view label;
    std::string_view dek_info;  // "{cipher},{IV in hex}"; empty without legacy encryption
    std::string body;           // the base64, white space left out
    PemBlock() = default;
    PemBlock(const PemBlock&) = delete;
    PemBlock& operator=(const PemBlock&) = delete;
    ~PemBlock() { wipe_memory(body.data(), body.capacity()); }
};

// The label of a "-----BEGIN {label}-----" or "-----END {label}-----" line.
std::optional<std::string_view> marker_label(std::string_view line, std::string_view head) {
    if (line.size() <= head.size() + kDashes.size() || !line.starts_with(head) || !line.ends_with(kDashes)) {
        return std::nullopt;
    }
    return line.substr(head.size(), line.size() - head.size() - kDashes.size());
}

// The file's block, read as OpenSSL writes one: the BEGIN line at the start of a line, the
// headers of legacy encryption (Proc-Type, DEK-Info, a blank line) when it has them, base64
// lines, and the END line with the same label. A second block is refused rather than skipped:
// which of them a reader takes is its own choice.
Status one_block(std::string_view text, PemBlock& block) {
    const auto begin = text.find(kBegin);
    if (begin == std::string_view::npos || (begin > 0 && text[begin - 1] != '\n')) return damaged_key();
    if (text.find(kBegin, begin + kBegin.size()) != std::string_view::npos) {
        return fail("unsupported key file: more than one PEM block");
    }
    std::size_t pos = begin;
    // The next line, without its line end and trailing blanks.
    auto next_line = [&]() -> std::optional<std::string_view> {
        if (pos >= text.size()) return std::nullopt;
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        return line;
    };
    const auto first = next_line();
    const auto label = first ? marker_label(*first, kBegin) : std::nullopt;
    if (!label) return damaged_key();
    block.label = *label;

    auto line = next_line();
    if (line && line->find(':') != std::string_view::npos) {
        constexpr std::string_view dek_head = "DEK-Info: ";
        const auto dek = next_line();
        const auto blank = next_line();
        if (*line != "Proc-Type: 4,ENCRYPTED" || !dek || !dek->starts_with(dek_head) || !blank || !blank->empty()) {
            return damaged_key();
        }
        block.dek_info = dek->substr(dek_head.size());
        line = next_line();
    }
    block.body.reserve(pos < text.size() ? text.size() - pos : 0);  // no reallocation leaves key material behind
    for (; line && !line->starts_with(kEnd); line = next_line()) {
        for (char c : *line) {
            if (c != ' ' && c != '\t') block.body += c;
        }
    }
    const auto end_label = line ? marker_label(*line, kEnd) : std::nullopt;
    if (!end_label || *end_label != block.label) return damaged_key();
    return {};
}

// Legacy encryption ("DEK-Info: {cipher},{IV}"): the key is EVP_BytesToKey's, one round of MD5
// over the passphrase and the IV's first 8 bytes, as OpenSSL derives it, so its cost is fixed.
Result<SecretBytes> remove_legacy_layer(std::string_view dek_info, Bytes data,
                                        const std::optional<std::string>& passphrase) {
    const auto comma = dek_info.find(',');
    const std::string name(dek_info.substr(0, comma));
    if (comma == std::string_view::npos || !printable_name(name)) return damaged_key();
    const EVP_CIPHER* cipher = EVP_get_cipherbyname(name.c_str());
    ERR_clear_error();
    if (cipher == nullptr || EVP_CIPHER_get_mode(cipher) != EVP_CIPH_CBC_MODE) {
        return fail("unsupported PEM key cipher " + name);
    }
    const auto iv = core::hex_decode(dek_info.substr(comma + 1));
    if (!iv || iv->size() < 8 || iv->size() != static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher)) ||
        data.empty() || data.size() > INT_MAX / 2) {
        return damaged_key();
    }
    if (!passphrase) return no_passphrase();
    if (passphrase->size() > INT_MAX) return wrong_passphrase();

    unsigned char key[EVP_MAX_KEY_LENGTH];
    const int key_len = EVP_BytesToKey(cipher, EVP_md5(), iv->data(), reinterpret_cast<const unsigned char*>(passphrase->data()),
                                       static_cast<int>(passphrase->size()), 1, key, nullptr);
    SecretBytes out(data.size() + EVP_MAX_BLOCK_LENGTH);
    out.vec().resize(data.size() + EVP_MAX_BLOCK_LENGTH);
    Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    int last = 0;
    const bool ok = key_len > 0 && ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, iv->data()) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out.vec().data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out.vec().data() + n, &last) == 1;
    wipe_memory(key, sizeof key);
    ERR_clear_error();
    if (!ok) return wrong_passphrase();
    out.vec().resize(static_cast<std::size_t>(n + last));
    return out;
}

// Encrypted PKCS#8: its scheme is checked, and then OpenSSL decrypts with that very scheme, the
// one read from these bytes, never with one it finds on its own.
Result<SecretBytes> decrypt_pkcs8(Bytes der, const std::optional<std::string>& passphrase, const KdfLimits& limits) {
    const unsigned char* p = der.data();
    Owned<X509_SIG, X509_SIG_free> sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    if (!sig || p != der.data() + der.size()) return damaged_key();
    const X509_ALGOR* scheme = nullptr;
    X509_SIG_get0(sig.get(), &scheme, nullptr);
    if (Status st = check_pkcs8_scheme(scheme, limits); !st) return std::move(st).take_error();
    if (!passphrase) return no_passphrase();
    if (passphrase->size() > INT_MAX) return wrong_passphrase();
    Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(
        PKCS8_decrypt(sig.get(), passphrase->c_str(), static_cast<int>(passphrase->size())));
    unsigned char* plain = nullptr;
    const int len = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &plain) : 0;
    ERR_clear_error();
    if (len <= 0) return wrong_passphrase();
    SecretBytes out(static_cast<std::size_t>(len));
    out.vec().assign(plain, plain + len);
    OPENSSL_clear_free(plain, static_cast<std::size_t>(len));
    return out;
}

// OpenSSL's decoders may try other forms on the DER they are handed than the one its label
// names; a plain key that also reads as an encrypted one would be derived from unchecked.
bool reads_as_encrypted(Bytes der) {
    const unsigned char* p = der.data();
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(der.size()));
    ERR_clear_error();
    const bool read = sig != nullptr;
    X509_SIG_free(sig);
    return read;
}

}  // namespace

Result<PlainPemKey> read_pem_key(std::string_view text, const std::optional<std::string>& passphrase,
                                 const KdfLimits& limits) {
    PemBlock block;
    if (Status st = one_block(text, block); !st) return std::move(st).take_error();
    const bool pkcs8 = block.label == "PRIVATE KEY" || block.label == "ENCRYPTED PRIVATE KEY";
    if (!pkcs8 && block.label != "RSA PRIVATE KEY" && block.label != "EC PRIVATE KEY" && block.label != "DSA PRIVATE KEY") {
        return damaged_key();
    }
    // No tool writes these, and what lies beneath the legacy layer could be read only with the
    // passphrase: a cost hidden until the user has typed it.
    if (pkcs8 && !block.dek_info.empty()) return fail("unsupported PEM key: legacy encryption over PKCS#8");
    auto decoded = core::base64_decode_strict(block.body);
    if (!decoded || decoded->size() > LONG_MAX) return damaged_key();
    SecretBytes der;
    der.vec() = std::move(*decoded);

    std::optional<Result<SecretBytes>> plain;
    if (!block.dek_info.empty()) {
        plain.emplace(remove_legacy_layer(block.dek_info, der.bytes(), passphrase));
    } else if (block.label == "ENCRYPTED PRIVATE KEY") {
        plain.emplace(decrypt_pkcs8(der.bytes(), passphrase, limits));
    }
    if (plain && !*plain) return std::move(*plain).take_error();
    Bytes out = plain ? (*plain)->bytes() : der.bytes();
    if (reads_as_encrypted(out)) return damaged_key();
    const std::string label = block.label == "ENCRYPTED PRIVATE KEY" ? "PRIVATE KEY" : std::string(block.label);
    return PlainPemKey{label, plain ? std::move(**plain) : std::move(der), plain.has_value()};
}

std::string pem_text(std::string_view label, Bytes der, std::size_t width) {
    std::string b64 = core::base64_encode(der);
    std::string out;
    out.reserve(b64.size() + b64.size() / width + 2 * label.size() + 40);
    out.append(kBegin).append(label).append(kDashes).append("\n");
    for (std::size_t i = 0; i < b64.size(); i += width) out.append(b64, i, width).append("\n");
    out.append(kEnd).append(label).append(kDashes).append("\n");
    wipe_memory(b64.data(), b64.size());
    return out;
}

}  // namespace parlowen::ssh
