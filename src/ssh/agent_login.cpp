// The agent login: connects, lists the identities, and offers them one at a time through the
// relay, keeping the latest error for the final text.
#include "ssh/agent.hpp"

#include "core/text.hpp"
#include "core/unicode.hpp"
#include "ssh/agent_relay.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <memory>
#include <optional>
#include <system_error>

namespace parlowen::ssh {

namespace {

struct KeyFree {
    void operator()(ssh_key k) const noexcept { ssh_key_free(k); }
};

// libssh keeps the agent socket in the session; it belongs to this one login, so the session
// lets go of it (without closing it) when the login ends.
class AgentSocketLoan {
public:
    AgentSocketLoan(ssh_session session, int fd) : session_(session) { ssh_set_agent_socket(session_, fd); }
    ~AgentSocketLoan() { ssh_set_agent_socket(session_, SSH_INVALID_SOCKET); }
    AgentSocketLoan(const AgentSocketLoan&) = delete;
    AgentSocketLoan& operator=(const AgentSocketLoan&) = delete;

private:
    ssh_session session_;
};

// libssh 0.10 drops the key list of an earlier agent login on the same session without
// freeing it (a few hundred bytes, only when an accepted key failed to sign or needed another
// method and a later key is tried). Sanitizer builds exempt that one call from leak reports.
struct KnownLibsshLeak {
#if defined(__SANITIZE_ADDRESS__)
    KnownLibsshLeak() { __lsan_disable(); }
    ~KnownLibsshLeak() { __lsan_enable(); }
#endif
};

Error no_key_accepted(const std::string& last_error) {
    std::string text = "authentication failed (agent: no key accepted)";
    if (!last_error.empty()) text += " (last error: " + last_error + ")";
    return fail(std::move(text));
}

}  // namespace

Status agent_authenticate(ssh_session session, const std::string& user, const AuthControl& control) {
    const StopCheck stop = [&control] { return control.stop_requested(); };
    auto agent = AgentClient::connect();
    if (!agent) {
        return fail("ssh-agent not available (is ssh-agent running and SSH_AUTH_SOCK set?): " + agent.error());
    }
    auto identities = agent->list_identities(stop);
    if (!identities) {
        if (control.stop_requested()) return abandoned();
        return fail("ssh-agent error: " + identities.error());
    }
    if (identities->empty()) return fail("ssh-agent has no keys loaded (ssh-add <key>)");

    // The RSA signature (rsa-sha2-512, rsa-sha2-256, or ssh-rsa when the server lists neither)
    // is chosen by libssh from the server's server-sig-algs, which it has by the time the
    // authentication service is granted; it asks the agent for the matching flag.
    std::optional<AgentRelay> relay_holder;
    try {
        relay_holder.emplace(*agent, control);
    } catch (const std::system_error& e) {
        return fail("ssh-agent error: " + core::os_error_text(e.code().value()));
    }
    AgentRelay& relay = *relay_holder;
    AgentSocketLoan loan(session, relay.libssh_end());
    std::string last_error;
    // Set when the server took an identity as a first step only (partial success); it then
    // needs another method as well, and says which.
    std::optional<unsigned> several_methods;
    auto none_accepted = [&several_methods](const std::string& last) {
        return several_methods ? fail(several_methods_text(*several_methods)) : no_key_accepted(last);
    };
    for (const auto& identity : *identities) {
        if (identity.is_certificate()) continue;
        if (control.stop_requested()) return abandoned();
        ssh_key parsed = nullptr;
        const std::string b64 = core::base64_encode(identity.blob);
        int imported = ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(identity.type().c_str()), &parsed);
        std::unique_ptr<ssh_key_struct, KeyFree> key(parsed);
        if (imported != SSH_OK) {
            last_error = "unsupported key type " + identity.type();
            continue;
        }

        // Ask first whether the server would take the key; only then is libssh's agent login
        // called, since each call after the first on a session leaks libssh's key list.
        const int query =
            run_auth_call(session, control, [&] { return ssh_userauth_try_publickey(session, user.c_str(), key.get()); });
        if (query == SSH_AUTH_ERROR) {
            if (control.stop_requested()) return abandoned();
            // The server hung up (too many keys offered, for one): no identity can follow.
            if (auto why = closed_reason(session)) return none_accepted(closed_text(*why));
            last_error = libssh_error(session);
            continue;
        }
        if (query != SSH_AUTH_SUCCESS) continue;

        relay.offer(identity);
        int rc = SSH_AUTH_ERROR;
        {
            [[maybe_unused]] KnownLibsshLeak leak;
            rc = run_auth_call(session, control, [&] { return ssh_userauth_agent(session, user.c_str()); });
        }
        if (rc == SSH_AUTH_SUCCESS) return {};
        if (rc == SSH_AUTH_PARTIAL) several_methods = continuing_methods(session);
        if (rc == SSH_AUTH_ERROR) {
            if (control.stop_requested()) return abandoned();
            if (auto why = closed_reason(session)) return none_accepted(closed_text(*why));
            auto sign_error = relay.take_sign_error();
            last_error = sign_error ? *sign_error : libssh_error(session);
            if (last_error.empty()) last_error = "signing with the agent failed";
        }
        // Refused, or taken as a first step only: the next identity, which a server that
        // asks for two keys may take as the second.
    }
    return none_accepted(last_error);
}

}  // namespace parlowen::ssh
