// The pipelined reader and writer against a server played by the test: how many requests are
// in flight, file order kept through reordered and short replies, the end of the file, refusals.
#include "sftp/client/pipeline.hpp"
#include "sftp/client/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace parlowen::sftp {
namespace {

using testing::FakeSession;
using testing::Request;

// The generator is seeded by the caller, so a test gets the same bytes on each run and a failure
// can be repeated. Each character keeps the low 8 bits of one 32-bit draw.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

class StringSink final : public DownloadSink {
public:
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        // Checked before appending, so a refused write leaves `bytes_` as it was. A total equal to
        // the limit still passes: with 5000, a total of 4096 is taken and one of 8192 is refused.
        if (fail_after && bytes_.size() + bytes.size() > *fail_after) co_return fail("disk full");
        bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        co_return Status();
    }
    std::string bytes_;
    std::optional<std::size_t> fail_after;
};

class StringSource final : public UploadSource {
public:
    explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
    core::Task<Result<std::size_t>> read(std::span<std::uint8_t> into) override {
        // `at_` grows by at most what is left, so it never passes the size and the subtraction
        // cannot wrap. Once the string is used up n is 0, and further calls keep returning 0.
        const std::size_t n = std::min(into.size(), bytes_.size() - at_);
        std::copy_n(bytes_.data() + at_, n, into.data());
        at_ += n;
        co_return n;
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

struct ReadRequest {
    std::uint32_t id;
    std::uint64_t offset;
    std::uint32_t length;
};

// Uses EXPECT and not ASSERT because the function returns a value, and ASSERT needs a void one.
// Offset and length start at 0, so a request that does not parse still gives defined numbers next
// to the recorded failure.
ReadRequest parse_read(const Request& r) {
    EXPECT_EQ(r.type, msg::read);
    auto f = r.fields();
    std::string handle;
    ReadRequest out{r.id, 0, 0};
    // The fields are taken from the packet in sequence, so the handle has to be read first even
    // though its value is not used.
    EXPECT_TRUE(f.string(handle) && f.u64(out.offset) && f.u32(out.length));
    return out;
}

// Plays a file server for READ requests: each round answers every request sent since the last
// round, all at once, in reverse order if asked, and every `short_every`-th reply with half the
// bytes asked for.
struct FileServer {
    // The tests fill this struct by position, as in `FileServer server{s, bytes, true, 3}`, so the
    // order of the members matters. The session is held by reference and must outlive the server.
    FakeSession& s;
    std::string file;
    bool reverse = false;
    std::size_t short_every = 0;
    std::size_t replies = 0;
    std::vector<std::size_t> rounds;  // requests in flight at each round

    template <class Done>
    void serve_until(Done done) {
        // `done` is looked at between rounds, so a round that has begun is answered in full even
        // if the transfer ends on one of its replies. A client that waits without having sent
        // anything would loop here forever, so that case is recorded as a failure and ends the
        // loop.
        while (!done()) {
            auto sent = s.take();
            if (sent.empty()) {
                ADD_FAILURE() << "the client waits, but sent nothing";
                return;
            }
            rounds.push_back(sent.size());
            if (reverse) std::reverse(sent.begin(), sent.end());
            for (const auto& r : sent) answer(parse_read(r));
            // Runs after the whole round is queued. Settling between replies would let the client
            // send new requests in the middle of a round, and the counts in `rounds` would no
            // longer be requests in flight.
            s.loop.settle();
        }
    }

    void answer(const ReadRequest& r) {
        // Answers a read at or past the end with status 1, end of file; for an empty file that is
        // the reply to offset 0. It also keeps the subtraction below from wrapping.
        if (r.offset >= file.size()) {
            s.queue(std::move(PacketWriter(msg::status, r.id).u32(1).string("End of file").string("")).finish());
            return;
        }
        // A request that runs over the end gets what is left: with a file of 40965 bytes, 4096
        // bytes asked at 40960 give 5.
        std::size_t n = std::min<std::size_t>(r.length, file.size() - r.offset);
        // The counter moves for data replies alone, and only while `short_every` is set. With 3,
        // replies 3, 6, 9 and so on are halved, 4096 becoming 2048; a single byte is not halved,
        // since that would send an empty data reply.
        if (short_every != 0 && ++replies % short_every == 0 && n > 1) n /= 2;
        const auto* at = reinterpret_cast<const std::uint8_t*>(file.data()) + r.offset;
        s.queue(std::move(PacketWriter(msg::data, r.id).string(std::span<const std::uint8_t>(at, n))).finish());
    }
};

TEST(SftpPipelineTest, DownloadKeepsFileOrderThroughReorderedAndShortReplies) {
    FakeSession s;
    s.start();
    // 409617 bytes are 100 requests of 4096 and 17 bytes over, so the end does not fall on a
    // request boundary. Halved replies leave gaps that the client must ask for again before it can
    // pass on the bytes behind them.
    FileServer server{s, random_bytes(400 * 1024 + 17, 1), true, 3};
    StringSink sink;
    TransferOptions options;
    options.pipeline = {4096, 8};
    auto got = s.loop.start(download(*s.client, Handle{"h"}, sink, options));
    server.serve_until([&] { return got->done; });
    ASSERT_TRUE(got->value->ok()) << got->value->error();
    EXPECT_EQ(got->value->value(), server.file.size());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch, some
    // 400 KB of random bytes each.
    EXPECT_TRUE(sink.bytes_ == server.file);
}

TEST(SftpPipelineTest, WithoutSizeHintTheWindowOpensFromOneRequest) {
    FakeSession s;
    s.start();
    // 40 blocks are enough to see the window open: the first four rounds take 1 + 2 + 4 + 8 = 15
    // of them, so more rounds follow and `begin() + 4` below stays inside the vector.
    FileServer server{s, random_bytes(40 * 4096, 6)};
    StringSink sink;
    TransferOptions options;
    options.pipeline = {4096, 8};
    auto got = s.loop.start(download(*s.client, Handle{"h"}, sink, options));
    server.serve_until([&] { return got->done; });
    ASSERT_TRUE(got->value->ok());
    EXPECT_TRUE(sink.bytes_ == server.file);
    // Each full reply lets one more request out, up to the window; the end costs one round.
    const std::vector<std::size_t> opening(server.rounds.begin(), server.rounds.begin() + 4);
    EXPECT_EQ(opening, (std::vector<std::size_t>{1, 2, 4, 8}));
    EXPECT_EQ(*std::max_element(server.rounds.begin(), server.rounds.end()), 8u);
}

TEST(SftpPipelineTest, SizeHintAsksForTheWholeFileAtOnce) {
    struct Case {
        const char* name;
        std::size_t size;
        // The blocks needed to cover the hint, plus one, capped at the window of 8. For 12287
        // bytes that is 3 + 1 = 4, for one byte 1 + 1 = 2, for no bytes 0 + 1 = 1; 100 blocks
        // would give 101 and are cut to 8.
        std::size_t first_round;
        std::size_t rounds;  // 0: not checked
    };
    const Case cases[] = {
        {"empty", 0, 1, 1},
        // Two to cover it, and one at the hinted end that finds the end of the file.
        {"two requests exactly", 2 * 4096, 3, 1},
        // The third is cut to end at the hint, so none comes back short: one round trip.
        {"one byte short of three requests", 3 * 4096 - 1, 4, 1},
        {"one byte", 1, 2, 1},
        {"more than the window", 100 * 4096, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSession s;
        s.start();
        FileServer server{s, random_bytes(c.size, 2)};
        StringSink sink;
        TransferOptions options;
        options.pipeline = {4096, 8};
        options.size_hint = c.size;
        auto got = s.loop.start(download(*s.client, Handle{"h"}, sink, options));
        server.serve_until([&] { return got->done; });
        ASSERT_TRUE(got->value->ok()) << got->value->error();
        EXPECT_TRUE(sink.bytes_ == server.file);
        EXPECT_EQ(server.rounds.front(), c.first_round);
        if (c.rounds != 0) {
            EXPECT_EQ(server.rounds.size(), c.rounds);
        }
    }
}

TEST(SftpPipelineTest, FileLongerThanItsHintIsReadToTheEnd) {
    FakeSession s;
    s.start();
    // The hint covers one block of a file that has ten and 5 bytes more. The request at the hinted
    // end brings data here and not the end of the file, so the download has to carry on: the hint
    // sets how it starts, not where it stops.
    FileServer server{s, random_bytes(10 * 4096 + 5, 3)};
    StringSink sink;
    TransferOptions options;
    options.pipeline = {4096, 8};
    options.size_hint = 4096;  // it grew since the stat
    auto got = s.loop.start(download(*s.client, Handle{"h"}, sink, options));
    server.serve_until([&] { return got->done; });
    ASSERT_TRUE(got->value->ok());
    EXPECT_TRUE(sink.bytes_ == server.file);
}

TEST(SftpPipelineTest, DownloadFailures) {
    {
        SCOPED_TRACE("refused read");
        FakeSession s;
        s.start();
        StringSink sink;
        TransferOptions options;
        options.pipeline = {4096, 8};
        // 64 KiB is 16 requests of 4096, more than the window, so the first take holds exactly 8.
        options.size_hint = 64 * 1024;
        auto got = s.loop.start(download(*s.client, Handle{"h"}, sink, options));
        auto sent = s.take();
        ASSERT_EQ(sent.size(), 8u);
        // Answers the first of the eight and leaves seven open. The download must finish on this
        // one refusal without waiting for the others.
        s.send_status(parse_read(sent[0]).id, StatusCode::permission_denied, "Permission denied");
        ASSERT_TRUE(got->done);
        EXPECT_TRUE(is_status(*got->value, StatusCode::permission_denied));
        EXPECT_EQ(got->value->error(), "Permission denied");
        // The requests still in flight were given up: their replies change nothing.
        for (std::size_t i = 1; i < sent.size(); ++i) s.send_status(sent[i].id, StatusCode::eof);
        EXPECT_TRUE(s.take().empty());
    }
    {
        SCOPED_TRACE("sink fails");
        FakeSession s;
        s.start();
        FileServer server{s, random_bytes(20000, 4)};
        StringSink sink;
        // The limit lies between one block and two: 4096 bytes fit and 8192 do not, so the sink
        // fails well before the 20000 bytes are through. The error must come out as a local one,
        // apart from a refusal by the server.
        sink.fail_after = 5000;
        TransferOptions options;
        options.pipeline = {4096, 8};
        auto got = s.loop.start(download(*s.client, Handle{"h"}, sink, options));
        server.serve_until([&] { return got->done; });
        EXPECT_EQ(got->value->failure().kind, ErrorKind::local);
        EXPECT_EQ(got->value->error(), "disk full");
    }
}

// Gives the offset and data length of the requests in the order they were sent. The data itself is
// dropped, so callers check the layout of the writes and not their content.
std::vector<std::pair<std::uint64_t, std::size_t>> parse_writes(const std::vector<Request>& sent) {
    std::vector<std::pair<std::uint64_t, std::size_t>> out;
    for (const auto& r : sent) {
        EXPECT_EQ(r.type, msg::write);
        auto f = r.fields();
        std::string handle;
        std::uint64_t offset = 0;
        std::span<const std::uint8_t> data;
        EXPECT_TRUE(f.string(handle) && f.u64(offset) && f.string(data));
        out.emplace_back(offset, data.size());
    }
    return out;
}

TEST(SftpPipelineTest, UploadKeepsTheWholeWindowInFlight) {
    FakeSession s;
    s.start();
    // 102403 bytes make 100 requests of 1024 and a last one of 3 bytes, so the window of 64 fills
    // with 37 still to send.
    const std::string content = random_bytes(100 * 1024 + 3, 5);
    StringSource source(content);
    std::vector<std::uint64_t> progress;
    TransferOptions options;
    options.pipeline.request_size = 1024;  // the default window: 64
    options.progress = [&](std::uint64_t done) { progress.push_back(done); };
    auto got = s.loop.start(upload(*s.client, Handle{"h"}, source, options));

    auto first = s.take();
    ASSERT_EQ(first.size(), 64u);  // nothing answered yet, and no more than the window
    std::vector<Request> all = first;
    // Confirms the oldest request, which frees one place, so exactly one more request may go out.
    s.send_status(first[0].id, StatusCode::ok);
    auto one_more = s.take();
    ASSERT_EQ(one_more.size(), 1u);
    all.insert(all.end(), one_more.begin(), one_more.end());
    std::vector<std::uint32_t> unanswered;
    // Starts at 1 because `first[0]` already has its reply; a second reply to the same id would
    // not belong to any request.
    for (std::size_t i = 1; i < all.size(); ++i) unanswered.push_back(all[i].id);
    while (!got->done) {
        // Answered newest first: the writer still counts only what is confirmed in order.
        for (auto it = unanswered.rbegin(); it != unanswered.rend(); ++it) {
            s.queue(std::move(PacketWriter(msg::status, *it).u32(0)).finish());
        }
        unanswered.clear();
        auto more = s.take();
        for (auto& r : more) unanswered.push_back(r.id);
        all.insert(all.end(), more.begin(), more.end());
        if (more.empty() && !got->done) s.loop.settle();
    }
    ASSERT_TRUE(got->value->ok()) << got->value->error();
    EXPECT_EQ(got->value->value(), content.size());
    // Walks the writes in send order. Each must begin where the one before ended, and the sum must
    // be the whole size, so a gap, an overlap or a block sent twice shows up.
    std::uint64_t expected_offset = 0;
    for (auto [offset, length] : parse_writes(all)) {
        EXPECT_EQ(offset, expected_offset);
        expected_offset += length;
    }
    EXPECT_EQ(expected_offset, content.size());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0u);
    EXPECT_EQ(progress.back(), content.size());
}

// What a transfer holds in memory beyond its buffer is what its requests in flight carry or ask
// for: the byte limit caps their number below the window, in both directions.
TEST(SftpPipelineTest, ByteLimitBoundsTheRequestsInFlight) {
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "download" : "upload");
        FakeSession s;
        s.start();
        const std::string content = random_bytes(40 * 4096, 9);
        StringSink sink;
        StringSource source(content);
        TransferOptions options;
        options.pipeline = {4096, 64};
        options.pipeline.max_bytes = 4 * 4096;
        // With the size known the download does not open from one request, so it can reach the
        // byte limit in its first round.
        options.size_hint = content.size();
        auto got = reading ? s.loop.start(download(*s.client, Handle{"h"}, sink, options))
                           : s.loop.start(upload(*s.client, Handle{"h"}, source, options));
        FileServer files{s, content};
        std::size_t most = 0;
        while (!got->done) {
            auto sent = s.take();
            ASSERT_FALSE(sent.empty());
            // Every request of a round is answered before the next take, so the size of a round is
            // the number in flight. Tested for equality below, it shows that the limit holds and
            // also that it is used in full.
            most = std::max(most, sent.size());
            for (const auto& r : sent) {
                if (reading) {
                    files.answer(parse_read(r));
                } else {
                    s.queue(std::move(PacketWriter(msg::status, r.id).u32(0)).finish());
                }
            }
            s.loop.settle();
        }
        ASSERT_TRUE(got->value->ok()) << got->value->error();
        EXPECT_EQ(got->value->value(), content.size());
        EXPECT_TRUE(reading ? sink.bytes_ == content : true);
        EXPECT_EQ(most, 4u);  // 16 KiB in requests of 4 KiB
    }
}

