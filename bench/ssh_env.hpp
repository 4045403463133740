// What the SSH benchmarks share: a private home (known_hosts of the session side lands there),
// a real sshd on 127.0.0.1 (the test fixture's, for the test account of
// scripts/test-users.sh) with a key of its own, a folder the account can read, the command line
// of OpenSSH's client for the same server and key, and ssh_connect / ssh_send driven through
// their command bodies.
#pragma once

#include "bench_env.hpp"

#include "command/application.hpp"
#include "core/result.hpp"
#include "support/sshd.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace parlowen::bench {

// The cipher both clients use, so that the comparison measures the clients, not the crypto.
// It heads libssh's default list as well as OpenSSH's, so the session side negotiates it too.
inline constexpr const char* bench_cipher = "chacha20-poly1305@openssh.com";

class SshEnv {
public:
    // Call before any thread exists (it points HOME at a private folder). Throws when the
    // server cannot start; check `ready()` for the test account first.
    SshEnv();
    ~SshEnv();
    SshEnv(const SshEnv&) = delete;
    SshEnv& operator=(const SshEnv&) = delete;

    // False (with the reason printed) when the test account is missing.
    static bool ready();

    // A folder under the temp dir that the test account can read; removed with this object.
    const std::string& shared_dir() const noexcept { return shared_dir_; }
    const testing::Sshd& sshd() const noexcept { return *sshd_; }

    // ssh_connect parameters for the test account with the key (an interactive shell).
    nlohmann::json params(unsigned cols = 80, unsigned rows = 24) const;

    // An executable script that replaces itself with OpenSSH's client, logged in with the same
    // key and cipher, a pseudo-terminal forced (-tt), no user configuration and no host-key
    // prompt; `remote_command` empty: an interactive shell.
    std::string openssh_script(const std::string& name, const std::string& remote_command = "") const;

private:
    Scratch scratch_;
    std::string shared_dir_;
    std::string key_path_;
    std::unique_ptr<testing::Sshd> sshd_;
};

// ssh_connect through its body; the session id or the error text. Blocks this (non-runtime)
// thread.
Result<std::string> ssh_connect(app::App& app, const nlohmann::json& params);
// ssh_send through its body, to its reply.
Status ssh_send(app::App& app, const std::string& session_id, const std::string& bytes);

// Proportional set size of one process in KiB (/proc/PID/smaps_rollup), 0 when unknown.
std::uint64_t pss_kib(int pid);

}  // namespace parlowen::bench
