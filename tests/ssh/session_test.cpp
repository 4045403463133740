// Interactive SSH sessions against a real OpenSSH sshd on 127.0.0.1: the shell, its input and
// size, the close reasons, the first-key event and local port forwards (with a loopback echo
// server as the forward's far end). Logins use a key made for the test.
#include "ssh/session.hpp"

#include "app/fake_host.hpp"
#include "core/text.hpp"
#include "session/commands.hpp"
#include "ssh/commands.hpp"
#include "ssh/connect.hpp"
#include "ssh/known_hosts.hpp"
#include "core/files.hpp"
#include "support/profile.hpp"
#include "support/files.hpp"
#include "support/eventually.hpp"
#include "support/call_command.hpp"
#include "support/sshd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::ssh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using parlowen::testing::FakeHost;
using parlowen::testing::Sshd;
using nlohmann::json;

using parlowen::testing::eventually;

// ---- plain sockets on 127.0.0.1 ----------------------------------------------------------

using Fd = core::UniqueFd;

// The port and address are stored in network byte order, so bind and connect can take the result
// as it is.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on 127.0.0.1 (port 0: any free one).
Fd listen_on(std::uint16_t port) {
    // Close-on-exec keeps a program started later by this process from inheriting the socket and
    // holding its port.
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto a = loopback(port);
    // Throws when the port is taken. errno is read while the exception is built, before unwinding
    // destroys fd and can change it.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), 16) != 0) {
        throw std::runtime_error(std::string("listen failed: ") + std::strerror(errno));
    }
    return fd;
}

