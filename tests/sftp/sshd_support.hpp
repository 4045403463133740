// What the SFTP session and edit tests share: a real sshd with the test account, a remote folder
// that account owns, an application on a real runtime with a recording host, and a way to call a
// command body and wait for its answer.
#pragma once

#include "command/application.hpp"
#include "command/commands.hpp"
#include "app/fake_host.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "sftp/remote_commands.hpp"
#include "sftp/session.hpp"
#include "ssh/connect_support.hpp"
#include "support/call_command.hpp"
#include "support/run_task.hpp"
#include "support/sshd.hpp"
#include "support/temp_dir.hpp"

#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace parlowen::sftp::testing {

namespace fs = std::filesystem;
using namespace parlowen::testing;

// A folder under /tmp that the test account owns, so its SFTP server may write there.
class RemoteDir {
public:
    RemoteDir() {
        give_to_test_user(dir_.path());
        fs::permissions(dir_.path(), fs::perms(0755));
    }
    ~RemoteDir() {
        std::error_code ec;
        fs::permissions(dir_.path(), fs::perms(0755), ec);
    }
    RemoteDir(const RemoteDir&) = delete;
    RemoteDir& operator=(const RemoteDir&) = delete;

    const fs::path& path() const { return dir_.path(); }
    std::string remote(const std::string& name) const { return (dir_.path() / name).string(); }

    static void give_to_test_user(const fs::path& p) {
        const passwd* pw = ::getpwnam(test_user);
        if (pw == nullptr || ::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
    }

private:
    parlowen::testing::TempDir dir_{"parlowen-remote"};
};

// A suite with one sshd for all its tests; each test gets its own configuration folder (for
// known_hosts), application and SftpManager.
class SshdSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (test_user_exists()) sshd_ = std::make_unique<Sshd>();
    }
    static void TearDownTestSuite() { sshd_.reset(); }

    void SetUp() override {
        if (!sshd_) GTEST_SKIP() << "the test account is missing (scripts/test-users.sh)";
        manager = std::make_shared<SftpManager>(core::system_clock(), &watch_clock);
        app.services().sftp_sessions = manager;
    }

    // A session of the test account, registered in the manager: its id.
    std::string open_session() {
        auto opened = run_on(runtime, connect_session(*manager, sshd_params(*sshd_)));
        if (!opened) throw std::runtime_error("connect_session: " + opened.error());
        EXPECT_EQ(opened->home, "/home/parlowen-test");
        return opened->id;
    }

    template <class A>
    app::CommandResult call(app::AsyncBody<A> body, A args) {
        return call_async(app, body, std::move(args), "test", "sftp-test");
    }

    std::vector<FakeHost::Emitted> events() {
        std::lock_guard lock(host.mu);
        return host.emitted;
    }
    std::size_t event_count() {
        std::lock_guard lock(host.mu);
        return host.emitted.size();
    }

    static Sshd& sshd() { return *sshd_; }

    ConfigHome home;
    RemoteDir dir;
    core::Runtime runtime{2, 2};
    // After the runtime: when the clock goes it wakes its sleepers on the runtime's threads, so
    // the runtime must still be there.
    core::ManualClock watch_clock;
    FakeHost host;
    app::App app{runtime, host};
    std::shared_ptr<SftpManager> manager;

private:
    static inline std::unique_ptr<Sshd> sshd_;
};

}  // namespace parlowen::sftp::testing
