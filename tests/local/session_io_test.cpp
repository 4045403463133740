// The threads and the writer task of a local session on a fake terminal, with the application's
// real session table and events, and a manual clock for the batching and flow-control waits.
#include "local/io.hpp"

#include "app/fake_host.hpp"
#include "core/text.hpp"
#include "fake_pty.hpp"
#include "session/commands.hpp"
#include "support/call_command.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlowen::local {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakePty;
using Bytes = std::vector<std::uint8_t>;

// A manual clock that also counts the sleeps begun on it, so a test knows when the pump has gone
// back to waiting (each wait for the next chunk is one sleep).
class CountingClock final : public core::Clock {
public:
    time_point now() const override { return inner.now(); }
    core::Task<void> sleep_until(time_point deadline) override {
        ++sleeps;
        return inner.sleep_until(deadline);
    }
    core::ManualClock inner;
    std::atomic<int> sleeps{0};
};

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

class SessionIoTest : public ::testing::Test {
protected:
    static constexpr const char* kId = "0b6f3a52-7c1e-4d8a-9f65-3e2a1b0c9d87";

    void SetUp() override {
        app_.services().sessions = table_;
        host_.windows = {"main"};
    }
    void TearDown() override {
        // Whatever a test left running ends here, so no thread outlives the application. The
        // pump holds no terminal, only the session's flow control (through its sink, which it
        // drops once "ssh-closed" is out and the table entry gone), so that is waited for too.
        std::weak_ptr<session::FlowControl> flow;
        if (session_) flow = session_->flow;
        pty_->give_end();
        session_.reset();
        EXPECT_TRUE(eventually([&] { return pty_.use_count() == 1 && flow.expired(); }))
            << "the session's parts did not all end";
    }

    void start(Bytes first_input = {}) {
        auto opened = start_session_io({host_, runtime_, *table_}, kId, pty_, std::move(first_input), clock_);
        ASSERT_TRUE(opened) << opened.error();
        session_ = std::move(opened).value();
    }
    // Enters the session in the table, as local_connect does; the table then holds the only sender.
    void register_it() {
        run(session::register_session(*table_, kId, std::move(session_->sender), session_->flow));
    }
    void run(core::Task<void> task) { core::asio::co_spawn(runtime_.executor(), std::move(task), core::asio::use_future).get(); }
    template <class A>
    app::CommandResult call(app::AsyncBody<A> body, std::string name, A args) {
        return parlowen::testing::call_async(app_, body, std::move(args), std::move(name));
    }

    // The output so far, one entry per "ssh-data".
    std::vector<Bytes> batches() {
        std::lock_guard lk(host_.mu);
        std::vector<Bytes> out;
        for (const auto& e : host_.emitted) {
            if (e.event != "ssh-data") continue;
            EXPECT_EQ(e.target, "main");
            EXPECT_EQ(e.payload["sessionId"], kId);
            auto decoded = core::base64_decode_strict(e.payload["b64"].get<std::string>());
            EXPECT_TRUE(decoded);
            out.push_back(decoded ? *decoded : Bytes{});
        }
        return out;
    }
    // How many "ssh-data" so far, without decoding them (cheap enough to poll).
    std::size_t data_count() {
        std::lock_guard lk(host_.mu);
        return static_cast<std::size_t>(std::count_if(host_.emitted.begin(), host_.emitted.end(),
                                                      [](const auto& e) { return e.event == "ssh-data"; }));
    }
    std::optional<std::string> closed_reason() {
        std::lock_guard lk(host_.mu);
        for (const auto& e : host_.emitted) {
            if (e.event == "ssh-closed") return e.payload["reason"].get<std::string>();
        }
        return std::nullopt;
    }
    // Waits for "ssh-closed"; true when it came after every "ssh-data".
    bool closed_last() {
        if (!eventually([&] { return closed_reason().has_value(); })) return false;
        std::lock_guard lk(host_.mu);
        return host_.emitted.back().event == "ssh-closed";
    }
    // The pump is waiting for the next chunk (or for acknowledgements) on the clock, for the
    // n-th time since the start.
    bool sleeping(int n) { return eventually([&] { return clock_.sleeps == n && clock_.inner.sleepers() == 1; }); }
    // Counted just after the batch is emitted, so a test that saw the batch waits for the count.
    std::int64_t pending() const { return session_->flow->pending.load(); }

