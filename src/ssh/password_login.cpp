#include "ssh/password_login.hpp"

#include "ssh/auth.hpp"

#include <libssh/libssh.h>

namespace parlowen::ssh {

namespace {

Error auth_error(PasswordSteps& steps) {
    if (steps.stop_requested()) return abandoned();
    // Servers end the connection after too many failures (OpenSSH's MaxAuthTries).
    if (auto why = steps.closed_reason()) return fail("authentication failed (password): " + closed_text(*why));
    return fail("auth error: " + steps.error_text());
}

// The refusal of both ways. A wrong password only when the server took none of it as a
// first step and would have taken a password at all; otherwise asking the user for the
// password again would not help.
Error refused(PasswordSteps& steps, bool partial) {
    const unsigned methods = steps.methods();
    if (partial) return fail(several_methods_text(methods));
    if (methods != 0 && (methods & (SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE)) == 0) {
        return fail(no_password_method_text(methods));
    }
    return fail("authentication failed (password)");
}

}  // namespace

Status password_login(PasswordSteps& steps, std::string_view password) {
    if (steps.stop_requested()) return abandoned();
    int rc = steps.send_password(password);
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) return auth_error(steps);
    bool partial = rc == SSH_AUTH_PARTIAL;

    // Refused, or taken as a first step only: many servers take passwords only through
    // keyboard-interactive (PAM), so the same password answers its hidden prompts.
    if (steps.stop_requested()) return abandoned();
    rc = steps.start_keyboard_interactive();
    for (int answers = 0;; ++answers) {
        if (rc == SSH_AUTH_SUCCESS) return {};
        if (rc == SSH_AUTH_ERROR) return auth_error(steps);
        partial = partial || rc == SSH_AUTH_PARTIAL;
        if (rc != SSH_AUTH_INFO || answers == max_keyboard_interactive_answers) return refused(steps, partial);
        std::vector<std::string_view> replies;
        for (bool echo : steps.prompt_echo_flags()) replies.push_back(echo ? std::string_view() : password);
        if (steps.stop_requested()) return abandoned();
        rc = steps.send_answers(replies);
    }
}

}  // namespace parlowen::ssh
