// With no Secret Service to reach, every call fails with the store's texts and nothing is
// written anywhere: libsecret's file backend is even asked for (SECRET_BACKEND=file) and must
// not be used. This runs in a process of its own because the session bus, once connected,
// cannot be changed within a process.
#include "app/app.hpp"
#include "app/fake_host.hpp"
#include "secrets/commands.hpp"
#include "secrets/credentials.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace parlowen::secrets {
namespace {

namespace fs = std::filesystem;

class NoService : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "parlowen-no-keyring-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        for (const char* d : {"home", "data", "config", "cache", "run"}) fs::create_directory(root_ / d);
        // A socket nobody listens on any more.
        const fs::path dead = root_ / "dead-bus";
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, dead.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);

        set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dead.string());
        set("SECRET_BACKEND", "file");
        set("HOME", (root_ / "home").string());
        set("XDG_DATA_HOME", (root_ / "data").string());
        set("XDG_CONFIG_HOME", (root_ / "config").string());
        set("XDG_CACHE_HOME", (root_ / "cache").string());
        set("XDG_RUNTIME_DIR", (root_ / "run").string());
    }

    void TearDown() override {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    app::CommandResult call(app::SyncBody body, std::vector<std::string> strings) {
        app::Args args(std::vector<app::ArgValue>(strings.begin(), strings.end()));
        app::CallContext ctx{app, "test", "main"};
        return body(ctx, args);
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    core::Runtime runtime{1, 1};
    testing::FakeHost host;
    app::App app{runtime, host};
};

// "{head}{some reason}", and the secret nowhere in it.
void expect_failure(const std::string& error, std::string_view head) {
    EXPECT_TRUE(error.starts_with(head)) << error;
    EXPECT_GT(error.size(), head.size()) << "the store's reason is missing";
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

TEST_F(NoService, EveryCallFailsAndNothingIsWritten) {
    expect_failure(write_secret("srv", "hunter2").error(), "keyring set: ");
    expect_failure(read_secret("srv").error(), "keyring get: ");
    expect_failure(delete_secret("srv").error(), "keyring delete: ");
    expect_failure(call(cmd_set_secret, {"srv", "hunter2"}).error(), "keyring set: ");
    expect_failure(call(cmd_has_secret, {"srv"}).error(), "keyring get: ");
    expect_failure(call(cmd_copy_secret, {"srv", "other"}).error(), "keyring get: ");

    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
        EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "dead-bus") << "written: " << entry.path();
    }
}

}  // namespace
}  // namespace parlowen::secrets