    core::Runtime runtime_{2, 1};
    parlowen::testing::FakeHost host_;
    app::App app_{runtime_, host_};
    std::shared_ptr<session::SessionManager> table_ = std::make_shared<session::SessionManager>();
    CountingClock clock_;
    std::shared_ptr<FakePty> pty_ = std::make_shared<FakePty>();
    std::optional<OpenedSession> session_;
};

TEST_F(SessionIoTest, OneFullReadGoesOutAtOnceAndIsCounted) {
    start();
    pty_->give(65536, 'a');
    ASSERT_TRUE(eventually([&] { return batches().size() == 1; }));
    EXPECT_EQ(batches()[0], Bytes(65536, 'a'));
    EXPECT_EQ(clock_.sleeps, 0) << "a full read must not wait for its deadline";
    EXPECT_TRUE(eventually([&] { return pending() == 65536; })) << pending();
}

TEST_F(SessionIoTest, ABatchOfExactly65535BytesWaitsForItsDeadline) {
    start();
    pty_->give(65535, 'b');
    ASSERT_TRUE(sleeping(1));
    clock_.inner.advance(4ms);
    EXPECT_TRUE(batches().empty());
    clock_.inner.advance(1ms);
    ASSERT_TRUE(eventually([&] { return batches().size() == 1; }));
    EXPECT_EQ(batches()[0].size(), 65535u);
    EXPECT_TRUE(eventually([&] { return pending() == 65535; })) << pending();
}

TEST_F(SessionIoTest, ChunksWithinFiveMillisecondsOfTheFirstShareABatch) {
    start();
    // Chunks 1 ms apart: 0..4 fall within the first batch's 5 ms, 5 starts the next batch.
    for (int i = 0; i < 5; ++i) {
        pty_->give(10, static_cast<std::uint8_t>('0' + i));
        ASSERT_TRUE(sleeping(i + 1));
        clock_.inner.advance(1ms);
    }
    ASSERT_TRUE(eventually([&] { return batches().size() == 1; }));
    pty_->give(7, '5');
    ASSERT_TRUE(sleeping(6));
    clock_.inner.advance(5ms);
    ASSERT_TRUE(eventually([&] { return batches().size() == 2; }));

    const auto got = batches();
    EXPECT_EQ(std::string(got[0].begin(), got[0].end()), "0000000000111111111122222222223333333333" "4444444444");
    EXPECT_EQ(got[1], Bytes(7, '5'));
    EXPECT_TRUE(eventually([&] { return pending() == 57; })) << pending();
}

TEST_F(SessionIoTest, OutputThatEndsFlushesTheOpenBatchOutsideFlowControlThenSaysEof) {
    start();
    pty_->give(100, 'x');
    ASSERT_TRUE(sleeping(1));
    pty_->give_end();
    ASSERT_TRUE(closed_last());
    EXPECT_EQ(batches(), std::vector<Bytes>{Bytes(100, 'x')});
    EXPECT_EQ(closed_reason(), "eof");
    EXPECT_EQ(pending(), 0);
}

TEST_F(SessionIoTest, AWaitingPumpStopsTheReaderAfter64QueuedChunks) {
    start();
    register_it();
    pty_->flood(65536);
    // 64 full reads reach the high mark; the pump then waits for acknowledgements while the
    // reader fills the queue (64 chunks) and blocks with one more read in hand.
    ASSERT_TRUE(eventually([&] { return data_count() == 64 && pty_->reads == 129 && clock_.inner.sleepers() == 1; }));
    EXPECT_EQ(pending(), 64 * 65536);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pty_->reads, 129) << "the reader must not read while the queue is full";
    EXPECT_EQ(data_count(), 64u);

    session::acknowledge(*session_->flow, 64 * 65536);
    ASSERT_TRUE(eventually([&] { return data_count() == 128 && pty_->reads == 193; }));
    const auto got = batches();
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), 65536u);
        ASSERT_EQ(got[i][0], static_cast<std::uint8_t>(i)) << "batch " << i << " out of order";
    }

    // Closing a flooded session: the last batches still go out, acknowledged or not.
    auto closed = call(session::cmd_ssh_disconnect, "ssh_disconnect", {.session_id = kId});
    ASSERT_TRUE(closed.ok());
    ASSERT_TRUE(eventually([&] {
        session::acknowledge(*session_->flow, 1u << 30);
        return closed_reason().has_value();
    }));
    EXPECT_EQ(closed_reason(), "disconnected");
}

