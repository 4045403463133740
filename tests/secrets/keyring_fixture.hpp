// A real Secret Service for tests: a private dbus-daemon (its own configuration, so nothing is
// started by D-Bus activation) and gnome-keyring-daemon with an empty login password, both in
// a fresh temporary HOME. `KeyringEnvironment` points the test process at it before anything
// touches D-Bus, and stops both daemons at the end. Children get PR_SET_PDEATHSIG, so a
// crashing test leaves no daemon behind.
#pragma once

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace parlowen::testing {

struct RunResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
};

// Starts argv[0] (looked up in PATH) with exactly `env` and the given standard streams.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd,
                   int out_fd, int err_fd) {
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for the child; after `grace` it is killed.
inline int reap(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

inline void stop_process(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    reap(pid, std::chrono::seconds(5));
    pid = -1;
}

// Runs a program to its end and returns its exit status and its stdout and stderr together.
inline RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             std::string_view input = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn(argv, env, in[0], out[1], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    RunResult result;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    result.status = reap(pid);
    return result;
}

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

        std::ofstream(root_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" << (root_ / "bus").string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
        const int dbus_log = log_fd("dbus.log");
        dbus_pid_ = spawn({"dbus-daemon", "--config-file=" + (root_ / "bus.conf").string(), "--nofork",
                           "--print-address=1"},
                          base_env(), null_in, out[1], dbus_log);
        ::close(dbus_log);
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        if (line.empty()) return "dbus-daemon did not start: " + log("dbus.log");
        address_ = line;
        if (kind == Keyring::none) {
            ::close(null_in);
            return {};
        }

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
        ::close(null_in);

        // Ready once the default collection exists (once the service answers, when there is to
        // be none).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
        stop_process(dbus_pid_);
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
    pid_t dbus_pid_ = -1;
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

}  // namespace parlowen::testing
