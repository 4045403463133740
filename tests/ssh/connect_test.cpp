// Connects against a real sshd on 127.0.0.1: direct legs, host keys, jump chains and limits.
#include "ssh/connect.hpp"

#include "secrets/credentials.hpp"
#include "ssh/connect_support.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <mutex>
#include <regex>
#include <utility>
#include <variant>

namespace parlowen::ssh {
namespace {

using namespace std::chrono_literals;
using testing::HostKeyType;
using testing::Sshd;

// The whole output of a command run on the connection.
core::Task<std::string> run_command(ConnectionPtr connection, std::string command) {
    // Failures come back as text instead of being thrown, so a test that compares the output shows
    // the reason in its mismatch. The connection and the command are taken by value because the
    // coroutine may still need them after a suspension.
    auto channel = co_await connection->open_session();
    if (!channel) co_return "open failed: " + channel.error();
    if (auto st = co_await (*channel)->request_exec(std::move(command)); !st) co_return "exec failed: " + st.error();
    std::string out;
    for (;;) {
        auto item = co_await (*channel)->read();
        if (auto* d = std::get_if<ChannelData>(&item)) {
            out.append(d->bytes.begin(), d->bytes.end());
        } else {
            // A normal end of file and a lost connection both stop the loop here; output that was
            // cut short shows only as a difference from the expected text.
            break;
        }
    }
    co_return out;
}

std::string changed_text(const Sshd& sshd, HostKeyType type, const std::string& host = Sshd::host()) {
    return "HOST_KEY_CHANGED:" + host + ":" + std::to_string(sshd.port()) + ":" + testing::host_key_algorithm(type) +
           " " + sshd.host_key_fingerprint(type);
}

// What a connect reports of the keys it pins, in order.
struct PinnedKeys {
    // The report can be called on a thread of the test runtime while the test's own thread uses
    // the list, so both sides take the lock.
    std::mutex mu;
    std::vector<std::string> seen;  // "host:port fingerprint"

    FirstKeyReport report() {
        // The callback holds a pointer to this object, which must therefore outlive the connect it
        // is given to.
        return [this](const std::string& host, std::uint16_t port, const std::string& fingerprint) {
            std::lock_guard lock(mu);
            seen.push_back(host + ":" + std::to_string(port) + " " + fingerprint);
        };
    }
    // Empties the list as well, so the next call returns only what was pinned since.
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return std::exchange(seen, {});
    }
};

class Connect : public ::testing::Test {
protected:
    // Each test gets a server of its own. Without the test account the skip leaves only this
    // function; a derived fixture has to check for it before it goes on with its own setup.
    void SetUp() override {
        if (!testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
        sshd = std::make_unique<Sshd>();
    }

    // Blocks the test's thread until the connect has ended, on the real clock. Tests that move a
    // manual clock need a BackgroundTask instead.
    Result<SshConnection> connect_direct(ConnectParams p) { return testing::run_task(connect_with_timeout(std::move(p))); }

    // One line of known_hosts as the program writes it: host, port and algorithm joined by colons,
    // a space, the fingerprint and a newline. Tests compare the whole file with such lines, so an
    // extra or rewritten entry fails too.
    std::string pin_line(HostKeyType type, const std::string& host = Sshd::host()) const {
        return host + ":" + std::to_string(sshd->port()) + ":" + testing::host_key_algorithm(type) + " " +
               sshd->host_key_fingerprint(type) + "\n";
    }

    // The private configuration folder exists before SetUp runs, so no connect in these tests
    // reads or writes the user's own known_hosts.
    testing::ConfigHome home;
    std::unique_ptr<Sshd> sshd;
};

TEST_F(Connect, LearnsTheKeyOnceAndRunsCommands) {
    auto first = connect_direct(testing::sshd_params(*sshd));
    ASSERT_TRUE(first.ok()) << first.error();
    // first_key is set only by the connect that pinned the key. The second connect below finds the
    // pin and leaves it empty.
    EXPECT_EQ(first->first_key, sshd->host_key_fingerprint(HostKeyType::ed25519));
    EXPECT_TRUE(first->jumps.empty());
    EXPECT_EQ(home.known_hosts_text(), pin_line(HostKeyType::ed25519));
    EXPECT_EQ(testing::run_task(run_command(first->handle, "echo hello; whoami")), "hello\nparlowen-test\n");

    auto second = connect_direct(testing::sshd_params(*sshd));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(second->first_key);
}

// TCP_NODELAY of every socket of this process connected to `port` on this machine. A socket
// held under several descriptors (libssh works on a duplicate of ours) counts once.
std::vector<bool> no_delay_of_sockets_to(std::uint16_t port) {
    std::vector<bool> found;
    std::set<ino_t> seen;
    // The listing also holds descriptors that are not sockets, among them the one this iteration
    // itself has open, so each entry is checked for its kind.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat st {};
        // A descriptor can be closed by another thread between the listing and this call; fstat
        // then fails and the entry is passed over. The inode is recorded last, so only sockets
        // enter the set, and a duplicate descriptor is dropped because it shares the inode.
        if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || !seen.insert(st.st_ino).second) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        // A listening or unconnected socket has no peer and is left out here. Only IPv4 peers
        // count, which is what the cast below relies on.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET) continue;
        if (ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port) != port) continue;
        int on = 0;
        socklen_t on_len = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &on_len) != 0) continue;
        found.push_back(on != 0);
    }
    return found;
}

