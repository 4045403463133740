// Channels of one connection against a real sshd, and the live-connection registry.
#include "ssh/connection.hpp"

#include "ssh/connect.hpp"
#include "ssh/connect_support.hpp"
#include "ssh/connection_core.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace parlowen::ssh {
namespace {

using testing::run_task;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Reads until the end; the text and whether the end was end of file.
core::Task<std::pair<std::string, bool>> read_all(std::shared_ptr<Channel> channel) {
    std::string out;
    for (;;) {
        auto item = co_await channel->read();
        if (auto* d = std::get_if<ChannelData>(&item)) {
            out.append(d->bytes.begin(), d->bytes.end());
        } else {
            co_return std::make_pair(out, std::get<ChannelEnd>(item).eof);
        }
    }
}

class Channels : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::test_user_exists()) GTEST_SKIP() << "no test account (scripts/test-users.sh)";
        sshd = std::make_unique<testing::Sshd>();
        auto r = run_task(connect_with_timeout(testing::sshd_params(*sshd)));
        ASSERT_TRUE(r.ok()) << r.error();
        connection = std::move(*r);
    }

    std::shared_ptr<Channel> exec(const std::string& command) {
        auto ch = run_task(connection.handle->open_session());
        if (!ch.ok()) throw std::runtime_error(ch.error());
        auto st = run_task((*ch)->request_exec(command));
        if (!st.ok()) throw std::runtime_error(st.error());
        return *ch;
    }

    testing::ConfigHome home;
    std::unique_ptr<testing::Sshd> sshd;
    SshConnection connection;
};

// A channel nobody reads (endless output) stalls only itself: another channel on the same
// connection still carries input and output, and the first still has its data afterwards.
TEST_F(Channels, UnreadChannelStallsOnlyItself) {
    auto flood = exec("cat /dev/zero");
    auto echo = exec("cat; echo done");
    std::string big(300 * 1024, 'x');
    ASSERT_TRUE(run_task(echo->write(bytes_of(big))).ok());
    ASSERT_TRUE(run_task(echo->send_eof()).ok());
    auto [out, eof] = run_task(read_all(echo));
    EXPECT_EQ(out, big + "done\n");
    EXPECT_TRUE(eof);

    auto item = run_task(flood->read());
    ASSERT_TRUE(std::holds_alternative<ChannelData>(item));
    EXPECT_EQ(std::get<ChannelData>(item).bytes.at(0), 0);
    ASSERT_TRUE(run_task(flood->close()).ok());
    auto rest = run_task(read_all(flood));
    EXPECT_FALSE(rest.second);
}

TEST_F(Channels, ShellWithPseudoTerminal) {
    auto ch = run_task(connection.handle->open_session());
    ASSERT_TRUE(ch.ok()) << ch.error();
    ASSERT_TRUE(run_task((*ch)->request_pty("xterm-256color", 100, 40)).ok());
    ASSERT_TRUE(run_task((*ch)->request_shell()).ok());
    ASSERT_TRUE(run_task((*ch)->window_change(120, 33)).ok());
    ASSERT_TRUE(run_task((*ch)->write(bytes_of("stty size; echo $TERM; exit\n"))).ok());
    auto [out, eof] = run_task(read_all(*ch));
    EXPECT_NE(out.find("33 120"), std::string::npos) << out;
    EXPECT_NE(out.find("xterm-256color"), std::string::npos) << out;
    EXPECT_TRUE(eof);
}

TEST_F(Channels, DirectTcpip) {
    auto ch = run_task(connection.handle->open_direct_tcpip(testing::Sshd::host(), sshd->port()));
    ASSERT_TRUE(ch.ok()) << ch.error();
    auto item = run_task((*ch)->read());
    ASSERT_TRUE(std::holds_alternative<ChannelData>(item));
    const auto& banner = std::get<ChannelData>(item).bytes;
    EXPECT_EQ(std::string(banner.begin(), banner.begin() + 8), "SSH-2.0-");

    auto refused = run_task(connection.handle->open_direct_tcpip(testing::Sshd::host(), testing::closed_port()));
    EXPECT_FALSE(refused.ok());
    EXPECT_TRUE(connection.handle->is_open());
}

TEST_F(Channels, CloseEndsEveryChannel) {
    auto ch = exec("sleep 60");
    connection.handle->close();
    auto [out, eof] = run_task(read_all(ch));
    EXPECT_FALSE(eof);
    EXPECT_EQ(run_task(connection.handle->wait_closed()), "disconnected");
    auto write = run_task(ch->write(bytes_of("x")));
    ASSERT_FALSE(write.ok());
}

TEST(LiveConnections, WeakEntriesOldestFirst) {
    EXPECT_EQ(find_live_connection("never-registered"), nullptr);
    auto older = detail::start_connection("h", 22);
    auto newer = detail::start_connection("h", 22);
    register_live_connection("srv", older);
    register_live_connection("srv", newer);
    EXPECT_EQ(find_live_connection("srv"), older);
    EXPECT_EQ(find_live_connection("SRV"), nullptr);
    older.reset();
    EXPECT_EQ(find_live_connection("srv"), newer);
    newer->close();  // ended but still held: not handed out
    run_task(newer->wait_closed());
    EXPECT_EQ(find_live_connection("srv"), nullptr);
}

}  // namespace
}  // namespace parlowen::ssh