TEST_F(SessionIoTest, AReadErrorEndsTheSessionAsClosedAndLeavesTheShellToEnd) {
    start();
    register_it();
    pty_->give(5, 'a');
    ASSERT_TRUE(sleeping(1));
    pty_->give_error("read: Input/output error");
    ASSERT_TRUE(closed_last());
    EXPECT_EQ(closed_reason(), "closed");
    EXPECT_EQ(batches(), std::vector<Bytes>{Bytes(5, 'a')});
    // Removing the session closed its commands: the writer waits for the shell to end by itself
    // (it is not killed), then closes the terminal.
    EXPECT_EQ(pty_->reaps, 0);
    pty_->end_shell();
    ASSERT_TRUE(eventually([&] { return pty_->closed(); }));
    EXPECT_EQ(pty_->reaps, 1);
    EXPECT_FALSE(pty_->reaped_forced);
    auto send = call(session::cmd_ssh_send, "ssh_send", {.session_id = kId, .b64 = "YQ=="});
    EXPECT_EQ(send.error(), "no such session");
}

TEST_F(SessionIoTest, ACloseRequestEndsTheShellAndSaysDisconnected) {
    start();
    register_it();
    auto closed = call(session::cmd_ssh_disconnect, "ssh_disconnect", {.session_id = kId});
    ASSERT_TRUE(closed.ok());
    ASSERT_TRUE(closed_last());
    EXPECT_EQ(closed_reason(), "disconnected");
    ASSERT_TRUE(eventually([&] { return pty_->closed(); }));
    EXPECT_TRUE(pty_->reaped_forced) << "a shell that lingers after a close request is killed";
}

TEST_F(SessionIoTest, InputGoesToTheTerminalInOrderAfterTheFirstInput) {
    start(bytes_of("echo started\r"));
    register_it();
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {{70000, 24}, {0, 65536 + 30}};
    auto sent = call(session::cmd_ssh_send, "ssh_send", {.session_id = kId, .b64 = "bHM="});
    ASSERT_TRUE(sent.ok()) << sent.error();
    for (auto [cols, rows] : sizes) {
        auto resized = call(session::cmd_ssh_resize, "ssh_resize", {.session_id = kId, .cols = cols, .rows = rows});
        ASSERT_TRUE(resized.ok()) << resized.error();
    }
    sent = call(session::cmd_ssh_send, "ssh_send", {.session_id = kId, .b64 = ""});
    ASSERT_TRUE(sent.ok()) << sent.error();

    ASSERT_TRUE(eventually([&] { return pty_->written_copy().size() == 3 && pty_->sizes_copy().size() == 2; }));
    EXPECT_EQ(pty_->written_copy(), (std::vector<Bytes>{bytes_of("echo started\r"), bytes_of("ls"), Bytes{}}));
    // Each value cut to its low 16 bits.
    EXPECT_EQ(pty_->sizes_copy(), (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{4464, 24}, {0, 30}}));
}

TEST_F(SessionIoTest, AfterAFailedWriteInputIsRefusedWhileOutputGoesOn) {
    start();
    register_it();
    pty_->fail_writes = true;
    auto sent = call(session::cmd_ssh_send, "ssh_send", {.session_id = kId, .b64 = "YQ=="});
    ASSERT_TRUE(sent.ok()) << "queued before the writer failed";
    ASSERT_TRUE(eventually([&] {
        auto again = call(session::cmd_ssh_send, "ssh_send", {.session_id = kId, .b64 = "YQ=="});
        return !again.ok() && again.error() == "session closed";
    }));
    auto resized = call(session::cmd_ssh_resize, "ssh_resize", {.session_id = kId, .cols = 80, .rows = 24});
    EXPECT_EQ(resized.error(), "session closed");

    pty_->give(3, 'z');
    ASSERT_TRUE(sleeping(1));
    clock_.inner.advance(5ms);
    ASSERT_TRUE(eventually([&] { return batches().size() == 1; })) << "output keeps flowing";
    pty_->give_end();
    ASSERT_TRUE(closed_last());
    EXPECT_EQ(closed_reason(), "eof");
}

}  // namespace
}  // namespace parlowen::local
