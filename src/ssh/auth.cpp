// Authentication of one connection: by password (with keyboard-interactive as its fallback),
// by a key file, or by the agent. libssh runs blocking here on the connection's I/O thread; a
// connect that gives up shuts the socket down, and the control is looked at between steps.
#include "ssh/auth.hpp"

#include "config/ssh_import.hpp"
#include "core/unicode.hpp"
#include "ssh/agent.hpp"
#include "ssh/keys/keys.hpp"
#include "ssh/keys/wire.hpp"
#include "ssh/password_login.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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

Error abandoned() { return fail("authentication abandoned"); }

class LibsshPasswordSteps final : public PasswordSteps {
public:
    LibsshPasswordSteps(ssh_session session, const std::string& user, const AuthControl& control)
        : session_(session), user_(user), control_(control) {}

    int send_password(std::string_view password) override {
        // libssh wants a terminated text; the copy is wiped at once.
        std::string copy(password);
        int rc = ssh_userauth_password(session_, user_.c_str(), copy.c_str());
        wipe_memory(copy.data(), copy.size());
        return rc;
    }
    int start_keyboard_interactive() override { return ssh_userauth_kbdint(session_, user_.c_str(), ""); }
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
        // With a request pending, this call sends its answers.
        return ssh_userauth_kbdint(session_, user_.c_str(), "");
    }
    std::string error_text() override { return ssh_get_error(session_); }
    bool stop_requested() override { return control_.stop_requested(); }

private:
    ssh_session session_;
    const std::string& user_;
    const AuthControl& control_;
};

// The whole file as text; the error is the system's.
Result<std::string> read_key_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(core::os_error_text(errno));
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        wipe_memory(buf, sizeof buf);
        if (n < 0) {
            wipe_memory(text.data(), text.size());
            return fail(core::os_error_text(err));
        }
        return text;
    }
}

Status key_file_login(ssh_session session, const ConnectParams& params, const AuthControl& control) {
    if (!params.key_path) return fail("keyPath is required for key auth");
    const auto path = config::resolve_key_path(*params.key_path);
    const std::string shown = core::lossy_utf8(path.string());
    auto load_failed = [&](const std::string& why) { return fail("failed to load key " + shown + ": " + why); };

    auto text = read_key_file(path);
    if (!text) return load_failed(text.error());
    struct Wipe {
        std::string& s;
        ~Wipe() { wipe_memory(s.data(), s.size()); }
    } wipe{*text};
    if (!core::is_valid_utf8(*text)) return load_failed("the file is not UTF-8 text");
    auto key = read_private_key(*text, params.passphrase);
    if (!key) return load_failed(key.error());

    if (control.stop_requested()) return abandoned();
    int rc = ssh_userauth_publickey(session, params.user.c_str(), key->get());
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR) {
        if (control.stop_requested()) return abandoned();
        return fail(std::string("auth error: ") + ssh_get_error(session));
    }
    return fail("authentication failed (key)");
}

}  // namespace

Status authenticate(ssh_session session, const ConnectParams& params, const AuthControl& control) {
    const std::string& kind = params.auth;
    if (kind != "password" && kind != "key" && kind != "agent") return fail("unsupported auth method: " + kind);
    if (control.stop_requested()) return abandoned();

    if (kind == "password") {
        LibsshPasswordSteps steps(session, params.user, control);
        return password_login(steps, params.password ? std::string_view(*params.password) : std::string_view());
    }
    if (ssh_options_set(session, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyAlgorithms) != SSH_OK) {
        return fail(std::string("auth error: ") + ssh_get_error(session));
    }
    if (kind == "key") return key_file_login(session, params, control);
    return agent_authenticate(session, params.user, control);
}

}  // namespace parlowen::ssh
