// Helpers of the connection tests: running a task on a runtime, a private configuration folder
// (servers.toml and known_hosts) and a private keyring started on first use.
#pragma once

#include "config/config_file.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "secrets/keyring_fixture.hpp"
#include "ssh/connect.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"
#include "support/profile.hpp"
#include "support/silent_listener.hpp"
#include "support/sshd.hpp"

#include <boost/asio/co_spawn.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::testing {

namespace asio = boost::asio;

template <class T>
core::Task<void> keep_result(core::Task<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
}

// One runtime for the whole test process, as in the program: a connection's thread may still
// be letting go of a wake-up it posted when the task it woke has finished, so the executors it
// posts to must outlive every task.
inline core::Runtime& test_runtime() {
    static core::Runtime runtime(2, 2);
    return runtime;
}

// Runs the task on the test runtime; get() waits for its end.
template <class T>
class BackgroundTask {
public:
    explicit BackgroundTask(core::Task<T> task) {
        asio::co_spawn(test_runtime().executor(), keep_result(std::move(task), out_), [this](std::exception_ptr e) {
            if (e) {
                done_.set_exception(e);
            } else {
                done_.set_value();
            }
        });
    }
    ~BackgroundTask() {
        if (result_.valid()) result_.wait();
    }
    T get() {
        result_.get();
        return std::move(*out_);
    }

private:
    std::optional<T> out_;
    std::promise<void> done_;
    std::future<void> result_ = done_.get_future();
};

// Runs the task on the test runtime until it ends.
template <class T>
T run_task(core::Task<T> task) {
    return BackgroundTask<T>(std::move(task)).get();
}

// A private keyring for this test process, started once on first use and stopped at exit.
inline void ensure_keyring() {
    static const bool started = [] {
        const std::string why = KeyringEnvironment::keyring().start();
        if (!why.empty()) throw std::runtime_error("private keyring: " + why);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", KeyringEnvironment::keyring().address().c_str(), 1);
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);  // kept for the process
        return true;
    }();
    (void)started;
}

// XDG_CONFIG_HOME in a temporary folder for the life of the object (HOME stays): servers.toml
// and known_hosts of the program live under it.
class ConfigHome {
public:
    std::filesystem::path known_hosts() const { return config::config_dir() / "known_hosts"; }
    std::string known_hosts_text() const { return read_file(known_hosts()); }

    void save_servers(std::vector<config::Server> servers) const {
        config::Config cfg;
        cfg.servers = std::move(servers);
        if (!config::write_config_file(cfg)) throw std::runtime_error("write servers.toml failed");
    }

private:
    Profile profile_{"parlowen-ssh", {.home = false}};
};

inline config::Server saved_server(const std::string& id, std::uint16_t port, const std::string& auth = "password",
                                   std::optional<std::string> jump = std::nullopt,
                                   const std::string& host = Sshd::host()) {
    config::Server s;
    s.id = id;
    s.name = id;
    s.host = host;
    s.port = port;
    s.user = test_user;
    s.auth = auth;
    s.jump = std::move(jump);
    return s;
}

// Parameters of a password login to the test sshd.
inline ssh::ConnectParams sshd_params(const Sshd& sshd) {
    ssh::ConnectParams p;
    p.host = Sshd::host();
    p.port = sshd.port();
    p.user = test_user;
    p.auth = "password";
    p.password = test_password;
    return p;
}

// Waits for a condition that another thread makes true (no limit: a hang is the runner's to catch).
template <class F>
void wait_until(F condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace parlowen::testing
