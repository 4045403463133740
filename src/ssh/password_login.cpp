#include "ssh/password_login.hpp"

#include "ssh/auth.hpp"

#include <libssh/libssh.h>

namespace parlowen::ssh {

namespace {

Error auth_error(PasswordSteps& steps) {
    if (steps.stop_requested()) return fail("authentication abandoned");
    // Servers end the connection after too many failures (OpenSSH's MaxAuthTries).
    if (auto why = steps.closed_reason()) return fail("authentication failed (password): " + closed_text(*why));
    return fail("auth error: " + steps.error_text());
}

}  // namespace

Status password_login(PasswordSteps& steps, std::string_view password) {
    if (steps.stop_requested()) return fail("authentication abandoned");
    int rc = steps.send_password(password);
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) return auth_error(steps);

    // Refused (partial success counts as refused): many servers take passwords only through
    // keyboard-interactive (PAM), so the same password answers its hidden prompts.
    if (steps.stop_requested()) return fail("authentication abandoned");
    rc = steps.start_keyboard_interactive();
    for (int answers = 0;; ++answers) {
        if (rc == SSH_AUTH_SUCCESS) return {};
        if (rc == SSH_AUTH_ERROR) return auth_error(steps);
        if (rc != SSH_AUTH_INFO || answers == max_keyboard_interactive_answers) {
            return fail("authentication failed (password)");
        }
        std::vector<std::string_view> replies;
        for (bool echo : steps.prompt_echo_flags()) replies.push_back(echo ? std::string_view() : password);
        if (steps.stop_requested()) return fail("authentication abandoned");
        rc = steps.send_answers(replies);
    }
}

}  // namespace parlowen::ssh
