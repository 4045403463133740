// libssh signs with an agent only through its own agent code, which lists the agent's keys
// and tries them all, without the order, certificate rule and error texts our agent login
// needs. So libssh talks to this relay over a socket pair instead: the relay answers the key
// list with the one identity we offer at the moment and passes sign requests on to the real
// agent. It runs on a thread of its own because libssh waits for the agent's reply on the
// connection's thread.
#pragma once

#include "core/files.hpp"
#include "ssh/agent.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace parlowen::ssh {

class AgentRelay {
public:
    // Starts the relay thread; the client must outlive the relay. Throws std::system_error
    // when the socket pair or the thread cannot be made.
    AgentRelay(AgentClient& agent, const AuthControl& control);
    ~AgentRelay();
    AgentRelay(const AgentRelay&) = delete;
    AgentRelay& operator=(const AgentRelay&) = delete;

    // The end libssh talks to (ssh_set_agent_socket).
    int libssh_end() const { return libssh_end_.get(); }

    // The identity the next key list holds (only that one).
    void offer(const AgentIdentity& identity);

    // Why the latest sign request failed, once: the agent's refusal or the connection's error.
    std::optional<std::string> take_sign_error();

private:
    void run();
    void serve(std::vector<std::uint8_t> request);
    bool should_stop() const;

    AgentClient& agent_;
    const AuthControl& control_;
    core::UniqueFd libssh_end_;
    core::UniqueFd relay_end_;
    std::mutex mu_;
    std::vector<std::uint8_t> offered_blob_;
    std::string offered_comment_;
    std::optional<std::string> sign_error_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace parlowen::ssh
