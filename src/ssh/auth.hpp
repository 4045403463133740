// Authentication of a connection that has passed its host-key check: the one call the
// connection code makes into the authentication code.
#pragma once

#include "core/result.hpp"
#include "ssh/connect_params.hpp"

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace parlowen::ssh {

// Lets a connect that has given up (its time limit passed, or its caller went away) abandon an
// authentication that is still running, and supplies the wait between libssh's steps.
struct AuthControl {
    const std::atomic<bool>* cancelled = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // Waits until the session's socket may have something for libssh, or a short while; false
    // when the login should give up. Unset: a poll of the session's socket alone.
    std::function<bool(ssh_session)> wait;

    bool stop_requested() const {
        return (cancelled != nullptr && cancelled->load()) || std::chrono::steady_clock::now() >= deadline;
    }
};

// "authentication abandoned": every way of signing in stops with it once told to stop.
Error abandoned();

// Authenticates `session` as params.user by params.auth, on the thread that owns the session,
// after the handshake and the host-key check. libssh runs non-blocking for the whole call (the
// session's blocking mode is restored at the end): every wait is the control's, so no libssh
// call can hold the thread once the control says stop or the server has closed the socket.
// The error text is the one the page shows; a server that closes the connection during the
// login (too many authentication failures, for one) gives the kind's "authentication failed
// (…)" text with "the server closed the connection" and the server's reason when it sent one.
Status authenticate(ssh_session session, const ConnectParams& params, const AuthControl& control);

// When the session's connection has ended: the server's reason from its disconnect message
// (printable, at most 200 bytes and "…"), or "" when it sent none. None while the connection
// is up.
std::optional<std::string> closed_reason(ssh_session session);

// libssh's error text of the session, which may quote the server (its disconnect message, a
// channel refusal's description), trimmed and made printable (core::printable_text); "unknown
// error" when libssh has none. Every libssh error that goes into a text of ours is read here.
std::string libssh_error(ssh_session session);

// "the server closed the connection", followed by ": {reason}" when there is one.
std::string closed_text(const std::string& reason);

// The text of a login that the server took only as a first step (its partial-success answer):
// it requires more than one sign-in method together. "authentication failed: the server
// requires more than one sign-in method together (next: {methods}), which this program does
// not support". `methods` are libssh's SSH_AUTH_METHOD_* bits of what may continue; none
// leaves the parenthesis out. Never "authentication failed (password)": that makes the page
// ask for the password again, which would not help.
std::string several_methods_text(unsigned methods);

// The text of a password login that the server could not take at all, since it lets neither
// password nor keyboard-interactive sign-in go on: "authentication failed: the server does
// not accept a password on its own (it asks for: {methods})".
std::string no_password_method_text(unsigned methods);

// The methods that the server's latest refusal let the login go on with (libssh's
// SSH_AUTH_METHOD_* bits).
unsigned continuing_methods(ssh_session session);

// Runs one libssh login call (ssh_userauth_*) to its answer: the call is repeated while it
// answers SSH_AUTH_AGAIN, with the control's wait in between. SSH_AUTH_ERROR when the control
// says stop or the connection ends meanwhile (closed_reason then tells which).
int run_auth_call(ssh_session session, const AuthControl& control, const std::function<int()>& call);

}  // namespace parlowen::ssh
