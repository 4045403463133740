#include "ssh/auth_support.hpp"
#include "ssh/keys/key_files.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

namespace parlowen::ssh {
namespace {

namespace fs = std::filesystem;
using testing::KeyFile;
using testing::login;
using testing::params_for;
using testing::Sshd;

class KeyAuth : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testing::test_user_exists()) return;
        dir_ = new testing::TempDir();
        files_ = testing::make_key_files(dir_->path());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
    }

    static const KeyFile& file(const std::string& name) {
        for (const auto& f : files_) {
            if (f.name == name) return f;
        }
        throw std::runtime_error("no key file " + name);
    }
    static void authorize(Sshd& sshd, const KeyFile& f) { sshd.authorize_key(f.public_line); }
    static ConnectParams key_params(const KeyFile& f) {
        auto p = params_for("key");
        p.key_path = f.path.string();
        p.passphrase = f.passphrase;
        return p;
    }

    static inline testing::TempDir* dir_ = nullptr;
    static inline std::vector<KeyFile> files_;
};

// Every format logs in against a server with OpenSSH's defaults, which refuse "ssh-rsa"
// signatures: the RSA keys among them sign with SHA-2 as the server's server-sig-algs offers.
TEST_F(KeyAuth, EveryFormatLogsIn) {
    Sshd sshd;
    for (const auto& f : files_) authorize(sshd, f);
    for (const auto& f : files_) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(login(sshd, key_params(f)), "");
    }
}

TEST_F(KeyAuth, Refusals) {
    Sshd sshd;
    authorize(sshd, file("openssh-ed25519"));
    EXPECT_EQ(login(sshd, key_params(file("openssh-ecdsa"))), "authentication failed (key)");

    // A key that is only the first of two required methods: the text says so, and is not the
    // refused password that makes the page ask for one.
    sshd.set_extra_config("AuthenticationMethods publickey,password\n");
    sshd.restart({testing::HostKeyType::ed25519});
    EXPECT_EQ(login(sshd, key_params(file("openssh-ed25519"))),
              "authentication failed: the server requires more than one sign-in method together (next: password), "
              "which this program does not support");
}

TEST_F(KeyAuth, LoadFailuresNameTheResolvedFile) {
    Sshd sshd;
    const auto& enc = file("ppk3-ecdsa-enc");
    authorize(sshd, enc);
    const fs::path latin1 = dir_->path() / "latin1";
    testing::write_file(latin1, "-----BEGIN OPENSSH PRIVATE KEY-----\n\xe9\n");
    struct Case {
        const char* what;
        std::optional<std::string> key_path;
        std::optional<std::string> passphrase;
        std::string error;
    };
    const std::string missing = (dir_->path() / "missing").string();
    const std::vector<Case> cases = {
        {"no keyPath", std::nullopt, std::nullopt, "keyPath is required for key auth"},
        {"missing file", missing, std::nullopt,
         "failed to load key " + missing + ": No such file or directory (os error 2)"},
        {"a folder", dir_->path().string(), std::nullopt,
         "failed to load key " + dir_->path().string() + ": Is a directory (os error 21)"},
        {"not UTF-8", latin1.string(), std::nullopt,
         "failed to load key " + latin1.string() + ": the file is not UTF-8 text"},
        {"no passphrase", enc.path.string(), std::nullopt,
         "failed to load key " + enc.path.string() + ": the key is encrypted and no passphrase was given"},
        {"wrong passphrase", enc.path.string(), std::string("nope"),
         "failed to load key " + enc.path.string() + ": wrong passphrase"},
        {"padded path", "  " + enc.path.string() + "\t", std::string(testing::kKeyPassphrase), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto p = params_for("key");
        p.key_path = c.key_path;
        p.passphrase = c.passphrase;
        EXPECT_EQ(login(sshd, p), c.error);
    }
}

// "~/" is the home folder; a relative path is also looked for in the configuration folder.
TEST_F(KeyAuth, KeyPathsAreResolved) {
    Sshd sshd;
    const auto& key = file("openssh-ed25519");
    authorize(sshd, key);
    testing::TempDir home;
    fs::create_directories(home.path() / "keys");
    fs::create_directories(home.path() / "config" / "Parlowen" / "rel");
    fs::copy_file(key.path, home.path() / "keys" / "id");
    fs::copy_file(key.path, home.path() / "config" / "Parlowen" / "rel" / "only-here");
    testing::EnvVar home_var("HOME", home.path().c_str());
    testing::EnvVar config_var("XDG_CONFIG_HOME", (home.path() / "config").c_str());
    for (const char* path : {"~/keys/id", "rel/only-here"}) {
        SCOPED_TRACE(path);
        auto p = params_for("key");
        p.key_path = path;
        EXPECT_EQ(login(sshd, p), "");
    }
    auto p = params_for("key");
    p.key_path = "~/keys/none";
    EXPECT_EQ(login(sshd, p),
              "failed to load key " + (home.path() / "keys" / "none").string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace parlowen::ssh
