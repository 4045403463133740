// Shared pieces of the transfer tests: an emitter that records what the engine sends, running a
// task on a runtime from the test thread, scratch folders, and an SFTP session over a real sshd on
// 127.0.0.1 (the test account of scripts/test-users.sh, logged in with a key of the fixture's).
#pragma once

#include "command/window_host.hpp"
#include "core/runtime.hpp"
#include "sftp/session.hpp"
#include "sftp/transfer.hpp"
#include "ssh/connect.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/sshd.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlowen::sftp::transfer_testing {

namespace fs = std::filesystem;

class RecordingEmitter final : public app::Emitter {
public:
    struct Event {
        std::string name;
        nlohmann::json payload;
    };

    void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
        add(event, payload);
    }
    void emit_all(std::string_view event, const nlohmann::json& payload) override { add(event, payload); }

    std::vector<nlohmann::json> of(std::string_view name) const {
        std::lock_guard lk(mu_);
        std::vector<nlohmann::json> out;
        for (const auto& e : events_) {
            if (e.name == name) out.push_back(e.payload);
        }
        return out;
    }
    std::vector<Event> all() const {
        std::lock_guard lk(mu_);
        return events_;
    }
    std::vector<nlohmann::json> progress() const { return of("sftp-progress"); }
    std::vector<nlohmann::json> done() const { return of("sftp-file-done"); }
    void clear() {
        std::lock_guard lk(mu_);
        events_.clear();
    }

private:
    void add(std::string_view event, const nlohmann::json& payload) {
        std::lock_guard lk(mu_);
        events_.push_back(Event{std::string(event), payload});
    }
    mutable std::mutex mu_;
    std::vector<Event> events_;
};

// One runtime for the test process: tasks of an SSH connection may still post to it after the
// test that used them has ended.
inline core::Runtime& test_runtime() {
    static core::Runtime runtime(2, 2);
    return runtime;
}

using parlowen::testing::run_on;
using parlowen::testing::start_on;

// A folder under the temp dir, removed with the object. Mode 0777: the test account of the sshd
// writes into the folders that stand for the server's side.
class Scratch {
public:
    Scratch() { ::chmod(dir_.path().c_str(), 0777); }

    const fs::path& path() const { return dir_.path(); }
    std::string operator/(const std::string& rest) const { return (dir_.path() / rest).string(); }

private:
    parlowen::testing::TempDir dir_{"parlowen-transfer"};
};

// Files that stand for the server's own are the test account's, as if its server had made them.
inline void give_to_test_user(const std::string& path) {
    const passwd* pw = ::getpwnam(parlowen::testing::test_user);
    if (pw == nullptr || ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown " + path);
}

// `size` bytes that compress badly and differ from any shifted copy of themselves, the same
// every run.
inline std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    std::uint32_t x = 2463534242u;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

inline std::uint32_t mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Whether `path` has the form of a partial of `target` (or, with ".plold", of its copy aside):
// the target's path, ".", a tag of hex digits and the suffix.
inline bool is_partial_of(const std::string& path, const std::string& target, std::string_view suffix = ".plpart") {
    if (!path.starts_with(target + ".") || !path.ends_with(suffix)) return false;
    const std::string tag = path.substr(target.size() + 1, path.size() - target.size() - 1 - suffix.size());
    return !tag.empty() && tag.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The partial files of `name` in `folder` (a transfer's own, by their form).
inline std::vector<std::string> partials_of(const fs::path& folder, const std::string& name,
                                            std::string_view suffix = ".plpart") {
    std::vector<std::string> out;
    for (const auto& n : parlowen::testing::names_in(folder)) {
        if (is_partial_of(n, name, suffix)) out.push_back((folder / n).string());
    }
    return out;
}

// An SFTP client over a real sshd: connect_with_timeout, then open_sftp, as an SFTP window does
// (with the client's options given, such as a clock moved by hand).
class SshdSession {
public:
    explicit SshdSession(ClientOptions options = {}) {
        if (!parlowen::testing::test_user_exists()) return;
        config_home_ = std::make_unique<parlowen::testing::EnvVar>("XDG_CONFIG_HOME", (home_ / "config").c_str());
        sshd_ = std::make_unique<parlowen::testing::Sshd>();
        const std::string key = home_ / "id_ed25519";
        sshd_->authorize_key(parlowen::testing::make_key_pair(key));
        ssh::ConnectParams params;
        params.host = parlowen::testing::Sshd::host();
        params.port = sshd_->port();
        params.user = parlowen::testing::test_user;
        params.auth = "key";
        params.key_path = key;
        auto connected = run_on(test_runtime(), ssh::connect_with_timeout(std::move(params)));
        if (!connected) throw std::runtime_error("connect: " + connected.error());
        connection_ = std::move(*connected);
        auto opened = run_on(test_runtime(), open_sftp(connection_.handle, options));
        if (!opened) throw std::runtime_error(opened.error());
        client = std::move(*opened);
    }
    ~SshdSession() {
        if (client) client->shutdown();
        client.reset();
    }
    SshdSession(const SshdSession&) = delete;
    SshdSession& operator=(const SshdSession&) = delete;

    bool ready() const { return client != nullptr; }
    parlowen::testing::Sshd& sshd() { return *sshd_; }

    std::shared_ptr<SftpClient> client;

private:
    Scratch home_;
    std::unique_ptr<parlowen::testing::EnvVar> config_home_;
    std::unique_ptr<parlowen::testing::Sshd> sshd_;
    ssh::SshConnection connection_;
};

}  // namespace parlowen::sftp::transfer_testing
