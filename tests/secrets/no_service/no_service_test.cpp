// Sessions without a Secret Service: no session bus at all, a bus that cannot be reached, or a
// bus on which nothing provides one. Nothing is stored there: reads find no secret, deletes have
// nothing to do, and saving fails with a text that names the missing service. Nothing is written
// anywhere either: libsecret's file backend is even asked for (SECRET_BACKEND=file) and must not
// be used. This runs in a process of its own because the session bus, once connected, cannot be
// changed within a process; the case with a bus runs in a child process for the same reason.
#include "command/application.hpp"
#include "app/fake_host.hpp"
#include "secrets/commands.hpp"
#include "secrets/credentials.hpp"
#include "secrets/keyring_fixture.hpp"
#include "support/call_command.hpp"
#include "support/profile.hpp"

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

constexpr const char* kChildFlag = "PARLOWEN_NO_PROVIDER_CHILD";

class NoService : public ::testing::Test {
protected:
    void SetUp() override {
        profile_.emplace("parlowen-no-keyring", parlowen::testing::Profile::Options{.other_xdg = true});
        root_ = profile_->root();
        fs::create_directory(profile_->xdg_config());
        set("SECRET_BACKEND", "file");
    }

    void TearDown() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
        profile_.reset();
    }

    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }

    // A socket nobody listens on any more.
    std::string dead_bus() {
        const fs::path dead = root_ / "dead-bus";
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, dead.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        return "unix:path=" + dead.string();
    }

    template <class A>
    app::CommandResult call(app::SyncBody<A> body, A args) {
        return parlowen::testing::call_sync(app, body, std::move(args));
    }

    // Every call behaves as in a session that stores nothing; `why` is the reason that saving
    // names after the service.
    void expect_nothing_is_stored(const std::string& why) {
        auto read = read_secret("srv");
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_FALSE(read->has_value());
        EXPECT_TRUE(delete_secret("srv").ok());
        EXPECT_EQ(call(cmd_has_secret, {.server_id = "srv"}).value(), app::json(false));
        EXPECT_EQ(call(cmd_copy_secret, {.from_id = "srv", .to_id = "other"}).value(), app::json(nullptr));

        const std::string refused = "keyring set: no Secret Service is available to keep it: ";
        for (const std::string& error : {write_secret("srv", "hunter2").error(),
                                         call(cmd_set_secret, {.server_id = "srv", .secret = "hunter2"}).error()}) {
            EXPECT_TRUE(error.starts_with(refused + why)) << error;
            EXPECT_TRUE(error.ends_with("; the secret was not saved")) << error;
            EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            EXPECT_TRUE(entry.is_directory() || entry.path().filename() == "dead-bus") << "written: " << entry.path();
        }
    }

    std::optional<parlowen::testing::Profile> profile_;
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    core::Runtime runtime{1, 1};
    testing::FakeHost host;
    app::App app{runtime, host};
};

TEST_F(NoService, WithoutASessionBusNothingIsStored) {
    // A bus address nobody answers at; then none at all, where D-Bus would start one only for an
    // X11 display.
    set("DBUS_SESSION_BUS_ADDRESS", dead_bus());
    expect_nothing_is_stored("no D-Bus session bus (");
    set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    set("DISPLAY", std::nullopt);
    expect_nothing_is_stored("no D-Bus session bus (Cannot autolaunch D-Bus without X11 $DISPLAY)");
}

TEST_F(NoService, ABusWithoutASecretServiceStoresNothing) {
    if (std::getenv(kChildFlag) != nullptr) {
        // The child: its session bus is a private one where only the bus itself runs.
        expect_nothing_is_stored("nothing on the D-Bus session bus provides org.freedesktop.secrets");
        return;
    }
    testing::PrivateKeyring bus_only;
    ASSERT_EQ(bus_only.start(testing::Keyring::none), "");
    const auto child = testing::run_current_test_in_child(bus_only.env(), kChildFlag);
    EXPECT_EQ(child.status, 0) << child.out;
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

}  // namespace
}  // namespace parlowen::secrets
