// The client against a server played by the test: reply order, time limits on a manual clock,
// late replies and handles, the limits extension, and servers that break the protocol.
#include "sftp/client/client.hpp"
#include "sftp/client/pipeline.hpp"
#include "sftp/client/support.hpp"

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

// Only the size is set, so each reply a test sends carries a number that shows which request it
// reached.
FileAttrs sized(std::uint64_t n) {
    FileAttrs a;
    a.size = n;
    return a;
}

// Both requests are waiting when the second is answered first. A client that paired replies with
// requests by arrival order would hand size 2 to "/one".
TEST(SftpFakeServerTest, RepliesFindTheirRequestsInAnyOrder) {
    FakeSession s;
    s.start();
    auto first = s.loop.start(s.client->stat("/one"));
    auto second = s.loop.start(s.client->stat("/two"));
    auto sent = s.take();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].first_string(), "/one");
    // Replies are matched by id alone, so two requests in flight must never share one.
    ASSERT_NE(sent[0].id, sent[1].id);

    s.send_attrs(sent[1].id, sized(2));
    EXPECT_FALSE(first->done);
    ASSERT_TRUE(second->done);
    EXPECT_EQ(second->value->value().size, 2u);
    s.send_attrs(sent[0].id, sized(1));
    ASSERT_TRUE(first->done);
    EXPECT_EQ(first->value->value().size, 1u);
}

// On the manual clock "/early" is sent at 0 s and "/late" at 4 s, so their limits fall at 10 s and
// 14 s. One timer shared by the session would fail both together.
TEST(SftpFakeServerTest, SilentServerFailsEachRequestTenSecondsAfterItWasSent) {
    FakeSession s;
    s.start();
    auto early = s.loop.start(s.client->stat("/early"));
    // Takes the request out of what the server has received, so that the take() near the end
    // returns "/again" alone.
    s.take();
    s.clock.advance(4s);
    s.loop.settle();
    auto late = s.loop.start(s.client->realpath("/late"));
    s.take();

    // 4 s + 6 s - 1 ms is 9.999 s after the sending, when the request must still wait. The next
    // millisecond makes it exactly 10 s, and the limit counts as reached.
    s.clock.advance(6s - 1ms);
    s.loop.settle();
    EXPECT_FALSE(early->done);
    s.clock.advance(1ms);
    s.loop.settle();
    ASSERT_TRUE(early->done);
    EXPECT_EQ(early->value->failure().kind, ErrorKind::timed_out);
    EXPECT_EQ(early->value->error(), "no reply within 10 s");
    EXPECT_FALSE(late->done);  // its ten seconds began four seconds later

    s.clock.advance(4s);
    s.loop.settle();
    ASSERT_TRUE(late->done);
    EXPECT_EQ(late->value->error(), "no reply within 10 s");

    // The session itself goes on.
    auto again = s.loop.start(s.client->stat("/again"));
    // A timed-out request costs only itself: the stream stays open, and a new request is sent and
    // answered as usual.
    auto sent = s.take();
    ASSERT_EQ(sent.size(), 1u);
    s.send_attrs(sent[0].id, sized(7));
    ASSERT_TRUE(again->done);
    EXPECT_EQ(again->value->value().size, 7u);
}

// The slow request's id is kept past its time limit and answered while another request waits. The
// sizes 111 and 222 differ, so a late reply handed to the wrong request would show.
TEST(SftpFakeServerTest, LateReplyIsDropped) {
    FakeSession s;
    s.start();
    auto timed_out = s.loop.start(s.client->stat("/slow"));
    auto slow = s.take();
    s.clock.advance(10s);
    s.loop.settle();
    ASSERT_TRUE(timed_out->done);

    auto fresh = s.loop.start(s.client->stat("/fresh"));
    auto sent = s.take();
    ASSERT_EQ(sent.size(), 1u);
    s.send_attrs(slow[0].id, sized(111));  // late: nobody takes it
    EXPECT_FALSE(fresh->done);
    s.send_attrs(sent[0].id, sized(222));
    ASSERT_TRUE(fresh->done);
    EXPECT_EQ(fresh->value->value().size, 222u);
}

