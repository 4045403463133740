// A real OpenSSH sshd for tests: its own configuration, host keys and authorized_keys in a
// temporary folder, listening on 127.0.0.1 only, on a free port. Password and
// keyboard-interactive logins go through PAM for the local test account (made by
// scripts/test-users.sh); key logins use the fixture's authorized_keys for every account.
//
// The server stops when the Sshd object goes, and dies with the test process (the listener gets
// SIGKILL when the thread that started it ends, so start it from the test's own thread).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace parlowen::testing {

// The account the tests log in as, and its password; the sshd listens on 127.0.0.1 only.
inline constexpr const char* test_user = "parlowen-test";
inline constexpr const char* test_password = "parlowen-test-pw";

enum class HostKeyType { ed25519, ecdsa, rsa };

// The key's algorithm as known_hosts names it: "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa".
std::string host_key_algorithm(HostKeyType type);

// Whether the test account exists (scripts/test-users.sh, run as root, makes it).
bool test_user_exists();

// Makes a key pair with ssh-keygen (no passphrase unless given) at `path` and `path`.pub;
// `type` is ssh-keygen's -t. Returns the public key line.
std::string make_key_pair(const std::filesystem::path& path, const std::string& type = "ed25519",
                          const std::string& passphrase = "");

class Sshd {
public:
    // Starts at once and returns when the server listens; throws std::runtime_error (with the
    // server's log) when it cannot be started.
    explicit Sshd(std::vector<HostKeyType> host_keys = {HostKeyType::ed25519});
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    static const char* host() { return "127.0.0.1"; }
    std::uint16_t port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_; }

    // Appends a public key line to the authorized_keys that every account uses.
    void authorize_key(const std::string& public_key_line);

    // "SHA256:…" of the current host key of that type (it must be one the server has).
    std::string host_key_fingerprint(HostKeyType type) const;

    // Kills the server and every connection it serves, at once (no goodbye to the clients).
    void kill();
    // Stops the server and every connection it serves (SIGSTOP), so that nothing answers any
    // more while the sockets stay open; thaw() lets them go on.
    void freeze();
    void thaw();
    // Starts again on the same port with newly made host keys of these types.
    void restart(std::vector<HostKeyType> host_keys);

    std::string log() const;

    // Configuration lines that take effect from the next restart on. They go first, and sshd
    // keeps the first value it reads of a keyword, so they override the fixture's own.
    void set_extra_config(std::string lines) { extra_config_ = std::move(lines); }

private:
    void make_host_keys();
    void write_config() const;
    void launch();

    std::filesystem::path dir_;
    std::vector<HostKeyType> key_types_;
    int generation_ = 0;  // host keys of a restart get new file names
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string extra_config_;
};

}  // namespace parlowen::testing