TEST(SftpPipelineTest, RefusedWriteFailsTheUploadAndTheWriter) {
    FakeSession s;
    s.start();
    // The lambda captures nothing and takes the client as a parameter. The closure is gone after
    // this statement while the coroutine is still suspended, so captures would dangle; parameters
    // live in the coroutine's own frame.
    auto got = s.loop.start([](SftpClient& client) -> core::Task<std::pair<std::string, std::string>> {
        // 1000 bytes at 100 per request are 10 requests with 4 allowed in flight, so the first
        // write is still waiting for replies when the refusal arrives.
        RemoteWriter w(client, Handle{"h"}, PipelineOptions{100, 4});
        std::vector<std::uint8_t> bytes(1000, 1);
        auto wrote = co_await w.write(bytes);
        auto again = co_await w.write(bytes);
        co_return std::pair(wrote ? std::string("ok") : wrote.error(), again ? std::string("ok") : again.error());
    }(*s.client));
    auto sent = s.take();
    ASSERT_EQ(sent.size(), 4u);
    s.send_status(sent[0].id, StatusCode::ok);
    s.send_status(sent[1].id, StatusCode::failure, "Disk quota exceeded");
    // Both writes have ended although other requests have no reply. The second needed nothing from
    // the server: the writer keeps its first error and returns it again.
    ASSERT_TRUE(got->done);
    // The server's message is added in brackets when it says more than the status; in
    // DownloadFailures above, where both read "Permission denied", the text appears once.
    EXPECT_EQ(got->value->first, "Failure (Disk quota exceeded)");
    EXPECT_EQ(got->value->second, "Failure (Disk quota exceeded)");
}

