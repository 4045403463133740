// A real Secret Service for tests: a private dbus-daemon (its own configuration, so nothing is
// started by D-Bus activation) and gnome-keyring-daemon with an empty login password, both in
// a fresh temporary HOME. `KeyringEnvironment` points the test process at it before anything
// touches D-Bus, and stops both daemons at the end. Children get PR_SET_PDEATHSIG, so a
// crashing test leaves no daemon behind.
#pragma once

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/private_bus.hpp"
#include "support/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::testing {

// What a private session offers: the bus alone, on which nothing provides a Secret Service; a
// keyring whose login collection is the unlocked default; one without any collection (nothing
// made a login keyring, and making one needs a prompt that no one can show here); or one whose
// default collection is locked.
enum class Keyring { none, unlocked, no_collection, locked };

class PrivateKeyring {
public:
    PrivateKeyring() = default;
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;
    ~PrivateKeyring() { stop(); }

    // Empty on success, else what went wrong.
    std::string start(Keyring kind = Keyring::unlocked) {
        std::string templ = (std::filesystem::temp_directory_path() / "parlowen-keyring-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) return "mkdtemp failed";
        root_ = templ;
        for (const char* d : {"home", "data", "config", "cache", "run"}) std::filesystem::create_directory(root_ / d);
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);

        if (const std::string why = bus_.start(root_ / "bus", root_ / "dbus.log", base_env()); !why.empty()) {
            return why + ": " + log("dbus.log");
        }
        address_ = bus_.address();
        if (kind == Keyring::none) return {};

        // The login keyring is created with the empty password read from stdin; without
        // --unlock none is made.
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return "pipe failed";
        const int keyring_log = log_fd("keyring.log");
        std::vector<std::string> argv{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
        if (kind != Keyring::no_collection) argv.push_back("--unlock");
        keyring_pid_ = spawn(argv, env(), in[0], keyring_log, keyring_log);
        ::close(keyring_log);
        ::close(in[0]);
        if (kind != Keyring::no_collection) (void)!::write(in[1], "\n", 1);
        ::close(in[1]);

        // Ready once the default collection exists (once the service answers, when there is to
        // be none). The limit guards against a daemon that never comes up, not a measure of
        // speed: a busy machine can take many seconds.
        const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
        while (std::chrono::steady_clock::now() < deadline) {
            auto r = secrets_call("ReadAlias", "string:default");
            const auto at = r.out.find("/org/freedesktop/secrets/collection/");
            if (r.status == 0 && kind == Keyring::no_collection) return {};
            if (r.status == 0 && at != std::string::npos) {
                if (kind != Keyring::locked) return {};
                const std::string collection = r.out.substr(at, r.out.find('"', at) - at);
                auto locked = secrets_call("Lock", "array:objpath:" + collection);
                if (locked.status != 0) return "locking " + collection + " failed: " + locked.out;
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "gnome-keyring-daemon did not become ready: " + log("keyring.log");
    }

    void stop() {
        stop_process(keyring_pid_);
        bus_.stop();
        if (!root_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(root_, ec);
            root_.clear();
        }
    }

    const std::string& address() const { return address_; }
    const std::filesystem::path& root() const { return root_; }

    // The environment of a program that should use this keyring (secret-tool, say).
    std::vector<std::string> env() const {
        auto e = base_env();
        e.push_back("DBUS_SESSION_BUS_ADDRESS=" + address_);
        return e;
    }

private:
    // A method of the Secret Service's main object, called with dbus-send.
    RunResult secrets_call(const std::string& method, const std::string& argument) const {
        return run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                            "/org/freedesktop/secrets", "org.freedesktop.Secret.Service." + method, argument},
                           env());
    }

    std::vector<std::string> base_env() const {
        const char* path = std::getenv("PATH");
        return {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                "HOME=" + (root_ / "home").string(),
                "XDG_DATA_HOME=" + (root_ / "data").string(),
                "XDG_CONFIG_HOME=" + (root_ / "config").string(),
                "XDG_CACHE_HOME=" + (root_ / "cache").string(),
                "XDG_RUNTIME_DIR=" + (root_ / "run").string()};
    }

    int log_fd(const char* name) const {
        return ::open((root_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }

    std::string log(const char* name) const {
        std::ifstream f(root_ / name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    std::filesystem::path root_;
    std::string address_;
    PrivateBus bus_;
    pid_t keyring_pid_ = -1;
};

// Register once per test binary:
//   ::testing::AddGlobalTestEnvironment(new parlowen::testing::KeyringEnvironment);
class KeyringEnvironment : public ::testing::Environment {
public:
    static PrivateKeyring& keyring() {
        static PrivateKeyring instance;
        return instance;
    }

    void SetUp() override {
        const std::string why = keyring().start();
        ASSERT_EQ(why, "") << "private keyring";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring().address().c_str(), 1);
        // The process's shared session connection would end the process when the bus stops
        // at tear-down; keep it and tell it not to.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
    }

    void TearDown() override {
        secret_service_disconnect();
        if (bus_ != nullptr) g_object_unref(bus_);
        bus_ = nullptr;
        keyring().stop();
    }

private:
    GDBusConnection* bus_ = nullptr;
};

// A process keeps the first session bus it connects to, so a test that needs a bus of its own
// runs again in a child with `env`. The child finds `flag` set and does the work; this gives its
// exit status and output.
inline RunResult run_current_test_in_child(std::vector<std::string> env, const char* flag) {
    env.push_back(std::string(flag) + "=1");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return run_program({std::filesystem::read_symlink("/proc/self/exe").string(),
                        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                       env);
}

}  // namespace parlowen::testing
