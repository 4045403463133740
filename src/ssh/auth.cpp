// Authentication of one connection: by password (with keyboard-interactive as its fallback),
// by a key file, or by the agent. libssh runs non-blocking here on the connection's I/O thread
// and every wait for the server is ours: blocking libssh waits without a limit on a socket that
// the server has closed (after too many authentication failures, for one), and would hold the
// thread for good.
#include "ssh/auth.hpp"

#include "config/ssh_import.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "ssh/agent.hpp"
#include "ssh/keys/keys.hpp"
#include "ssh/keys/wire.hpp"
#include "ssh/password_login.hpp"

#include <poll.h>

#include <algorithm>
#include <string_view>

namespace parlowen::ssh {

namespace {

// What libssh may offer in public-key requests: its default list without the certificate
// types (we offer none) and with "ssh-rsa", which that default leaves out, last. libssh signs
// with RSA as rsa-sha2-512, else rsa-sha2-256, as the server's server-sig-algs lists them, so
// "ssh-rsa" is used only with a server that lists neither.
constexpr const char* kPublicKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,"
    "rsa-sha2-512,rsa-sha2-256,ssh-rsa";

// Longest wait between two looks at the control when nothing arrives.
constexpr std::chrono::milliseconds kMaxWait{100};
// The server's disconnect reason is its own text: shown in the page, so kept short.
constexpr std::size_t kMaxReasonBytes = 200;

// The wait of a control that brings none: the session's socket alone.
bool poll_session_socket(ssh_session session, const AuthControl& control) {
    const socket_t fd = ssh_get_fd(session);
    if (fd == SSH_INVALID_SOCKET) return false;
    short events = POLLIN;
    if ((ssh_get_poll_flags(session) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
    pollfd p{fd, events, 0};
    auto wait = kMaxWait;
    if (control.deadline != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(control.deadline -
                                                                                std::chrono::steady_clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), kMaxWait);
    }
    ::poll(&p, 1, static_cast<int>(wait.count()));
    return !control.stop_requested();
}

// The failure of one login call: abandoned, the connection closed under it, or libssh's error.
Error call_failed(ssh_session session, const AuthControl& control, const std::string& kind) {
    if (control.stop_requested()) return abandoned();
    if (auto why = closed_reason(session)) return fail("authentication failed (" + kind + "): " + closed_text(*why));
    return fail("auth error: " + libssh_error(session));
}

class LibsshPasswordSteps final : public PasswordSteps {
public:
    LibsshPasswordSteps(ssh_session session, const std::string& user, const AuthControl& control)
        : session_(session), user_(user), control_(control) {}

    int send_password(std::string_view password) override {
        // libssh wants a terminated text; the copy is wiped at once. It is sent again with
        // every repeat of the call until the answer is in.
        std::string copy(password);
        int rc = run_auth_call(session_, control_,
                               [&] { return ssh_userauth_password(session_, user_.c_str(), copy.c_str()); });
        wipe_memory(copy.data(), copy.size());
        return rc;
    }
    int start_keyboard_interactive() override {
        return run_auth_call(session_, control_, [&] { return ssh_userauth_kbdint(session_, user_.c_str(), ""); });
    }
    std::vector<bool> prompt_echo_flags() override {
        std::vector<bool> out;
        int n = ssh_userauth_kbdint_getnprompts(session_);
        for (int i = 0; i < n; ++i) {
            char echo = 0;
            ssh_userauth_kbdint_getprompt(session_, static_cast<unsigned>(i), &echo);
            out.push_back(echo != 0);
        }
        return out;
    }
    int send_answers(const std::vector<std::string_view>& answers) override {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            std::string copy(answers[i]);
            int rc = ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned>(i), copy.c_str());
            wipe_memory(copy.data(), copy.size());
            if (rc < 0) return SSH_AUTH_ERROR;
        }
        // With a request pending, this call sends its answers; its repeats only wait for the
        // server's reply.
        return run_auth_call(session_, control_, [&] { return ssh_userauth_kbdint(session_, user_.c_str(), ""); });
    }
    unsigned methods() override { return continuing_methods(session_); }
    std::string error_text() override { return libssh_error(session_); }
    std::optional<std::string> closed_reason() override { return ssh::closed_reason(session_); }
    bool stop_requested() override { return control_.stop_requested(); }

private:
    ssh_session session_;
    const std::string& user_;
    const AuthControl& control_;
};

Status key_file_login(ssh_session session, const ConnectParams& params, const AuthControl& control) {
    if (!params.key_path) return fail("keyPath is required for key auth");
    const auto path = config::resolve_key_path(*params.key_path);
    const std::string shown = core::lossy_utf8(path.string());
    auto load_failed = [&](const std::string& why) { return fail("failed to load key " + shown + ": " + why); };

    // The file holds a private key: no copy of it is left behind, here or while it is read.
    auto text = core::read_file(path, {.wipe = true});
    if (!text) return load_failed(text.error());
    struct Wipe {
        std::string& s;
        ~Wipe() { core::wipe_buffer(s); }
    } wipe{*text};
    if (!core::is_valid_utf8(*text)) return load_failed("the file is not UTF-8 text");
    auto key = read_private_key(*text, params.passphrase);
    if (!key) return load_failed(key.error());

    if (control.stop_requested()) return abandoned();
    const int rc =
        run_auth_call(session, control, [&] { return ssh_userauth_publickey(session, params.user.c_str(), key->get()); });
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) return call_failed(session, control, "key");
    if (rc == SSH_AUTH_PARTIAL) return fail(several_methods_text(continuing_methods(session)));
    return fail("authentication failed (key)");
}