// A handle the server opened for a request nobody waits for any more must not stay open there.
TEST(SftpFakeServerTest, LateHandleIsClosedAtOnce) {
    struct Case {
        const char* name;
        bool cancel_caller;  // given up by the caller's own limit, not by the request limit
    };
    // Both ways of giving up must end alike. The client still has to recognise the id of a request
    // without a waiter, or it could not tell that the late reply carries a handle to close.
    for (const Case c : {Case{"request timed out", false}, Case{"caller gave up", true}}) {
        SCOPED_TRACE(c.name);
        FakeSession s;
        s.start();
        // Stays null when the request limit ends the wait. In that case the coroutine checks the
        // error text itself.
        std::shared_ptr<core::testing::Outcome<std::monostate>> caller;
        if (c.cancel_caller) {
            // The client and the clock are passed as parameters, not captured: the lambda object
            // is gone after this statement, while a coroutine's parameters live in its own frame
            // until it ends.
            caller = s.loop.start([](SftpClient& client, core::Clock& clock) -> core::Task<void> {
                // The caller's 1 s runs out long before the request's 10 s, so with_timeout
                // returns an empty optional and the open() is abandoned halfway.
                auto opened = co_await core::with_timeout(clock, 1s, client.open("/f", open_flags::read));
                EXPECT_FALSE(opened.has_value());
            }(*s.client, s.clock));
        } else {
            s.loop.start([](SftpClient& client) -> core::Task<void> {
                auto opened = co_await client.open("/f", open_flags::read);
                EXPECT_EQ(opened.error(), "no reply within 10 s");
            }(*s.client));
        }
        auto open = s.take();
        ASSERT_EQ(open.size(), 1u);
        ASSERT_EQ(open[0].type, msg::open);
        // Moves just far enough for the limit under test. At 1 s the request's own limit has not
        // passed, so only the caller can have given up.
        s.clock.advance(c.cancel_caller ? 1s : 10s);
        s.loop.settle();

        // The server answers after the wait has ended. The client itself must respond with a close
        // for "H1", since no caller ever learned of that handle.
        s.send_handle(open[0].id, "H1");
        auto closes = s.take();
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].type, msg::close);
        EXPECT_EQ(closes[0].first_string(), "H1");
        s.send_status(closes[0].id, StatusCode::ok);  // its answer is dropped quietly
        if (caller) {
            EXPECT_TRUE(caller->done);
        }
    }
}

// Requests sent ahead go out before anyone waits, together and in the order they were made, so
// the server carries them out in that order; each reply still finds its own request.
TEST(SftpFakeServerTest, SentRequestsGoOutTogetherInOrder) {
    FakeSession s;
    // The extension must be offered here: without it the rename would be refused locally, and only
    // two requests would go out.
    s.start({{"posix-rename@openssh.com", "1"}});
    // The results are awaited in the reverse of the sending order. This shows that the send_ calls
    // alone put the requests out, and that awaiting one result does not depend on the others.
    auto got = s.loop.start([](SftpClient& client) -> core::Task<std::string> {
        auto asked = client.send_stat("/t");
        auto creating = client.send_open("/t.part", open_flags::write | open_flags::create);
        auto renaming = client.send_posix_rename("/t.part", "/t");
        auto renamed = co_await renaming.result();
        auto created = co_await creating.result();
        auto attrs = co_await asked.result();
        co_return std::string(renamed ? "renamed" : renamed.error()) + " " + (created ? created->bytes : created.error()) +
            " " + (attrs ? std::to_string(attrs->size.value_or(0)) : attrs.error());
    }(*s.client));
    auto sent = s.take();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].type, msg::stat);
    EXPECT_EQ(sent[1].type, msg::open);
    EXPECT_EQ(sent[1].first_string(), "/t.part");
    EXPECT_EQ(sent[2].type, msg::extended);
    // The replies come in request order while the coroutine asks for the rename first, so the
    // attributes and the handle must be kept until their own result() is awaited.
    s.queue(std::move(PacketWriter(msg::attrs, sent[0].id).attrs(sized(5))).finish());
    s.queue(std::move(PacketWriter(msg::handle, sent[1].id).string("H")).finish());
    s.send_status(sent[2].id, StatusCode::ok);
    ASSERT_TRUE(got->done);
    // One word from each reply, in the order awaited: the rename's status, the handle's bytes, the
    // size.
    EXPECT_EQ(*got->value, "renamed H 5");
}

