// Authentication of a connection that has passed its host-key check: the one call the
// connection code makes into the authentication code.
#pragma once

#include "core/result.hpp"
#include "ssh/connect_params.hpp"

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>

namespace parlowen::ssh {

// Lets a connect that has given up (its time limit passed, or its caller went away) abandon an
// authentication that is still running. When that happens the connection's socket is also shut
// down, so a blocking libssh call returns with an error soon; poll stop_requested() between
// steps and give up when it says so.
struct AuthControl {
    const std::atomic<bool>* cancelled = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    bool stop_requested() const {
        return (cancelled != nullptr && cancelled->load()) || std::chrono::steady_clock::now() >= deadline;
    }
};

// Authenticates `session` as params.user by params.auth. Called on the connection's own I/O
// thread, with the session in blocking mode, after the handshake and the host-key check; it
// may block until done. The error text is the one the page shows.
Status authenticate(ssh_session session, const ConnectParams& params, const AuthControl& control);

}  // namespace parlowen::ssh
