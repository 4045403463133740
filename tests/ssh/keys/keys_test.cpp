#include "ssh/keys/keys.hpp"

#include "ssh/keys/key_files.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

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
        testing::run_tool("puttygen " + d + "openssh-dsa -O private --new-passphrase " + d + "passphrase -o " + d + "ppk3-dsa-enc");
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = read_private_key(c.text, c.passphrase);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

}  // namespace
}  // namespace parlowen::ssh