// A request sent ahead may be given up at a limit of its own, counted from its sending on the
// session's clock, without a timer of its own; the request's own reply limit still applies, and
// whichever comes first decides. A handle that comes after the request was given up is closed.
TEST(SftpFakeServerTest, SentRequestGivenUpAtItsOwnLimit) {
    // fails_after is the smaller of the two limits. With 60 s and 20 s the request fails at 20 s
    // by its own limit; with 10 s and 20 s the reply limit ends it at 10 s.
    struct Case {
        const char* name;
        core::Clock::duration request_limit;
        core::Clock::duration own_limit;
        core::Clock::duration fails_after;
        std::string error;
    };
    const Case cases[] = {
        {"own limit first", 60s, 20s, 20s, "timed out"},
        {"reply limit first", 10s, 20s, 10s, "no reply within 10 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSession s;
        ClientOptions options;
        options.request_limit = c.request_limit;
        s.start({}, std::nullopt, options);
        // The clock does not move between this sending and the wait below, so both limits count
        // from the same moment.
        auto opening = s.client->send_open("/f", open_flags::read);
        auto got = s.loop.start(opening.result_within(c.own_limit));
        auto sent = s.take();
        ASSERT_EQ(sent.size(), 1u);
        s.clock.advance(c.fails_after - 1ms);
        s.loop.settle();
        EXPECT_FALSE(got->done);
        s.clock.advance(1ms);
        s.loop.settle();
        ASSERT_TRUE(got->done);
        EXPECT_EQ(got->value->error(), c.error);
        // The kind tells a caller which limit ended the wait: deadline for its own, timed_out for
        // a server that did not reply in time.
        EXPECT_EQ(got->value->failure().kind, c.own_limit < c.request_limit ? ErrorKind::deadline : ErrorKind::timed_out);

        s.send_handle(sent[0].id, "late");
        auto closes = s.take();
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].type, msg::close);
        EXPECT_EQ(closes[0].first_string(), "late");
    }

    // A request dropped without its result is given up the same way: its handle is closed too.
    {
        FakeSession s;
        s.start();
        // Held in an optional so that reset() can destroy the request at a chosen moment, after it
        // was sent and before its reply.
        std::optional<SentRequest<Handle>> opening(s.client->send_open("/f", open_flags::read));
        auto sent = s.take();
        ASSERT_EQ(sent.size(), 1u);
        opening.reset();
        s.send_handle(sent[0].id, "dropped");
        auto closes = s.take();
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].type, msg::close);
        EXPECT_EQ(closes[0].first_string(), "dropped");
    }

    // A reply that comes before the limit is the result, and the limit leaves nothing behind.
    FakeSession s;
    s.start();
    auto asked = s.client->send_stat("/quick");
    auto got = s.loop.start(asked.result_within(20s));
    auto sent = s.take();
    s.send_attrs(sent[0].id, sized(3));
    ASSERT_TRUE(got->done);
    EXPECT_EQ(got->value->value().size, 3u);
    // 30 s is past the 20 s limit given above. If the limit were still active after the reply,
    // giving up the finished request could send something more, and take() would not be empty.
    s.clock.advance(30s);
    s.loop.settle();
    EXPECT_TRUE(s.take().empty());
}

