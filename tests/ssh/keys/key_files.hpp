// Key files of every format we read, made by the real tools (ssh-keygen, openssl, puttygen)
// into a folder, with the public key each must yield. Shared by the key-reader tests and the
// live authentication tests.
#pragma once

#include "core/text.hpp"
#include "support/files.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlowen::testing {

inline constexpr const char* kKeyPassphrase = "secret phrase";

struct KeyFile {
    std::string name;                       // e.g. "ppk3-ed25519-enc"
    std::filesystem::path path;
    std::optional<std::string> passphrase;  // set for encrypted files
    std::string public_base64;              // the key's public blob in base64, as in a .pub line
    std::string public_line;                // "{type} {base64}", for authorized_keys
};

inline void run_tool(const std::string& command) {
    if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

// puttygen keeps a random seed in the home folder: the key folder is its home, not the user's.
inline std::string puttygen_in(const std::string& dir) { return "HOME=" + dir + " puttygen "; }

// The second field of the first line of an OpenSSH .pub file.
inline std::string public_base64_of(const std::filesystem::path& pub) {
    std::istringstream in(read_file(pub));
    std::string type, blob;
    in >> type >> blob;
    if (blob.empty()) throw std::runtime_error("no public key in " + pub.string());
    return blob;
}

// OpenSSH cannot read Ed25519 PKCS#8 files, so their .pub is built from OpenSSL's public key:
// the raw key is the last 32 bytes of its DER form.
inline void write_ed25519_pub(const std::string& key, const std::string& passphrase_arg) {
    run_tool("openssl pkey -in " + key + passphrase_arg + " -pubout -outform DER -out " + key + ".der");
    std::string der = read_file(key + ".der");
    std::string blob("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19);
    blob += der.substr(der.size() - 32);
    write_file(key + ".pub", "ssh-ed25519 " + core::base64_encode({reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()}) + "\n");
}

// Makes the files in `dir` (which must exist). Takes a few seconds: RSA keys are generated and
// the PuTTY version 3 files run Argon2.
inline std::vector<KeyFile> make_key_files(const std::filesystem::path& dir) {
    const std::string d = dir.string() + "/";
    const std::string pass = std::string("'") + kKeyPassphrase + "'";
    write_file(dir / "passphrase", std::string(kKeyPassphrase) + "\n");
    std::vector<KeyFile> out;
    // Derives the .pub with ssh-keygen unless the file's source key already has one.
    auto add = [&](const std::string& name, bool encrypted, const std::string& pub_of = {}) {
        auto path = dir / name;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::string pub = pub_of.empty() ? d + name + ".pub" : d + pub_of + ".pub";
        if (pub_of.empty() && !std::filesystem::exists(pub)) {
            run_tool("ssh-keygen -y -P " + (encrypted ? pass : std::string("''")) + " -f " + path.string() + " > " + pub);
        }
        std::string line = read_file(pub);
        line = line.substr(0, line.find('\n'));
        out.push_back({name, path, encrypted ? std::optional<std::string>(kKeyPassphrase) : std::nullopt,
                       public_base64_of(pub), line});
    };
    auto keygen = [&](const std::string& name, const std::string& type, const std::string& format, bool encrypted) {
        std::string bits = type == "rsa" ? " -b 2048" : "";
        run_tool("ssh-keygen -q -t " + type + bits + format + " -C test -N " + (encrypted ? pass : std::string("''")) +
                 " -f " + d + name);
        add(name, encrypted);
    };
    for (bool enc : {false, true}) {
        const std::string sfx = enc ? "-enc" : "";
        for (const char* type : {"rsa", "ecdsa", "ed25519"}) keygen(std::string("openssh-") + type + sfx, type, "", enc);
        keygen("pkcs1-rsa" + sfx, "rsa", " -m PEM", enc);
        keygen("sec1-ecdsa" + sfx, "ecdsa", " -m PEM", enc);
        keygen("pkcs8-rsa" + sfx, "rsa", " -m PKCS8", enc);
        keygen("pkcs8-ecdsa" + sfx, "ecdsa", " -m PKCS8", enc);
    }
    // OpenSSL's own PKCS#1, SEC1 (another curve) and an Ed25519 PKCS#8 file.
    run_tool("openssl genrsa -traditional -out " + d + "openssl-pkcs1-rsa 2048");
    add("openssl-pkcs1-rsa", false);
    run_tool("openssl genrsa -traditional -aes256 -passout pass:" + pass + " -out " + d + "openssl-pkcs1-rsa-enc 2048");
    add("openssl-pkcs1-rsa-enc", true);
    run_tool("openssl ecparam -genkey -name secp384r1 -noout -out " + d + "openssl-sec1-p384");
    add("openssl-sec1-p384", false);
    run_tool("openssl ec -in " + d + "openssl-sec1-p384 -aes256 -passout pass:" + pass + " -out " + d +
             "openssl-sec1-p384-enc");
    add("openssl-sec1-p384-enc", true);
    // PKCS#8 with scrypt, which OpenSSL writes but ssh-keygen does not.
    run_tool("openssl ecparam -genkey -name prime256v1 -noout | openssl pkcs8 -topk8 -scrypt -passout pass:" + pass + " -out " + d +
             "openssl-pkcs8-ecdsa-scrypt-enc");
    add("openssl-pkcs8-ecdsa-scrypt-enc", true);
    run_tool("openssl genpkey -algorithm ed25519 -out " + d + "openssl-pkcs8-ed25519");
    write_ed25519_pub(d + "openssl-pkcs8-ed25519", "");
    add("openssl-pkcs8-ed25519", false);
    run_tool("openssl genpkey -algorithm ed25519 -aes-256-cbc -pass pass:" + pass + " -out " + d +
             "openssl-pkcs8-ed25519-enc");
    write_ed25519_pub(d + "openssl-pkcs8-ed25519-enc", " -passin pass:" + pass);
    add("openssl-pkcs8-ed25519-enc", true);

    // PuTTY files converted from the plain OpenSSH keys above.
    for (const char* type : {"rsa", "ecdsa", "ed25519"}) {
        const std::string src = d + "openssh-" + type;
        for (const char* version : {"2", "3"}) {
            const std::string base = std::string("ppk") + version + "-" + type;
            const std::string param = std::string(" --ppk-param version=") + version;
            run_tool(puttygen_in(d) + src + " -O private" + param + " -o " + d + base);
            add(base, false, std::string("openssh-") + type);
            run_tool(puttygen_in(d) + src + " -O private" + param + " --new-passphrase " + d + "passphrase -o " + d + base +
                     "-enc");
            add(base + "-enc", true, std::string("openssh-") + type);
        }
    }
    for (const char* kdf : {"argon2i", "argon2d"}) {
        const std::string name = std::string("ppk3-ed25519-") + kdf;
        run_tool(puttygen_in(d) + d + "openssh-ed25519 -O private --ppk-param version=3,kdf=" + kdf +
                 " --new-passphrase " + d + "passphrase -o " + d + name);
        add(name, true, "openssh-ed25519");
    }
    return out;
}

}  // namespace parlowen::testing