Status authenticate_nonblocking(ssh_session session, const ConnectParams& params, const AuthControl& control) {
    const std::string& kind = params.auth;
    if (kind == "password") {
        LibsshPasswordSteps steps(session, params.user, control);
        return password_login(steps, params.password ? std::string_view(*params.password) : std::string_view());
    }
    if (ssh_options_set(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyAlgorithms) != SSH_OK) {
        return fail("auth error: " + libssh_error(session));
    }
    if (kind == "key") return key_file_login(session, params, control);
    return agent_authenticate(session, params.user, control);
}

}  // namespace

Error abandoned() { return fail("authentication abandoned"); }

std::optional<std::string> closed_reason(ssh_session session) {
    if (ssh_is_connected(session) != 0) return std::nullopt;
    // libssh keeps the server's disconnect message only in its error text.
    std::string_view text = ssh_get_error(session);
    constexpr std::string_view head = "Received SSH_MSG_DISCONNECT: ";
    if (!text.starts_with(head)) return std::string();
    text.remove_prefix(head.size());
    if (const auto colon = text.find(':'); colon != std::string_view::npos) text.remove_prefix(colon + 1);
    text = core::trim_white_space(text);
    if (text == "no error") return std::string();  // libssh's stand-in for a missing reason
    return core::printable_text(text, kMaxReasonBytes);
}

std::string libssh_error(ssh_session session) {
    const char* e = session != nullptr ? ssh_get_error(session) : nullptr;
    // libssh ends some texts with the server's description, and a blank before it even when
    // the server gave none ("channel 3 error (1) ").
    const std::string_view text = e != nullptr ? core::trim_white_space(e) : std::string_view();
    return text.empty() ? std::string("unknown error") : core::printable_text(text);
}

namespace {

// "publickey, password": the methods' names as the protocol has them.
std::string method_names(unsigned methods) {
    static constexpr std::pair<unsigned, const char*> names[] = {
        {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},  {SSH_AUTH_METHOD_PASSWORD, "password"},
        {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"}, {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
        {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
    };
    std::string out;
    for (const auto& [bit, name] : names) {
        if ((methods & bit) == 0) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

}  // namespace

std::string several_methods_text(unsigned methods) {
    std::string text = "authentication failed: the server requires more than one sign-in method together";
    if (const std::string names = method_names(methods); !names.empty()) text += " (next: " + names + ")";
    return text + ", which this program does not support";
}

std::string no_password_method_text(unsigned methods) {
    std::string text = "authentication failed: the server does not accept a password on its own";
    if (const std::string names = method_names(methods); !names.empty()) text += " (it asks for: " + names + ")";
    return text;
}

unsigned continuing_methods(ssh_session session) {
    const int methods = ssh_userauth_list(session, nullptr);
    return methods > 0 ? static_cast<unsigned>(methods) : 0;
}

std::string closed_text(const std::string& reason) {
    std::string text = "the server closed the connection";
    if (!reason.empty()) text += ": " + reason;
    return text;
}

int run_auth_call(ssh_session session, const AuthControl& control, const std::function<int()>& call) {
    for (;;) {
        if (control.stop_requested()) return SSH_AUTH_ERROR;
        const int rc = call();
        if (rc != SSH_AUTH_AGAIN) return rc;
        if (ssh_is_connected(session) == 0) return SSH_AUTH_ERROR;
        const bool go_on = control.wait ? control.wait(session) : poll_session_socket(session, control);
        if (!go_on) return SSH_AUTH_ERROR;
    }
}

Status authenticate(ssh_session session, const ConnectParams& params, const AuthControl& control) {
    const std::string& kind = params.auth;
    if (kind != "password" && kind != "key" && kind != "agent") return fail("unsupported auth method: " + kind);
    if (control.stop_requested()) return abandoned();

    const int was_blocking = ssh_is_blocking(session);
    ssh_set_blocking(session, 0);
    Status st = authenticate_nonblocking(session, params, control);
    ssh_set_blocking(session, was_blocking);
    return st;
}

}  // namespace parlowen::ssh
