// Helpers of the authentication tests: a libssh session connected to the test sshd (any host
// key accepted; these tests are about what follows the handshake); the agent is in
// support/ssh_agent.hpp.
#pragma once

#include "ssh/auth.hpp"
#include "ssh/keys/key_files.hpp"
#include "support/ssh_agent.hpp"
#include "support/temp_dir.hpp"
#include "support/sshd.hpp"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace parlowen::testing {

struct SessionEnd {
    void operator()(ssh_session s) const noexcept {
        ssh_disconnect(s);
        ssh_free(s);
    }
};
using TestSession = std::unique_ptr<ssh_session_struct, SessionEnd>;

inline TestSession connect_to(const Sshd& sshd) {
    TestSession s(ssh_new());
    unsigned int port = sshd.port();
    bool no = false;
    ssh_options_set(s.get(), SSH_OPTIONS_HOST, Sshd::host());
    ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(s.get(), SSH_OPTIONS_USER, test_user);
    ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
    if (ssh_connect(s.get()) != SSH_OK) throw std::runtime_error(std::string("ssh_connect: ") + ssh_get_error(s.get()));
    return s;
}

inline ssh::ConnectParams params_for(const std::string& auth) {
    ssh::ConnectParams p;
    p.host = Sshd::host();
    p.user = test_user;
    p.auth = auth;
    return p;
}

// Authenticates a fresh connection to `sshd`; the error text, or "" on success.
inline std::string login(const Sshd& sshd, const ssh::ConnectParams& params, const ssh::AuthControl& control = {}) {
    auto session = connect_to(sshd);
    auto st = ssh::authenticate(session.get(), params, control);
    return st ? std::string() : st.error();
}

}  // namespace parlowen::testing
