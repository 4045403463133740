// Channels of one connection against a real sshd, and the live-connection registry.
#include "ssh/connection.hpp"

#include "ssh/connect.hpp"
#include "ssh/connect_support.hpp"
#include "ssh/connection_core.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>
#include <vector>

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

    std::shared_ptr<Channel> exec(const std::string& command, ChannelOptions options = {}) {
        auto ch = run_task(connection.handle->open_session(options));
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
    // The end comes after our close. Whether the server's end of file gets in before its close
    // depends on how far the reader has drained the channel by then: either end will do.
    (void)run_task(read_all(flood));
}

// A channel with a receive window of its own lets the server send that much ahead of a reader that
// takes nothing yet: the command writes its 6 MB and ends while nobody reads (libssh's own window
// of 1.28 MB would hold it), and all of it then arrives in order.
TEST_F(Channels, OwnReceiveWindowLetsTheServerSendAhead) {
    const auto marker = std::filesystem::temp_directory_path() /
                        ("parlowen-window-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    ChannelOptions options;
    options.receive_window = 8 * 1024 * 1024;
    constexpr std::size_t size = 6'000'000;
    auto ch = exec("head -c " + std::to_string(size) + " /dev/zero && touch " + marker.string(), options);
    // Not a time limit on the window: only a bound on how long a failing run waits.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(marker)) << "the command never got all its output out";
    std::filesystem::remove(marker);
    auto [out, eof] = run_task(read_all(ch));
    EXPECT_EQ(out.size(), size);
    EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
    EXPECT_TRUE(eof);
}

// A reader slower than the server holds it back to the channel's queue and libssh's window:
// libssh tops the window up on every read, so a connection that took what libssh held piece by
// piece let the server send a window's worth more for each piece, and libssh's buffer grew
// without end until, past 256 MiB, libssh dropped it and the next read crashed.
// Also for a terminal's channel, whose output is passed on at a spacing.
TEST_F(Channels, SlowReaderHoldsTheServerBack) {
    constexpr std::size_t size = 48u << 20;
    // The queue's limit plus what one read of a full libssh buffer adds to it, libssh's buffer
    // (its window of 1,280,000 bytes, topped up by half that while it is low) and the protocol's
    // framing, with room to spare: a server that runs away is ahead by tens of megabytes.
    constexpr std::int64_t bound = 8 << 20;
    for (const auto spacing : {std::chrono::microseconds(0), std::chrono::microseconds(1000)}) {
        SCOPED_TRACE("delivery spacing " + std::to_string(spacing.count()) + " us");
        ChannelOptions options;
        options.delivery_spacing = spacing;
        auto ch = exec("head -c " + std::to_string(size) + " /dev/zero", options);
        const auto core = detail::core_of(*connection.handle);
        const auto received_before = static_cast<std::int64_t>(core->received_bytes());
        std::int64_t taken = 0;
        std::int64_t ahead = 0;
        for (;;) {
            auto item = run_task(ch->read());
            const auto* data = std::get_if<ChannelData>(&item);
            if (data == nullptr) {
                EXPECT_TRUE(std::get<ChannelEnd>(item).eof);
                break;
            }
            taken += static_cast<std::int64_t>(data->bytes.size());
            ahead = std::max(ahead, static_cast<std::int64_t>(core->received_bytes()) - received_before - taken);
            // Slower than the server, so that its output waits in libssh; the pace decides
            // nothing else.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::printf("the server ran at most %lld KiB ahead of a slow reader\n", static_cast<long long>(ahead >> 10));
        EXPECT_EQ(taken, static_cast<std::int64_t>(size));
        EXPECT_LT(ahead, bound) << "the server ran " << (ahead >> 20) << " MiB ahead of the reader";
    }
}

// A channel with a delivery spacing passes on output that follows a pause at least that long at
// once, and keeps output that follows closer for one chunk when the spacing has passed. Nothing
// is lost or reordered either way. The pauses are far from the spacings, so a loaded machine
// does not change the chunks.
TEST_F(Channels, DeliverySpacingHoldsOnlyOutputThatFollowsClosely) {
    struct Case {
        std::chrono::microseconds spacing;
        const char* command;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {std::chrono::milliseconds(100), "printf a; sleep 1; printf b; sleep 1; printf c", {"a", "b", "c"}},
        {std::chrono::seconds(3), "printf a; sleep 0.5; printf b; sleep 0.5; printf c; sleep 6", {"a", "bc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ChannelOptions options;
        options.delivery_spacing = c.spacing;
        auto ch = exec(c.command, options);
        std::vector<std::string> chunks;
        for (;;) {
            auto item = run_task(ch->read());
            if (const auto* data = std::get_if<ChannelData>(&item)) {
                chunks.emplace_back(data->bytes.begin(), data->bytes.end());
                continue;
            }
            EXPECT_TRUE(std::get<ChannelEnd>(item).eof);
            break;
        }
        EXPECT_EQ(chunks, c.chunks);
    }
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