// A link that takes 3 s per round trip: the pipeline narrows until one request is in flight,
// then makes its requests smaller; once replies are quick again it widens.
TEST(SftpPipelineTest, SlowRepliesNarrowThePipeline) {
    using namespace std::chrono_literals;
    struct Round {
        std::size_t requests;
        std::size_t largest;
        bool operator==(const Round&) const = default;
    };
    for (const bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "download" : "upload");
        FakeSession s;
        s.start();
        const std::string content = random_bytes(64 * 16384, 8);
        StringSink sink;
        StringSource source(content);
        TransferOptions options;
        options.pipeline = {16384, 8};  // latency target 2.5 s
        options.size_hint = content.size();
        auto got = reading ? s.loop.start(download(*s.client, Handle{"h"}, sink, options))
                           : s.loop.start(upload(*s.client, Handle{"h"}, source, options));
        FileServer files{s, content};
        std::vector<Round> rounds;
        while (!got->done) {
            auto sent = s.take();
            ASSERT_FALSE(sent.empty());
            Round round{sent.size(), 0};
            // The clock moves between sending and answering, so these requests look 3 s old to the
            // client, above the 2.5 s target. `rounds` holds the finished rounds, so rounds 0 to 5
            // are slow and round 6 is the first quick one.
            if (rounds.size() < 6) s.clock.advance(3s);
            for (const auto& r : sent) {
                if (reading) {
                    const auto read = parse_read(r);
                    round.largest = std::max<std::size_t>(round.largest, read.length);
                    files.answer(read);
                } else {
                    round.largest = std::max(round.largest, parse_writes({r})[0].second);
                    s.queue(std::move(PacketWriter(msg::status, r.id).u32(0)).finish());
                }
            }
            rounds.push_back(round);
            s.loop.settle();
        }
        ASSERT_TRUE(got->value->ok()) << got->value->error();
        EXPECT_TRUE(reading ? sink.bytes_ == content : true);
        // Guards the slice of seven and the index 7 below.
        ASSERT_GE(rounds.size(), 8u);
        const std::vector<Round> slow(rounds.begin(), rounds.begin() + 7);
        // Each slow round halves something: 8, 4, 2, 1 requests, then 16384, 8192, 4096 bytes. The
        // sixth slow round changes nothing more, so one request of 4096 is the floor here.
        EXPECT_EQ(slow, (std::vector<Round>{{8, 16384}, {4, 16384}, {2, 16384}, {1, 16384}, {1, 8192},
                                            {1, 4096}, {1, 4096}}));
        // Quick again: one more request with every reply.
        EXPECT_EQ(rounds[7].requests, 2u);
    }
}

}  // namespace
}  // namespace parlowen::sftp