// First the sizes the client settles on from the server's limits, then proof that the writer
// really uses them.
TEST(SftpFakeServerTest, RequestSizeComesFromLimitsWhenOffered) {
    struct Case {
        const char* name;
        std::optional<ServerLimits> limits;
        std::size_t read_size;
        std::size_t write_size;
    };
    // A length of zero means no value given. With only a packet length, 1024 bytes are set aside
    // for the rest of the packet: 20000 - 1024 = 18976. Large offers are cut to the client's own
    // ceiling: 4 MiB becomes 256 * 1024 - 1024 = 261120.
    const Case cases[] = {
        {"not offered", std::nullopt, 32768, 32768},
        {"read and write lengths", ServerLimits{262144, 1000, 3000, 64}, 1000, 3000},
        {"only a packet length", ServerLimits{20000, 0, 0, 0}, 20000 - 1024, 20000 - 1024},
        {"more than our ceiling", ServerLimits{0, 4u << 20, 4u << 20, 0}, 256 * 1024 - 1024, 256 * 1024 - 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSession s;
        s.start({}, c.limits);
        EXPECT_EQ(s.client->read_size(), c.read_size);
        EXPECT_EQ(s.client->write_size(), c.write_size);
    }

    // And the pipelined writer cuts a file into requests of that size.
    FakeSession s;
    // The read and write lengths differ, so a writer that took the read size by mistake would send
    // pieces of 1000 bytes.
    s.start({}, ServerLimits{262144, 1000, 3000, 64});
    auto writing = s.loop.start([](SftpClient& client) -> core::Task<SftpResult<void>> {
        RemoteWriter w(client, Handle{"h"});
        std::vector<std::uint8_t> ten_k(10000, 7);
        auto wrote = co_await w.write(ten_k);
        // A failed write is returned as it is. Otherwise flush() waits for the requests still
        // unanswered.
        if (!wrote) co_return wrote;
        co_return co_await w.flush();
    }(*s.client));
    std::vector<std::uint32_t> lengths;
    // take() is called once, before any status is sent, so all the pieces must already be out: the
    // writer does not wait for one answer before sending the next piece.
    for (auto& r : s.take()) {
        auto f = r.fields();
        std::string handle;
        std::uint64_t offset = 0;
        std::span<const std::uint8_t> data;
        // The fields are read in the order they have in the packet, since each read moves on to
        // the next one.
        ASSERT_TRUE(f.string(handle) && f.u64(offset) && f.string(data));
        lengths.push_back(static_cast<std::uint32_t>(data.size()));
        // Each piece needs its own answer, or flush() would not return and the write would never
        // be done.
        s.send_status(r.id, StatusCode::ok);
    }
    // 3 * 3000 + 1000 = 10000: only the last piece is short.
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{3000, 3000, 3000, 1000}));
    ASSERT_TRUE(writing->done);
    EXPECT_TRUE(writing->value->ok());
}

TEST(SftpFakeServerTest, StatusTextsNameTheCodeAndAddWhatTheServerSaid) {
    // The code gives the text, and the server's message follows in brackets only if it adds
    // something: "permission denied" differs from the code's text in case alone and is left out,
    // as is an empty message. An unnamed code is shown by its number.
    const struct {
        std::uint32_t code;
        const char* message;
        const char* text;
    } cases[] = {
        {2, "No such file", "No such file"},
        {3, "permission denied", "Permission denied"},
        {4, "Directory not empty", "Failure (Directory not empty)"},
        {4, "", "Failure"},
        {8, "Operation unsupported", "Operation unsupported"},
        {99, "odd", "Error 99 (odd)"},
        // The server's words reach the page as text: no byte of theirs acts on a terminal.
        {4, "bad \xff byte", "Failure (bad \\377 byte)"},
        {4, "gone\x1b]52;c;eA==\x07\x1b[2J\r\n", "Failure (gone\\033]52;c;eA==\\007\\033[2J\\015\\012)"},
    };
    // Escaped bytes appear as a backslash and three octal digits: 0xff gives \377, ESC gives \033
    // and CR LF gives \015\012. The numeric code is kept unchanged, even an unknown one such as
    // 99.
    for (const auto& c : cases) {
        EXPECT_EQ(status_error(c.code, c.message).text, c.text);
        EXPECT_EQ(status_error(c.code, c.message).code, c.code);
    }
}