// Asks the kernel for the bound port, which is how the real number is learned after a bind to port
// 0.
std::uint16_t port_of(const Fd& fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// The temporary listener lives until the end of the return expression, so the port is released by
// the time the caller has its number. Nothing reserves it after that.
std::uint16_t free_port() { return port_of(listen_on(0)); }

// An empty result means the connect failed. The forward test relies on this to see that a port has
// been released.
std::optional<Fd> connect_to(std::uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto a = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return std::nullopt;
    timeval tv{30, 0};  // a read that hangs fails the test instead
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Loops because send may take just part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into an error return; without it a SIGPIPE would end the whole test process. Empty input returns
// true without a call.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Everything until end of file (or an error / the read time-out).
std::string read_to_end(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is the peer's end of file, a negative value an error or the time-out. Both return
        // what has arrived so far, so a caller must compare the full text to notice a short
        // answer.
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// Sends `payload` and half-closes, while reading the answer until the far end closes.
std::string exchange(std::uint16_t port, const std::string& payload) {
    auto fd = connect_to(port);
    if (!fd) return "<connect failed>";
    // Sending and reading have to overlap. With a payload of megabytes that is echoed back, the
    // buffers of both directions would fill up, and each side would wait for the other to read.
    std::thread writer([&] {
        write_all(fd->get(), payload);
        ::shutdown(fd->get(), SHUT_WR);
    });
    std::string answer = read_to_end(fd->get());
    // The writer holds references to fd and payload, so it must end before this function returns.
    writer.join();
    return answer;
}

// Echoes every connection back until its end of file. Stops with the object.
class EchoServer {
public:
    EchoServer() : listener_(listen_on(0)), port_(port_of(listener_)), thread_([this] { run(); }) {}
    // Shutting the listener down makes the blocked accept4 fail, which ends run(). The accept
    // thread is joined first because it is the one that appends to clients_; after that the vector
    // no longer changes and can be walked.
    ~EchoServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
        for (auto& t : clients_) t.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void run() {
        for (;;) {
            const int c = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            // The descriptor is captured by value, as the loop's c is gone by the next accept. The
            // Fd inside the thread then owns it.
            clients_.emplace_back([c] {
                Fd fd(c);
                // Limits a silent client to 60 seconds, so that a connection left open cannot hold
                // up the destructor's join for ever.
                timeval tv{60, 0};
                ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                char buf[16384];
                for (;;) {
                    const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                    // The test of n has to come first: -1 converted to size_t would ask for an
                    // enormous string.
                    if (n <= 0 || !write_all(c, std::string(buf, static_cast<std::size_t>(n)))) break;
                }
                ::shutdown(c, SHUT_WR);
            });
        }
    }
    Fd listener_;
    std::uint16_t port_;
    std::vector<std::thread> clients_;
    // Declared last, so it starts after listener_ and clients_ are built; run() uses both as soon
    // as the thread begins.
    std::thread thread_;
};

// The fixed seed gives the same bytes in each run, so a failed transfer can be repeated. The cast
// keeps the low eight bits of each number, so zero bytes and line ends occur in the payload too.
std::string random_bytes(std::size_t n) {
    std::mt19937 gen(42);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// ---- the fixture ---------------------------------------------------------------------------

class SshSessionTest : public ::testing::Test {
protected:
    // One server and one key pair serve the whole suite. Without the test account sshd_ stays
    // null, and SetUp takes that as the sign to skip.
    static void SetUpTestSuite() {
        if (!parlowen::testing::test_user_exists()) return;
        key_dir_ = new parlowen::testing::TempDir("parlowen-session-key");
        sshd_ = new Sshd();
        sshd_->authorize_key(parlowen::testing::make_key_pair(*key_dir_ / "id_ed25519"));
    }
    // This runs after a skipped suite as well; both pointers are null then, and delete does
    // nothing.
    static void TearDownTestSuite() {
        delete sshd_;
        sshd_ = nullptr;
        delete key_dir_;
        key_dir_ = nullptr;
    }

    void SetUp() override {
        // GTEST_SKIP returns from SetUp at this point, but TearDown still runs. It copes because
        // ids_ is empty and config_home_ holds no value.
        if (sshd_ == nullptr) GTEST_SKIP() << "the test account is missing: run scripts/test-users.sh as root";
        // A new profile for each test makes the shared server's key unknown again. The first-key
        // test depends on this, since earlier tests have already connected to the same server.
        config_home_.emplace("parlowen-session-config", parlowen::testing::Profile::Options{.home = false});
        host_.windows = {"main"};
        // The app and the fixture share one session table, so a test can register a session in
        // table_ itself and still reach it through the commands.
        app_.services().sessions = table_;
    }
    void TearDown() override {
        // Every session still open ends here, so that no task outlives the application.
        for (const auto& id : ids_) {
            // A session that has already reported its end is left alone. The remaining disconnects
            // are all sent before the waiting starts, so the sessions can close side by side.
            if (!closed_reason(id)) disconnect(id);
        }
        for (const auto& id : ids_) EXPECT_TRUE(eventually([&] { return closed_reason(id).has_value(); })) << id;
        // Members are destroyed in reverse order, so app_ and host_ would go before runtime_ while
        // its tasks might still use them. Hence the explicit shutdown here, after the sessions
        // have ended.
        runtime_.shutdown();
        config_home_.reset();
    }

    // A complete parameter set that tests adjust key by key before connecting. The 80 columns and
    // 24 rows are what the resize test expects to read back first.
    json params(const Sshd& server) const {
        return json{{"host", Sshd::host()},
                    {"port", server.port()},
                    {"user", parlowen::testing::test_user},
                    {"auth", "key"},
                    {"keyPath", (*key_dir_ / "id_ed25519").string()},
                    {"term", "xterm-256color"},
                    {"cols", 80},
                    {"rows", 24},
                    {"startup", nullptr},
                    {"cwd", nullptr},
                    {"applyQuorPreset", false},
                    {"forwards", json::array()}};
    }
    json params() const { return params(*sshd_); }

    template <class A>
    app::CommandResult call(app::AsyncBody<A> body, std::string name, A args) {
        return parlowen::testing::call_async(app_, body, std::move(args), std::move(name));
    }

    // ssh_connect; the session id.
    std::string connect(const json& p) {
        auto result = call(cmd_ssh_connect, "ssh_connect", {.params = p});
        if (!result.ok()) {
            // ASSERT macros need a function returning void, so the failure is recorded by hand and
            // the id comes back empty.
            ADD_FAILURE() << "ssh_connect: " << result.error();
            return {};
        }
        // Remembered so that TearDown can end the session even when an ASSERT stops the test
        // early.
        ids_.push_back(result->get<std::string>());
        return ids_.back();
    }
    // The text goes to the shell as if typed, so a command needs its own "\n" to run. It is sent
    // as base64, the form the command takes.
    app::CommandResult send(const std::string& id, const std::string& text) {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        return call(session::cmd_ssh_send, "ssh_send", {.session_id = id, .b64 = core::base64_encode(bytes)});
    }
    app::CommandResult resize(const std::string& id, std::uint32_t cols, std::uint32_t rows) {
        return call(session::cmd_ssh_resize, "ssh_resize", {.session_id = id, .cols = cols, .rows = rows});
    }
    // The command's result is dropped; tests judge a disconnect by the ssh-closed event.
    void disconnect(const std::string& id) { call(session::cmd_ssh_disconnect, "ssh_disconnect", {.session_id = id}); }
    // Input for the id is refused as for an unknown session.
    bool gone(const std::string& id) {
        // The probe is real input: as long as the session exists, an "x" is typed into its shell.
        auto result = send(id, "x");
        return !result.ok() && result.error() == "no such session";
    }

    // The session's output so far, all "ssh-data" joined.
    std::string output(const std::string& id) {
        std::lock_guard lk(host_.mu);
        std::string out;
        for (const auto& e : host_.emitted) {
            if (e.event != "ssh-data" || e.payload["sessionId"] != id) continue;
            EXPECT_EQ(e.target, "main");
            // Each event holds a complete base64 text, so the pieces are decoded one by one and
            // joined as bytes. A marker split over two events is therefore still found.
            auto bytes = core::base64_decode_strict(e.payload["b64"].get<std::string>());
            EXPECT_TRUE(bytes);
            if (bytes) out.append(bytes->begin(), bytes->end());
        }
        return out;
    }
    // Each try searches the output from its very beginning, so text from an earlier step matches
    // at once. Wait for a marker that the session has not printed before.
    bool output_has(const std::string& id, const std::string& needle) {
        if (eventually([&] { return output(id).find(needle) != std::string::npos; })) return true;
        ADD_FAILURE() << "no \"" << needle << "\" in:\n" << output(id);
        return false;
    }
    // Gives the first reason reported for the id, or nothing while the session is open. It takes
    // host_.mu itself, so call it without holding that lock.
    std::optional<std::string> closed_reason(const std::string& id) {
        std::lock_guard lk(host_.mu);
        for (const auto& e : host_.emitted) {
            if (e.event == "ssh-closed" && e.payload["sessionId"] == id) return e.payload["reason"].get<std::string>();
        }
        return std::nullopt;
    }
    std::string wait_closed(const std::string& id) {
        EXPECT_TRUE(eventually([&] { return closed_reason(id).has_value(); }));
        // After a time-out the placeholder makes the caller's comparison fail with a readable
        // text, where reading an empty optional would not.
        return closed_reason(id).value_or("<not closed>");
    }
    // Payloads are copied, so the caller can look at them without the lock. There is no filter by
    // session: a count covers all sessions of the test.
    std::vector<json> events(const std::string& name) {
        std::lock_guard lk(host_.mu);
        std::vector<json> out;
        for (const auto& e : host_.emitted) {
            if (e.event == name) out.push_back(e.payload);
        }
        return out;
    }

    static inline Sshd* sshd_ = nullptr;
    static inline parlowen::testing::TempDir* key_dir_ = nullptr;
    std::optional<parlowen::testing::Profile> config_home_;
    // The order of these members matters: app_ is built from runtime_ and host_, so both have to
    // be declared before it.
    core::Runtime runtime_{4, 2};
    FakeHost host_;
    app::App app_{runtime_, host_};
    std::shared_ptr<session::SessionManager> table_ = std::make_shared<session::SessionManager>();
    std::vector<std::string> ids_;
};

TEST_F(SshSessionTest, ShellRunsTheStartupInputInTheQuotedFolderAndEndsWithEof) {
    // The name holds spaces, single quotes and a literal $HOME, so the shell gets there only if
    // the whole path arrives as one quoted word.
    const parlowen::testing::TempDir quoted("parlowen ssh 'quoted' $HOME");
    const fs::path& folder = quoted.path();
    // The shell runs as the test account, which need not be the user running the tests, so others
    // need read and execute to enter.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    auto p = params();
    p["cwd"] = "  " + folder.string() + " ";
    // The echoed command line shows the sum unsolved; "ready-42" appears only once the shell has
    // run it. The outer blanks check that the text is trimmed.
    p["startup"] = " echo \"ready-$((6*7)) in $PWD\" ";
    const std::string id = connect(p);
    ASSERT_EQ(id.size(), 36u);
    // Eight digits, a hyphen, four digits and another hyphen come first, so index 14 is the
    // version digit.
    EXPECT_EQ(id[14], '4') << "a version 4 UUID";

    EXPECT_TRUE(output_has(id, "ready-42 in " + folder.string()));
    // Exit status 3 shows that a shell which ends with a failure is still reported as "eof".
    ASSERT_TRUE(send(id, "exit 3\n").ok());
    EXPECT_EQ(wait_closed(id), "eof");
    // Gone from the table with its end.
    EXPECT_TRUE(eventually([&] { return gone(id); }));
    fs::remove_all(folder);
}

// A server that lets the login in but opens no session (OpenSSH over its MaxSessions) says so
// in words, not in libssh's channel numbers.
TEST_F(SshSessionTest, ARefusedSessionChannelSaysWhy) {
    // A server of its own, since MaxSessions 0 would refuse a shell to the other tests too.
    Sshd refusing;
    refusing.set_extra_config("MaxSessions 0\n");
    refusing.restart({parlowen::testing::HostKeyType::ed25519});
    // params() keeps pointing at the suite's private key, so this server just has to accept its
    // public half.
    refusing.authorize_key(parlowen::testing::read_file((*key_dir_ / "id_ed25519.pub").string()));
    // Uses call() because connect() would record the expected refusal as a test failure.
    auto result = call(cmd_ssh_connect, "ssh_connect", {.params = params(refusing)});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "open channel failed: the server refused to open a session (not allowed, or too many sessions)");
}

TEST_F(SshSessionTest, KeystrokesAreEchoedAndResizeReachesTheTerminal) {
    const std::string id = connect(params());
    ASSERT_TRUE(send(id, "echo \"sum=$((20+22))\"\n").ok());
    EXPECT_TRUE(output_has(id, "sum=42"));

    ASSERT_TRUE(send(id, "echo \"size=$(stty size)\"\n").ok());
    EXPECT_TRUE(output_has(id, "size=24 80"));
    // Columns come first here, while stty prints rows first: 132 columns and 50 rows read back as
    // "50 132".
    ASSERT_TRUE(resize(id, 132, 50).ok());
    ASSERT_TRUE(send(id, "echo \"size=$(stty size)\"\n").ok());
    EXPECT_TRUE(output_has(id, "size=50 132"));
}

// Typed input reaches the shell while its session floods the page, which acknowledges nothing
// (the reader pauses at the high mark, half a second each time): the typed line's answer comes
// amid the flood, not after it.
TEST_F(SshSessionTest, KeystrokesReachAShellWhoseSessionFloods) {
    auto p = params();
    // The markers are computed, so that the echoed command line does not hold them.
    p["startup"] = "(yes flood-line | head -c 12000000; echo flood-end-$((6*7))) & read line; echo \"typed-$line-$((5*5))\"; wait";
    // The flood runs in the background while read waits in the foreground. 12,000,000 bytes at 11
    // bytes a line are over a million lines, enough for the typed line to arrive in the middle.
    // The final wait keeps the shell's command going until the flood is done.
    const std::string id = connect(p);
    ASSERT_TRUE(send(id, "abc\n").ok());
    ASSERT_TRUE(output_has(id, "flood-end-42"));
    const std::string out = output(id);
    const auto typed = out.find("typed-abc-25");
    ASSERT_NE(typed, std::string::npos);
    // Positions in the joined output stand for the order of arrival. Had the input been held back
    // by the flood, "typed-abc-25" would come after the end marker.
    EXPECT_LT(typed, out.find("flood-end-42")) << "the typed line waited for the flood";
}

TEST_F(SshSessionTest, DisconnectEndsTheSessionAsDisconnected) {
    const std::string id = connect(params());
    ASSERT_TRUE(send(id, "echo up-$((1+1))\n").ok());
    ASSERT_TRUE(output_has(id, "up-2"));
    disconnect(id);
    EXPECT_EQ(wait_closed(id), "disconnected");
    // No waiting here: once a requested disconnect is reported, the id must already be unknown.
    EXPECT_TRUE(gone(id));
    // The request and the end of the connection that follows from it must give a single event
    // between them.
    EXPECT_EQ(events("ssh-closed").size(), 1u);
}

TEST_F(SshSessionTest, AKilledServerEndsTheSessionAsClosed) {
    Sshd own;
    // Another file name in the shared folder, so that the suite's own key pair is not overwritten.
    own.authorize_key(parlowen::testing::make_key_pair(*key_dir_ / "id_killed"));
    auto p = params(own);
    p["keyPath"] = (*key_dir_ / "id_killed").string();
    const std::string id = connect(p);
    ASSERT_TRUE(send(id, "echo alive-$((2+3))\n").ok());
    ASSERT_TRUE(output_has(id, "alive-5"));
    // The shell neither exits nor is asked to disconnect, so the reason must differ from both
    // "eof" and "disconnected".
    own.kill();
    EXPECT_EQ(wait_closed(id), "closed");
}

TEST_F(SshSessionTest, TheFirstConnectionToAHostReportsItsKeyOnce) {
    const std::string first = connect(params());
    ASSERT_FALSE(first.empty());
    auto reported = events("ssh-first-key");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]["host"], Sshd::host());
    EXPECT_EQ(reported[0]["port"], sshd_->port());
    EXPECT_EQ(reported[0]["fingerprint"], sshd_->host_key_fingerprint(parlowen::testing::HostKeyType::ed25519));

    const std::string second = connect(params());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(events("ssh-first-key").size(), 1u) << "a known key is not reported again";
}

// Re-trust after a changed key: the pin is forgotten, and the reconnect may pin only the key the
// user was shown. Another key fails as changed before any sign-in, and nothing is written.
TEST_F(SshSessionTest, ReTrustPinsOnlyTheApprovedKey) {
    const std::string port = std::to_string(sshd_->port());
    const std::string fp = sshd_->host_key_fingerprint(parlowen::testing::HostKeyType::ed25519);
    const fs::path known_hosts = known_hosts_path();
    fs::create_directories(known_hosts.parent_path());
    const std::string host = Sshd::host();
    // A SHA-256 digest in unpadded base64 has 43 characters, so this pin is well formed for the
    // right host, port and key type, yet does not match the server's key.
    parlowen::testing::write_file(known_hosts, host + ":" + port + ":ssh-ed25519 SHA256:" + std::string(43, 'B') + "\n");
    // The error carries the fingerprint the server presented, not the pinned one, so the user can
    // be shown the new key.
    const std::string changed = "HOST_KEY_CHANGED:" + host + ":" + port + ":ssh-ed25519 " + fp;
    // Returns the error text where connect() would fail the test. An unexpected success gives
    // "connected", which matches no expected error.
    auto connect_failure = [&](const json& p) {
        auto r = call(cmd_ssh_connect, "ssh_connect", {.params = p});
        return r.ok() ? std::string("connected") : r.error();
    };
    EXPECT_EQ(connect_failure(params()), changed);

    ForgetHostKeyArgs forget{.host = host, .port = sshd_->port()};
    app::CallContext ctx{app_, "forget_host_key", "main"};
    ASSERT_TRUE(cmd_forget_host_key(ctx, forget).ok());
    ASSERT_EQ(parlowen::testing::read_file(known_hosts), "");

    // No pin is left, so a plain connect would accept the server's key as a first one. The given
    // fingerprint narrows that to a single key, and a mismatch gives the same error as a changed
    // pin.
    auto wrong = params();
    wrong["hostKeyFingerprint"] = "SHA256:" + std::string(43, 'C');
    EXPECT_EQ(connect_failure(wrong), changed);
    EXPECT_EQ(parlowen::testing::read_file(known_hosts), "") << "no pin was written";
    EXPECT_TRUE(events("ssh-first-key").empty());

    auto right = params();
    right["hostKeyFingerprint"] = fp;
    ASSERT_FALSE(connect(right).empty());
    EXPECT_EQ(parlowen::testing::read_file(known_hosts), host + ":" + port + ":ssh-ed25519 " + fp + "\n");
    auto reported = events("ssh-first-key");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]["fingerprint"], fp);
}

