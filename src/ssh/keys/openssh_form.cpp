#include "ssh/keys/openssh_form.hpp"

#include "ssh/keys/pem.hpp"

#include <string>

namespace parlowen::ssh {

namespace {

constexpr std::string_view kMagic{"openssh-key-v1\0", 15};

}  // namespace

Result<SshKey> key_from_openssh_fields(Bytes public_blob, Bytes key_fields, std::string_view comment) {
    const std::size_t section_size = 8 + key_fields.size() + 4 + comment.size() + 8;
    SecretBytes blob(kMagic.size() + 64 + public_blob.size() + section_size);
    auto& out = blob.vec();
    // Byte by byte: g++ 12 at -O3 misreads a range insert into the reserved buffer as an overflow.
    for (char c : kMagic) out.push_back(static_cast<std::uint8_t>(c));
    put_string(out, "none");  // cipher
    put_string(out, "none");  // kdf
    put_string(out, "");      // kdf options
    put_u32(out, 1);
    put_string(out, public_blob);

    // The private section: two equal check words, the key, its comment, then padding 1, 2, 3…
    // to a whole number of 8-byte blocks.
    std::size_t unpadded = 8 + key_fields.size() + 4 + comment.size();
    std::size_t padded = (unpadded + 7) / 8 * 8;
    put_u32(out, static_cast<std::uint32_t>(padded));
    put_u32(out, 0x5a5a5a5a);
    put_u32(out, 0x5a5a5a5a);
    out.insert(out.end(), key_fields.begin(), key_fields.end());
    put_string(out, comment);
    for (std::uint8_t i = 1; unpadded + i <= padded; ++i) out.push_back(i);

    SshKey key = import_openssh_blob(blob.bytes(), std::nullopt);
    if (!key) return fail("the key could not be built (unsupported or damaged key)");
    return key;
}

SshKey import_openssh_blob(Bytes blob, const std::optional<std::string>& passphrase) {
    // ssh-keygen's lines of 70 characters.
    std::string pem = pem_text("OPENSSH PRIVATE KEY", blob, 70);

    ssh_key key = nullptr;
    int rc = ssh_pki_import_privkey_base64(pem.c_str(), passphrase ? passphrase->c_str() : nullptr,
                                           refuse_passphrase_prompt, nullptr, &key);
    wipe_memory(pem.data(), pem.size());
    if (rc != SSH_OK) {
        ssh_key_free(key);
        return nullptr;
    }
    return SshKey(key);
}

}  // namespace parlowen::ssh