// Without it a second small packet (a keystroke, a request) waits for the first one's ACK.
TEST_F(Connect, TheConnectionsSocketSendsWithoutDelay) {
    auto r = connect_direct(testing::sshd_params(*sshd));
    ASSERT_TRUE(r.ok()) << r.error();
    // Checks the count along with the option: the vector must hold exactly one socket, and a
    // second connection to the server would fail this even with the option on.
    EXPECT_EQ(no_delay_of_sockets_to(sshd->port()), std::vector<bool>{true});
}

// The host key is checked and pinned before the sign-in, so a wrong password does not undo the
// pin.
TEST_F(Connect, FailedAuthenticationLeavesTheKeyLearned) {
    auto p = testing::sshd_params(*sshd);
    p.password = "wrong";
    auto r = connect_direct(std::move(p));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "authentication failed (password)");
    EXPECT_EQ(home.known_hosts_text(), pin_line(HostKeyType::ed25519));
}

// Pinned is told, whether or not the sign-in then succeeds; a known key is not told again.
TEST_F(Connect, EveryNewPinIsReported) {
    PinnedKeys pins;
    const std::string mine = std::string(Sshd::host()) + ":" + std::to_string(sshd->port()) + " " +
                             sshd->host_key_fingerprint(HostKeyType::ed25519);
    auto refused = testing::sshd_params(*sshd);
    refused.password = "wrong";
    auto r = testing::run_task(connect_with_timeout(std::move(refused), core::system_clock(), pins.report()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "authentication failed (password)");
    // Taking the list here also clears it, so the check after the second connect sees only what
    // that connect reported.
    EXPECT_EQ(pins.take(), std::vector<std::string>{mine});

    auto again =
        testing::run_task(connect_with_timeout(testing::sshd_params(*sshd), core::system_clock(), pins.report()));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(again->first_key);
    EXPECT_TRUE(pins.take().empty());
}

TEST_F(Connect, ChangedKeyAndNewAlgorithmAreRefused) {
    ASSERT_TRUE(connect_direct(testing::sshd_params(*sshd)).ok());
    // Kept to show at the end that neither refusal touched the file: the old pin stays until the
    // user approves another key.
    const std::string pinned = home.known_hosts_text();

    // The restarted server must show a new key under the same host and port; under another port
    // there would be no pin to compare with, and the key would be learned as new.
    sshd->restart({HostKeyType::ed25519});
    auto changed = connect_direct(testing::sshd_params(*sshd));
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error(), changed_text(*sshd, HostKeyType::ed25519));

    // Only an RSA key now, where an Ed25519 key was pinned: changed, not new.
    sshd->restart({HostKeyType::rsa});
    auto other_kind = connect_direct(testing::sshd_params(*sshd));
    ASSERT_FALSE(other_kind.ok());
    EXPECT_EQ(other_kind.error(), changed_text(*sshd, HostKeyType::rsa));
    EXPECT_EQ(home.known_hosts_text(), pinned);
}