TEST_F(SshSessionTest, TmuxPresetIsTypedAsTheStartupCommand) {
    // "tmux -V" gets the tail too, and only prints its version: no tmux server is left behind.
    auto p = params();
    p["startup"] = " tmux -V ";
    p["applyQuorPreset"] = true;
    p["cols"] = 300;  // the echoed line stays whole
    const std::string id = connect(p);
    // Needs tmux 3 on the machine that runs sshd.
    EXPECT_TRUE(output_has(id, "tmux 3."));
    EXPECT_TRUE(output_has(id, R"(tmux -V \; set -g mouse on \; set -g escape-time 0 \; set -ga terminal-overrides ',*:Tc')"));
}

TEST_F(SshSessionTest, ForwardCarriesATcpExchangeAndEndsWithTheSession) {
    EchoServer echo;
    const std::uint16_t local = free_port();
    const std::uint16_t unreachable_local = free_port();
    const std::uint16_t dead_port = free_port();  // nobody listens there
    auto p = params();
    p["forwards"] = json::array({json{{"localPort", local}, {"remoteHost", "127.0.0.1"}, {"remotePort", echo.port()}},
                                 json{{"localPort", unreachable_local}, {"remoteHost", "127.0.0.1"}, {"remotePort", dead_port}}});
    const std::string id = connect(p);
    // The bytes E2 86 92 are an arrow in UTF-8. The status line is part of the session's own
    // output, in grey and ended by CR LF.
    const std::string up = "\x1b[90m[forward] localhost:" + std::to_string(local) + " \xE2\x86\x92 127.0.0.1:" +
                           std::to_string(echo.port()) + "\x1b[0m\r\n";
    ASSERT_TRUE(output_has(id, up));
    // This forward is reported as up although nothing listens at its target: the target is tried
    // when a connection comes in, not when the forward starts.
    ASSERT_TRUE(output_has(id, "[forward] localhost:" + std::to_string(unreachable_local) + " \xE2\x86\x92"));

    // The 17 extra bytes make 3,145,745, which is no multiple of the buffer sizes, so a last
    // partial block has to get through too.
    const std::string payload = random_bytes(3 * 1024 * 1024 + 17);
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of random bytes.
    EXPECT_TRUE(exchange(local, payload) == payload) << "the echo came back changed";
    // Two at once, on the same connection.
    std::string a, b;
    std::thread other([&] { a = exchange(local, "first"); });
    b = exchange(local, "second");
    other.join();
    EXPECT_EQ(a, "first");
    EXPECT_EQ(b, "second");

    // A target the server cannot reach: the local connection is closed, and nothing is said.
    const std::string before = output(id);
    // An empty answer differs from "<connect failed>": the local port did accept the connection
    // and then closed it.
    EXPECT_EQ(exchange(unreachable_local, "hello"), "");
    EXPECT_EQ(output(id), before);

    disconnect(id);
    ASSERT_EQ(wait_closed(id), "disconnected");
    EXPECT_TRUE(eventually([&] { return !connect_to(local).has_value(); })) << "the port stays taken";
    EXPECT_EQ(output(id).find("closed:"), std::string::npos) << "a session's end writes no forward line";
}

