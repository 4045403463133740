/*
 * Stands between libssh and the agent: libssh holds one end of a socket pair, and a thread on the
 * other end answers one request at a time. Key lists are built here from the offered identity,
 * while sign requests go through the AgentClient. The mutex guards the offered identity and the
 * sign error, which both threads use.
 */
#include "ssh/agent_relay.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace parlowen::ssh {

AgentRelay::AgentRelay(AgentClient& agent, const AuthControl& control) : agent_(agent), control_(control) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    libssh_end_.reset(ends[0]);
    relay_end_.reset(ends[1]);
    // Started last, since run() reads from relay_end_ at once.
    thread_ = std::thread([this] { run(); });
}

// The ends close after the thread has gone.
AgentRelay::~AgentRelay() {
    stop_ = true;
    thread_.join();
}

void AgentRelay::offer(const AgentIdentity& identity) {
    std::lock_guard lock(mu_);
    offered_blob_ = identity.blob;
    offered_comment_ = identity.comment;
}

std::optional<std::string> AgentRelay::take_sign_error() {
    std::lock_guard lock(mu_);
    // Emptied on reading, so one key's error is not reported again for a later key.
    return std::exchange(sign_error_, std::nullopt);
}

bool AgentRelay::should_stop() const { return stop_ || control_.stop_requested(); }

void AgentRelay::run() {
    const StopCheck stop = [this] { return should_stop(); };
    for (;;) {
        auto request = read_agent_message(relay_end_.get(), stop);
        if (!request) break;
        serve(std::move(*request));
    }
    // Whatever ended the relay, libssh must not wait on it any longer.
    ::shutdown(relay_end_.get(), SHUT_RDWR);
}

void AgentRelay::serve(std::vector<std::uint8_t> request) {
    const StopCheck stop = [this] { return should_stop(); };
    std::vector<std::uint8_t> reply;
    if (request[0] == agent_request_identities) {
        std::lock_guard lock(mu_);
        reply.push_back(agent_identities_answer);
        put_u32(reply, 1);
        put_string(reply, offered_blob_);
        put_string(reply, offered_comment_);
    } else if (request[0] == agent_sign_request) {
        // Runs without the mutex, so a slow agent does not block offer() or take_sign_error().
        auto answer = agent_.exchange(request, stop);
        std::lock_guard lock(mu_);
        if (!answer) {
            sign_error_ = "ssh-agent: " + answer.error();
            reply.push_back(agent_failure);
        } else {
            // A refusal still goes to libssh unchanged; the error is stored before the reply is
            // written, so it is there once libssh has read it.
            if ((*answer)[0] != agent_sign_response) sign_error_ = "ssh-agent refused to sign";
            reply = std::move(*answer);
        }
    } else {
        reply.push_back(agent_failure);
    }
    (void)write_agent_message(relay_end_.get(), reply, stop);
}

}  // namespace parlowen::ssh