// These cases call SftpClient::start directly, so that the test decides how the server answers the
// handshake, or whether it does.
TEST(SftpFakeServerTest, HandshakeFailures) {
    {
        SCOPED_TRACE("old version");
        FakeSession s;
        auto started = s.loop.start(SftpClient::start(s.shared_stream(),
                                                      ClientOptions{&s.clock}));
        s.take();
        s.send_version(2, {});
        ASSERT_TRUE(started->done);
        EXPECT_EQ(started->value->error(), "the server speaks SFTP version 2; version 3 is needed");
    }
    {
        SCOPED_TRACE("silent");
        FakeSession s;
        auto started = s.loop.start(SftpClient::start(s.shared_stream(),
                                                      ClientOptions{&s.clock}));
        s.take();
        // The handshake has the same 10 s limit as a request, so a silent server cannot hold up
        // the start for ever.
        s.clock.advance(10s);
        s.loop.settle();
        ASSERT_TRUE(started->done);
        EXPECT_EQ(started->value->error(), "no reply within 10 s");
        EXPECT_TRUE(s.stream().closed());  // a client that failed to start leaves nothing open
    }
    {
        SCOPED_TRACE("stream ends");
        FakeSession s;
        auto started = s.loop.start(SftpClient::start(s.shared_stream(),
                                                      ClientOptions{&s.clock}));
        // The stream ends before any version arrives. The start must fail at once, without the
        // clock moving.
        s.stream().end();
        s.loop.settle();
        ASSERT_TRUE(started->done);
        EXPECT_EQ(started->value->error(), "connection closed");
    }
}

// Once a packet's length cannot be believed, the start of the next packet is unknown too. No later
// reply can be read, so every waiting request fails, not just one.
TEST(SftpFakeServerTest, BrokenPacketEndsTheSessionForEveryone) {
    FakeSession s;
    s.start();
    auto a = s.loop.start(s.client->stat("/a"));
    auto b = s.loop.start(s.client->stat("/b"));
    s.take();
    // Only the four length bytes are sent, with no body: the client must refuse on the length
    // alone and not wait for the rest.
    Bytes huge(4, 0xFF);  // a length of 4 GiB
    s.send(std::move(huge));
    ASSERT_TRUE(a->done && b->done);
    EXPECT_EQ(a->value->failure().kind, ErrorKind::protocol);
    EXPECT_EQ(a->value->error(), "bad reply from the server: a packet of 4294967295 bytes");
    EXPECT_EQ(b->value->error(), a->value->error());
    // A request made after the end fails with the text that ended the session, so the first cause
    // is not lost.
    auto later = s.loop.start(s.client->stat("/c"));
    s.loop.settle();
    ASSERT_TRUE(later->done);
    EXPECT_EQ(later->value->error(), a->value->error());
    EXPECT_TRUE(s.stream().closed());
}

// Here the packet itself is well formed and its id is known, so the stream can still be read, and
// the error stays with the one request.
TEST(SftpFakeServerTest, WrongReplyTypeFailsOnlyThatRequest) {
    FakeSession s;
    s.start();
    auto st = s.loop.start(s.client->stat("/a"));
    auto sent = s.take();
    // A handle is message type 102 in SFTP, the number named in the error text; a stat expects
    // attributes.
    s.send_handle(sent[0].id, "oops");
    ASSERT_TRUE(st->done);
    EXPECT_EQ(st->value->error(), "bad reply from the server: expected attributes, got message 102");
    EXPECT_FALSE(s.client->is_closed());
}

// The client compares each request with the extensions from the handshake and answers a missing
// one itself. Its status is op_unsupported, the one a server would use, so callers need only one
// check for both.
TEST(SftpFakeServerTest, ExtensionsNotOfferedAreRefusedWithoutAsking) {
    FakeSession s;
    s.start({{"statvfs@openssh.com", "2"}});
    EXPECT_TRUE(s.client->has_extension(extension::statvfs));
    auto renamed = s.loop.start(s.client->posix_rename("/a", "/b"));
    auto synced = s.loop.start(s.client->fsync(Handle{"h"}));
    // The form sent ahead follows the same rule: nothing goes out, and the refusal waits in its
    // result.
    auto sent_ahead = s.loop.start(s.client->send_posix_rename("/a", "/b").result());
    // Empty after all three calls, and no reply is ever sent, so the results below can only come
    // from the client.
    EXPECT_TRUE(s.take().empty());
    ASSERT_TRUE(renamed->done && synced->done && sent_ahead->done);
    EXPECT_TRUE(is_status(*sent_ahead->value, StatusCode::op_unsupported));
    EXPECT_TRUE(is_status(*renamed->value, StatusCode::op_unsupported));
    EXPECT_EQ(renamed->value->error(),
              "Operation unsupported (the server does not offer posix-rename@openssh.com)");
}

}  // namespace
}  // namespace parlowen::sftp
