// The rules of a password login, apart from libssh so that they can be tried against a
// scripted server: the password request, then keyboard-interactive answered with the same
// password, at most five answers.
#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::ssh {

// One exchange with the server per call. Results are libssh's SSH_AUTH_* codes: SUCCESS,
// DENIED, PARTIAL, ERROR, and INFO when keyboard-interactive asks something.
class PasswordSteps {
public:
    virtual ~PasswordSteps() = default;
    virtual int send_password(std::string_view password) = 0;
    virtual int start_keyboard_interactive() = 0;
    // The echo flag of each prompt of the request just received, in order.
    virtual std::vector<bool> prompt_echo_flags() = 0;
    // Answers the request just received, one text per prompt.
    virtual int send_answers(const std::vector<std::string_view>& answers) = 0;
    // The methods that the server's latest refusal lets the login go on with (libssh's
    // SSH_AUTH_METHOD_* bits).
    virtual unsigned methods() = 0;
    // libssh's text for the latest ERROR.
    virtual std::string error_text() = 0;
    // Once the server has closed the connection: its reason ("" when it gave none).
    virtual std::optional<std::string> closed_reason() = 0;
    virtual bool stop_requested() = 0;
};

inline constexpr int max_keyboard_interactive_answers = 5;

// "authentication failed (password)" when both ways are refused or the server asks a sixth
// time, with ": the server closed the connection[: {reason}]" when the server hung up
// instead of answering; "auth error: {libssh text}" when an exchange fails otherwise;
// "authentication abandoned" when the caller stopped it. A hidden prompt is answered with the
// password, one shown as typed (a user name question) with the empty text. A refusal that is
// not about the password says so instead: several_methods_text when the server took a step
// as partial success, no_password_method_text when it lets neither way go on.
Status password_login(PasswordSteps& steps, std::string_view password);

}  // namespace parlowen::ssh