// With an RSA key pinned, a server that has Ed25519 and RSA keys shows the RSA one, as asked.
TEST_F(Connect, PinnedAlgorithmIsNegotiatedFirst) {
    sshd->restart({HostKeyType::ed25519, HostKeyType::rsa});
    // Written after the restart, because the pin must hold the fingerprint of the key the
    // restarted server has. If Ed25519 were negotiated first, the server's key would not match
    // this pin and the connect would fail.
    testing::write_file(home.known_hosts(), pin_line(HostKeyType::rsa));
    auto r = connect_direct(testing::sshd_params(*sshd));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->first_key);
    EXPECT_EQ(home.known_hosts_text(), pin_line(HostKeyType::rsa));
}

TEST_F(Connect, UnreadableKnownHostsFailsAndIsKept) {
    // The byte 0xff cannot occur in valid UTF-8. The file must not pass for an empty one, since
    // the server's key would then be learned as new and the user's pins overwritten.
    const std::string bad = "\xff not text\n";
    testing::write_file(home.known_hosts(), bad);
    auto r = connect_direct(testing::sshd_params(*sshd));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "known_hosts: read " + home.known_hosts().string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(home.known_hosts_text(), bad);
}

TEST_F(Connect, RefusedPort) {
    auto p = testing::sshd_params(*sshd);
    p.port = testing::closed_port();
    auto r = connect_direct(std::move(p));
    ASSERT_FALSE(r.ok());
    // 111 is ECONNREFUSED on Linux.
    EXPECT_EQ(r.error(), "connect failed: Connection refused (os error 111)");
}

TEST_F(Connect, KilledServerEndsTheConnection) {
    auto r = connect_direct(testing::sshd_params(*sshd));
    ASSERT_TRUE(r.ok()) << r.error();
    auto channel = testing::run_task(r->handle->open_session());
    ASSERT_TRUE(channel.ok()) << channel.error();
    ASSERT_TRUE(testing::run_task((*channel)->request_shell()).ok());
    sshd->kill();
    // The shell may have sent a prompt or a greeting before the server was killed, so data is read
    // away until the end arrives.
    auto end = testing::run_task((*channel)->read());
    while (std::holds_alternative<ChannelData>(end)) end = testing::run_task((*channel)->read());
    // This flag is what tells a lost connection from a command that finished: the server had no
    // chance to send its end of file.
    EXPECT_FALSE(std::get<ChannelEnd>(end).eof);
    const std::string reason = testing::run_task(r->handle->wait_closed());
    // Only the beginning is fixed; the rest depends on how the loss was noticed. The same full
    // text must then meet later attempts to open a session.
    EXPECT_TRUE(reason.starts_with("connection lost: ")) << reason;
    EXPECT_FALSE(r->handle->is_open());
    auto late = testing::run_task(r->handle->open_session());
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), reason);
}

// The direct transport has 15 s, on the injected clock; the whole connect has 60 s.
TEST_F(Connect, SilentServerTimesOut) {
    testing::SilentListener silent;
    core::ManualClock clock;
    auto p = testing::sshd_params(*sshd);
    p.port = silent.port();
    // Runs in the background because this thread has to move the clock. It is declared after the
    // listener and the clock, so its destructor waits for the task before they are destroyed.
    testing::BackgroundTask<Result<SshConnection>> direct(connect_with_timeout(std::move(p), clock));
    // Both timers must be asleep before the clock moves: 15 s for the transport and 60 s for the
    // whole connect. A timer that started after the advance would count from the later time, and
    // get() would wait forever. At 15 s only the shorter one expires.
    testing::wait_until([&] { return silent.accepted() == 1 && clock.sleepers() == 2; });
    clock.advance(15s);
    auto r = direct.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "connect timed out (15s)");
}

