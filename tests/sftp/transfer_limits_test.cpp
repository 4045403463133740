// When a failed upload is told: as soon as the step that failed gives up, on clocks moved by hand,
// with the server's side answered (or left unanswered) by hand. What follows the failure, the
// removal of the partial, goes out behind it and is never waited for.
#include "sftp/session.hpp"
#include "sftp/transfer.hpp"
#include "sftp/client/support.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "transfer_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace parlowen::sftp {
namespace {

using namespace std::chrono_literals;
using testing::FakeSession;
using testing::Request;
using transfer_testing::RecordingEmitter;
using transfer_testing::Scratch;

// Answers the upload's requests as a server would (no target yet, every request granted) until the
// first request of `quiet_at`; from that one on, nothing is answered.
class HandServer {
public:
    HandServer(FakeSession& session, std::uint8_t quiet_at) : session_(session), quiet_at_(quiet_at) {}

    // Takes what the client has sent since, and answers it.
    void pump() {
        for (auto& request : session_.take()) {
            seen.push_back(request);
            if (request.type == quiet_at_) quiet_ = true;
            if (!quiet_) answer(request);
        }
    }
    bool quiet() const { return quiet_; }

    std::vector<Request> seen;

private:
    void answer(const Request& r) {
        switch (r.type) {
        case msg::open:
            session_.send_handle(r.id, "h1");
            break;
        case msg::stat:
        case msg::lstat:
            session_.send_status(r.id, StatusCode::no_such_file);
            break;
        default:
            session_.send_status(r.id, StatusCode::ok);
        }
    }

    FakeSession& session_;
    const std::uint8_t quiet_at_;
    bool quiet_ = false;
};

enum class Runs { out_at_once, step_limit, stall_limit };

core::Task<std::optional<Result<std::uint64_t>>> kept(core::Task<Result<std::uint64_t>> task) {
    co_return co_await std::move(task);
}

// The text comes when the limit of the step that failed runs out, and not a moment later: the
// partial's removal that follows it is sent, not awaited. A partial that may hold the only copy
// (the target was moved aside before a rename that was never answered) is left alone.
TEST(UploadFailureTime, TheTextComesWhenTheFailingStepGivesUp) {
    struct Case {
        const char* what;
        bool posix_rename;
        std::size_t size;  // of the local file; 0: there is none
        std::uint8_t quiet_at;
        Runs limit;
        std::string error;
        bool partial_removed;
    };
    const Case cases[] = {
        {"the local file cannot be opened", true, 0, msg::remove, Runs::out_at_once,
         "read local failed: No such file or directory (os error 2)", false},
        {"the create is never answered", true, 7, msg::stat, Runs::step_limit, "create remote: timed out", true},
        {"the server stops confirming writes in the middle of the file", true, 1024 * 1024, msg::write,
         Runs::stall_limit, "write stalled — connection lost?", true},
        {"the last writes of a small file are never confirmed", true, 7, msg::write, Runs::stall_limit,
         "write stalled — connection lost?", true},
        {"the posix-rename is never answered", true, 7, msg::extended, Runs::step_limit,
         "finalize (rename): timed out", true},
        {"the plain renames are never answered, the target's move aside first", false, 7, msg::rename,
         Runs::step_limit, "finalize (rename): timed out", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSession s;
        ClientOptions options;
        options.request_limit = window_request_limit;
        std::vector<std::pair<std::string, std::string>> extensions;
        if (c.posix_rename) extensions.emplace_back("posix-rename@openssh.com", "1");
        s.start(extensions, std::nullopt, options);
        // The copy's limits run on a clock of their own, so that each kind of limit is moved alone.
        core::ManualClock stall_clock;
        RecordingEmitter events;
        Scratch local;
        if (c.size > 0) parlowen::testing::write_file(local / "f", std::string(c.size, 'x'));
        const TransferEnv env{events, transfer_testing::test_runtime(), stall_clock};
        auto done = s.loop.start(kept(upload_file(env, *s.client, FileJob{"sid", local / "f", "/d/f", c.size, 1, 1})));

        // Up to the server's silence nothing waits for time. Then the upload waits for the one
        // limit under test (a stall waits for its own clock).
        HandServer server(s, c.quiet_at);
        const bool waiting = parlowen::testing::eventually([&] {
            server.pump();
            if (c.limit == Runs::out_at_once) return done->done;
            return server.quiet() && (c.limit != Runs::stall_limit || stall_clock.sleepers() == 1);
        });
        if (!waiting) {
            ADD_FAILURE() << "the upload neither ended nor came to wait for its limit";
            continue;
        }
        if (c.limit != Runs::out_at_once) {
            core::ManualClock& clock = c.limit == Runs::stall_limit ? stall_clock : s.clock;
            const auto limit = c.limit == Runs::stall_limit ? core::Clock::duration(stall_limit) : step_limit;
            clock.advance(limit - 1ms);
            server.pump();
            EXPECT_FALSE(done->done) << "told before the limit";
            clock.advance(1ms);
            server.pump();
        }
        if (!done->done) {
            ADD_FAILURE() << "not told when the limit ran out";
            continue;
        }
        ASSERT_TRUE(done->value && *done->value);
        const Result<std::uint64_t>& result = **done->value;
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
        const auto told = events.done();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0]["error"], c.error);

        // Only a partial whose create was confirmed is ours to remove.
        std::string partial;
        for (const auto& r : server.seen) {
            if (r.type == msg::open) partial = r.first_string();
        }
        bool removed = false;
        for (const auto& r : server.seen) removed = removed || (r.type == msg::remove && r.first_string() == partial);
        EXPECT_EQ(removed, c.partial_removed);
        if (c.size == 0) {
            EXPECT_TRUE(server.seen.empty()) << "nothing is asked of the server for a file that cannot be read";
        }
    }
}

}  // namespace
}  // namespace parlowen::sftp
