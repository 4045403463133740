/*
 * Sets up and tears down the server, key and folder that the SSH benchmarks share, and offers two
 * ways in: connection parameters for the application's own command bodies, and a script that runs
 * OpenSSH's client. Both use the same port, account and key, so they need the finished
 * constructor. The session id that ssh_connect returns is what ssh_send takes, and both block
 * until the command has replied.
 */
#include "ssh_env.hpp"

#include "local_driver.hpp"

#include "core/text.hpp"
#include "session/commands.hpp"
#include "ssh/session.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace parlowen::bench {

namespace fs = std::filesystem;

namespace {

// Wraps a string in single quotes for sh. A quote inside closes the string, adds an escaped quote
// and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

bool SshEnv::ready() {
    if (testing::test_user_exists()) return true;
    std::printf("skipped: the test account %s is missing (run scripts/test-users.sh as root)\n", testing::test_user);
    return false;
}

SshEnv::SshEnv() {
    scratch_.use_private_home();
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp makes the folder for its owner alone,
    // so the chmod below opens it to the test account.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/parlowen-bench-ssh-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    shared_dir_ = tmpl;
    ::chmod(shared_dir_.c_str(), 0755);
    key_path_ = scratch_.path() + "/id_ed25519";
    sshd_ = std::make_unique<testing::Sshd>();
    sshd_->authorize_key(testing::make_key_pair(key_path_));
}

SshEnv::~SshEnv() {
    // The server goes first, while the shared folder and scratch_ with the key still exist.
    sshd_.reset();
    std::error_code ec;
    fs::remove_all(shared_dir_, ec);
}

nlohmann::json SshEnv::params(unsigned cols, unsigned rows) const {
    return {{"host", testing::Sshd::host()},
            {"port", sshd_->port()},
            {"user", testing::test_user},
            {"auth", "key"},
            {"keyPath", key_path_},
            {"term", "xterm-256color"},
            {"cols", cols},
            {"rows", rows},
            {"startup", nullptr},
            {"cwd", nullptr},
            {"applyQuorPreset", false},
            {"forwards", nlohmann::json::array()}};
}

std::string SshEnv::openssh_script(const std::string& name, const std::string& remote_command) const {
    const std::string path = scratch_.path() + "/" + name;
    std::ofstream out(path, std::ios::trunc);
    // exec replaces the shell, so the process id of the started script becomes ssh's own.
    out << "#!/bin/sh\nexec ssh -q -tt -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no"
        << " -o UserKnownHostsFile=/dev/null -o IdentitiesOnly=yes -o Ciphers=" << bench_cipher << " -i "
        << shell_quote(key_path_) << " -p " << sshd_->port() << " " << testing::test_user << "@"
        << testing::Sshd::host();
    if (!remote_command.empty()) out << " " << shell_quote(remote_command);
    out << "\n";
    // Closed here so that the whole script is written out before it is made executable and its
    // path returned.
    out.close();
    if (::chmod(path.c_str(), 0755) != 0) throw std::system_error(errno, std::generic_category(), "chmod " + path);
    return path;
}

Result<std::string> ssh_connect(app::App& app, const nlohmann::json& params) {
    app::CommandResult r =
        run_sync(app.runtime(), call_body(app, "ssh_connect", &ssh::cmd_ssh_connect, {.params = params}));
    if (!r.ok()) return fail(r.error());
    // Parsing without exceptions gives a discarded value on bad JSON, which fails the string test
    // and so ends in the error below.
    const auto value = nlohmann::json::parse(r.json_text(), nullptr, false);
    if (!value.is_string()) return fail("ssh_connect replied " + r.json_text());
    return value.get<std::string>();
}

Status ssh_send(app::App& app, const std::string& session_id, const std::string& bytes) {
    session::SshSendArgs args{
        .session_id = session_id,
        .b64 = core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))};
    app::CommandResult r = run_sync(app.runtime(), call_body(app, "ssh_send", &session::cmd_ssh_send, std::move(args)));
    if (!r.ok()) return fail(r.error());
    return {};
}

std::uint64_t pss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        // The colon keeps a line such as Pss_Anon: from matching. strtoull skips the blanks and
        // stops at the unit, so "Pss: 1234 kB" gives 1234.
        if (line.rfind("Pss:", 0) == 0) return std::strtoull(line.c_str() + 4, nullptr, 10);
    }
    return 0;
}

}  // namespace parlowen::bench