TEST_F(SshSessionTest, AForwardOnAPortInUseFailsAloneAndTheShellWorks) {
    // Has to stay open for the whole test, as it is what keeps the port in use.
    const Fd taken = listen_on(0);
    const std::uint16_t port = port_of(taken);
    auto p = params();
    // Remote port 9 is never contacted, because the local listener already fails.
    p["forwards"] = json::array({json{{"localPort", port}, {"remoteHost", "127.0.0.1"}, {"remotePort", 9}}});
    const std::string id = connect(p);
    EXPECT_TRUE(output_has(id, "\x1b[90m[forward] localhost:" + std::to_string(port) +
                                   " FAILED: Address already in use (os error 98)\x1b[0m\r\n"));
    ASSERT_TRUE(send(id, "echo fine-$((3*3))\n").ok());
    EXPECT_TRUE(output_has(id, "fine-9"));
}

TEST_F(SshSessionTest, APausedConsumerDoesNotStallAForwardOnTheSameConnection) {
    EchoServer echo;
    const std::uint16_t local = free_port();
    // Built as the struct and not as JSON, because the test calls open_ssh_session itself to hand
    // it the manual clock.
    ConnectParams p;
    p.host = Sshd::host();
    p.port = sshd_->port();
    p.user = parlowen::testing::test_user;
    p.auth = "key";
    p.key_path = (*key_dir_ / "id_ed25519").string();
    p.startup = "yes 'output that nobody acknowledges'";
    p.forwards.push_back(config::Forward{local, "127.0.0.1", echo.port()});
    // The clock of the session's waits stands still: unacknowledged, the reader stays paused.
    core::ManualClock clock;
    // The optional gives co_spawn a result type that can be empty, whatever Result itself allows.
    // The lambda captures nothing and takes the task by value, so the coroutine does not refer to
    // a lambda that is gone.
    auto opening = [](core::Task<Result<session::OpenedSession>> t) -> core::Task<std::optional<Result<session::OpenedSession>>> {
        co_return co_await std::move(t);
    };
    auto opened = *core::asio::co_spawn(runtime_.executor(), opening(open_ssh_session(app_, p, clock)),
                                        core::asio::use_future)
                       .get();
    ASSERT_TRUE(opened) << opened.error();
    const std::string id = opened->id;
    auto flow = opened->flow;
    // connect() was bypassed, so the id is recorded by hand for TearDown.
    ids_.push_back(id);
    // Without this entry in the table, ssh_disconnect would not find the session by its id.
    auto registering = session::register_session(*table_, id, std::move(opened->sender), flow);
    core::asio::co_spawn(runtime_.executor(), std::move(registering), core::asio::use_future).get();

    ASSERT_TRUE(eventually([&] { return flow->pending.load() >= session::flow_high_mark; }));
    ASSERT_TRUE(eventually([&] { return clock.sleepers() == 1; })) << "the reader waits for acknowledgements";
    // Taken after the reader is seen sleeping on the clock; before that, the amount and the number
    // of events could still grow.
    const std::int64_t paused_at = flow->pending.load();
    const std::size_t batches_paused = events("ssh-data").size();

    const std::string payload = random_bytes(2 * 1024 * 1024);
    EXPECT_TRUE(exchange(local, payload) == payload);
    // The clock has not moved, so a changed amount can only mean that the forward's traffic woke
    // the shell's reader.
    EXPECT_EQ(flow->pending.load(), paused_at) << "the session's reader went on reading";
    EXPECT_EQ(events("ssh-data").size(), batches_paused);

    // Acknowledgements let it go on.
    session::acknowledge(*flow, static_cast<std::uint64_t>(paused_at));
    EXPECT_TRUE(eventually([&] { return events("ssh-data").size() > batches_paused; })) << "it did not go on";
    // The end has to be awaited in the test body: clock is a local, so TearDown could not advance
    // it for a paused reader.
    disconnect(id);
    // The reader may be paused again; its 500 ms step ends the wait.
    EXPECT_TRUE(eventually([&] {
        // Each poll moves the clock by at most one step, and does so only while something sleeps
        // on it.
        if (clock.sleepers() > 0) clock.advance(session::flow_ack_step);
        return closed_reason(id).has_value();
    }));
    EXPECT_EQ(closed_reason(id), "disconnected");
}

}  // namespace
}  // namespace parlowen::ssh