class JumpChain : public Connect {
protected:
    void SetUp() override {
        Connect::SetUp();
        // A skip in the base SetUp returns from that function alone, so without this check the
        // keyring would be started for a test that does not run.
        if (IsSkipped()) return;
        testing::ensure_keyring();
        // Passwords of jump hosts come from the keyring under the id of the saved server, so these
        // ids must match the ones the tests save.
        for (const char* id : {"j1", "j2"}) ASSERT_TRUE(secrets::write_secret(id, testing::test_password).ok());
    }
    void TearDown() override {
        // The keyring serves the whole test process, so an entry left here would be seen by later
        // tests. The result is ignored because a test may have stored nothing.
        for (const char* id : {"j1", "j2"}) (void)secrets::delete_secret(id);
    }

    ConnectParams through(const std::string& jump, const std::string& host = Sshd::host()) const {
        auto p = testing::sshd_params(*sshd);
        p.host = host;
        p.jump_server_id = jump;
        return p;
    }
};

// Two hops through the same server; the target is named "localhost", so its pin is its own.
TEST_F(JumpChain, TwoHops) {
    // j2 is itself reached through j1, so the dialing order is j1, j2, target.
    home.save_servers({testing::saved_server("j1", sshd->port()), testing::saved_server("j2", sshd->port(), "password", "j1")});
    auto r = connect_direct(through("j2", "localhost"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->jumps.size(), 2u);
    EXPECT_EQ(r->first_key, sshd->host_key_fingerprint(HostKeyType::ed25519));
    // Both jumps are the same host and port and share one pin, written first. The target is the
    // same server under another name and gets a second line with the same fingerprint.
    EXPECT_EQ(home.known_hosts_text(), pin_line(HostKeyType::ed25519) + pin_line(HostKeyType::ed25519, "localhost"));
    EXPECT_EQ(testing::run_task(run_command(r->handle, "echo through")), "through\n");

    // The chain is held by whoever holds the connection: dropping the jumps ends the tunnel.
    auto target = r->handle;
    r->jumps.clear();
    // The server itself is still running, so the loss can come only from the tunnel that the jumps
    // carried.
    const std::string reason = testing::run_task(target->wait_closed());
    EXPECT_TRUE(reason.starts_with("connection lost: ")) << reason;
}

TEST_F(JumpChain, AJumpHostsNewKeyIsReportedToo) {
    home.save_servers({testing::saved_server("j1", sshd->port())});
    PinnedKeys pins;
    auto r = testing::run_task(connect_with_timeout(through("j1", "localhost"), core::system_clock(), pins.report()));
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string fp = sshd->host_key_fingerprint(HostKeyType::ed25519);
    const std::string port = std::to_string(sshd->port());
    // The order is that of dialing: the jump host's key first, then the target's. The fingerprints
    // are equal because one server plays both parts.
    EXPECT_EQ(pins.take(),
              (std::vector<std::string>{std::string(Sshd::host()) + ":" + port + " " + fp, "localhost:" + port + " " + fp}));
}

// The key the user approved after a changed-key warning holds on the one leg whose host and
// port the warning named: that leg may pin the approved key and no other, while every other
// leg keeps to its own pin, and one that was never pinned learns its key as new. The target
// has a server (and so a host key) of its own.
TEST_F(JumpChain, AnApprovedKeyHoldsOnlyOnTheLegItNames) {
    Sshd target;
    home.save_servers({testing::saved_server("j1", sshd->port())});
    const std::string jump_fp = sshd->host_key_fingerprint(HostKeyType::ed25519);
    const std::string target_fp = target.host_key_fingerprint(HostKeyType::ed25519);
    // Well formed, so it gets past the checks on an approval's form, but neither server offers
    // such a key.
    const std::string unseen = "SHA256:" + std::string(43, 'A');
    const std::string jump_pin = pin_line(HostKeyType::ed25519);
    const std::string target_pin = std::string(Sshd::host()) + ":" + std::to_string(target.port()) + ":ssh-ed25519 " +
                                   target_fp + "\n";
    struct Case {
        const char* what;
        std::string approved;
        // Both legs have the same host, so the port of this server is what tells which leg the
        // approval is for.
        const Sshd* named;
        std::string error;  // empty: connected
        // The whole of known_hosts afterwards. A target refused behind a good jump host still
        // leaves the jump's pin, while a refused jump host leaves the file empty because the
        // target was not reached.
        std::string pinned;
    };
    const Case cases[] = {
        {"the target re-trusted behind a jump host never pinned", target_fp, &target, "", jump_pin + target_pin},
        {"the target offers another key than the approved one", unseen, &target,
         changed_text(target, HostKeyType::ed25519), jump_pin},
        {"the jump host re-trusted in front of a target never pinned", jump_fp, sshd.get(), "", jump_pin + target_pin},
        {"the jump host offers another key than the approved one", unseen, sshd.get(),
         changed_text(*sshd, HostKeyType::ed25519), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with nothing pinned, so that the pins of one case cannot decide the
        // next.
        testing::write_file(home.known_hosts(), "");
        auto p = testing::sshd_params(target);
        p.jump_server_id = "j1";
        p.host_key_fingerprint = c.approved;
        p.host_key_host = Sshd::host();
        p.host_key_port = c.named->port();
        auto r = connect_direct(std::move(p));
        EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error);
        EXPECT_EQ(home.known_hosts_text(), c.pinned);
    }
}

// A jump host that does not open the tunnel to the target says why, in words: forwarding is
// not allowed there, or the target refused the jump host's connection.
TEST_F(JumpChain, ARefusedTunnelSaysWhy) {
    const std::string port = std::to_string(sshd->port());
    const std::uint16_t closed = testing::closed_port();
    struct Case {
        const char* config;
        std::uint16_t target_port;
        std::string error;
    };
    const Case cases[] = {
        {"PermitOpen none\n", sshd->port(),
         "jump tunnel to localhost:" + port + " failed: jump host 127.0.0.1 refused to forward to localhost:" + port +
             " (forwarding not allowed)"},
        {"AllowTcpForwarding no\n", sshd->port(),
         "jump tunnel to localhost:" + port + " failed: jump host 127.0.0.1 refused to forward to localhost:" + port +
             " (forwarding not allowed)"},
        {"", closed,
         "jump tunnel to localhost:" + std::to_string(closed) + " failed: jump host 127.0.0.1 could not connect to localhost:" +
             std::to_string(closed) + " (Connection refused)"},
    };
    home.save_servers({testing::saved_server("j1", sshd->port())});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        // The setting is given before the restart because the server reads its configuration when
        // it starts.
        sshd->set_extra_config(c.config);
        sshd->restart({HostKeyType::ed25519});
        // A restart also changes the host key. With the pin of the previous case in place, the
        // jump host would be refused for a changed key before any tunnel was asked for.
        testing::write_file(home.known_hosts(), "");
        auto p = through("j1", "localhost");
        p.port = c.target_port;
        auto r = connect_direct(std::move(p));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(JumpChain, FailuresOfTheChain) {
    // Each entry gives one way for a chain to end: "loop" names itself as its jump, "to-missing"
    // names a server that is not saved, and "dead-end" has a port where nothing listens.
    home.save_servers({
        testing::saved_server("j1", sshd->port()),
        testing::saved_server("loop", sshd->port(), "agent", "loop"),
        testing::saved_server("to-missing", sshd->port(), "agent", "missing"),
        testing::saved_server("dead-end", testing::closed_port(), "agent"),
        testing::saved_server("to-dead-end", sshd->port(), "password", "dead-end"),
    });
    const std::string user_host = std::string(testing::test_user) + "@" + Sshd::host();
    struct Case {
        std::string jump;
        std::string error;
    };
    const Case cases[] = {
        {"missing", "jump host: server not found"},
        {"to-missing", "JUMP_FAIL:to-missing:" + user_host + ": jump host: server not found"},
        {"loop", "JUMP_FAIL:loop:" + user_host + ": jump host cycle detected (loop)"},
        {"dead-end", "JUMP_FAIL:dead-end:" + user_host + ": connect failed: Connection refused (os error 111)"},
        // Never wrapped twice: the innermost failing jump is named.
        {"to-dead-end", "JUMP_FAIL:dead-end:" + user_host + ": connect failed: Connection refused (os error 111)"},
    };
    for (const auto& c : cases) {
        auto r = connect_direct(through(c.jump));
        ASSERT_FALSE(r.ok()) << c.jump;
        EXPECT_EQ(r.error(), c.error) << c.jump;
    }
}

TEST_F(JumpChain, SeventeenthJumpIsTooDeep) {
    std::vector<config::Server> servers;
    for (int i = 1; i <= 17; ++i) {
        std::optional<std::string> next;
        // Links s1 to s2 and so on up to s17, which has no jump of its own. Sixteen jumps are
        // allowed, so the error names s16, the last one within the limit, whose own jump is one
        // too many.
        if (i < 17) next = "s" + std::to_string(i + 1);
        servers.push_back(testing::saved_server("s" + std::to_string(i), sshd->port(), "agent", next));
    }
    home.save_servers(std::move(servers));
    auto r = connect_direct(through("s1"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "JUMP_FAIL:s16:" + std::string(testing::test_user) + "@" + Sshd::host() + ": jump host chain too deep");
}

TEST_F(JumpChain, WrongPasswordAndChangedKeyOnTheJump) {
    home.save_servers({testing::saved_server("j1", sshd->port())});
    // Replaces the good password that SetUp stored for j1; TearDown removes the entry either way.
    ASSERT_TRUE(secrets::write_secret("j1", "wrong").ok());
    auto refused = connect_direct(through("j1", "localhost"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "JUMP_FAIL:j1:" + std::string(testing::test_user) + "@" + Sshd::host() + ": authentication failed (password)");

    // The jump's key changes: the head names the jump's host and port, unwrapped.
    sshd->restart({HostKeyType::ed25519});
    // The failed sign-in above had already pinned the jump's first key. Without that pin the new
    // key would be learned as new and the connect would fail on the password again.
    auto changed = connect_direct(through("j1", "localhost"));
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error(), changed_text(*sshd, HostKeyType::ed25519));
}

TEST_F(JumpChain, ChangedKeyOfTheTargetBehindAJump) {
    home.save_servers({testing::saved_server("j1", sshd->port())});
    testing::write_file(home.known_hosts(), "localhost:" + std::to_string(sshd->port()) + ":ssh-ed25519 SHA256:old\n");
    auto r = connect_direct(through("j1", "localhost"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), changed_text(*sshd, HostKeyType::ed25519, "localhost"));
}

// Behind a jump the silent target has no 15 s limit of its own: the 60 s of the whole connect end it.
TEST_F(JumpChain, SilentTargetBehindAJumpTimesOut) {
    home.save_servers({testing::saved_server("j1", sshd->port())});
    testing::SilentListener silent;
    core::ManualClock clock;
    auto p = through("j1");
    p.port = silent.port();
    testing::BackgroundTask<Result<SshConnection>> task(connect_with_timeout(std::move(p), clock));
    // The accepted connection shows that the tunnel reached the target, so the jump's own leg is
    // done and its 15 s timer gone. The one sleeper left is the 60 s limit; moving the clock while
    // the jump was still being dialed would end the connect with another error.
    testing::wait_until([&] { return silent.accepted() == 1 && clock.sleepers() == 1; });
    clock.advance(60s);
    auto r = task.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "connection timed out (60s)");
}

}  // namespace
}  // namespace parlowen::ssh
