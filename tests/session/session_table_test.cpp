// The session table: registrations, removals and disconnects in every order, the memory of
// sessions that ended before their registration, and the commands on it.
#include "command/application.hpp"
#include "app/fake_host.hpp"
#include "core/task_harness.hpp"
#include "session/commands.hpp"
#include "session/session_manager.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace parlowen::session {
namespace {

using core::testing::Loop;
using json = nlohmann::json;

// The application with an empty table; tasks run on a loop the test drives.
struct TableFixture : ::testing::Test {
    core::Runtime runtime{1, 1};
    testing::FakeHost host;
    app::App app{runtime, host};
    std::shared_ptr<SessionManager> table = std::make_shared<SessionManager>();
    Loop loop;

    TableFixture() { app.services().sessions = table; }

    template <class T>
    T run(core::Task<T> task) {
        auto out = loop.start(std::move(task));
        loop.settle();
        EXPECT_TRUE(out->done);
        if (out->error) std::rethrow_exception(out->error);
        if constexpr (!std::is_void_v<T>) return std::move(*out->value);
    }

    // Registers a new session under `id` and returns its writer's end of the channel.
    CommandReceiver reg(const std::string& id, std::shared_ptr<FlowControl> flow = std::make_shared<FlowControl>()) {
        auto [tx, rx] = CommandChannel::make();
        run(register_session(*table, id, std::move(tx), std::move(flow)));
        return std::move(rx);
    }
    void rm(const std::string& id) { run(remove_session(*table, id)); }

    struct Snapshot {
        std::set<std::string> senders, flows, closed;
        std::vector<std::string> closed_order;
    };
    Snapshot snapshot() {
        return run([](SessionManager& t) -> core::Task<Snapshot> {
            auto maps = co_await t.lock();
            Snapshot s;
            for (auto& [id, _] : maps->senders) s.senders.insert(id);
            for (auto& [id, _] : maps->flows) s.flows.insert(id);
            s.closed.insert(maps->closed.begin(), maps->closed.end());
            s.closed_order.assign(maps->closed_order.begin(), maps->closed_order.end());
            co_return s;
        }(*table));
    }

    // The command's reply as text: its JSON, or "error: " and its error text.
    template <class A>
    std::string call(app::AsyncBody<A> body, std::string command, A args) {
        app::CallContext ctx{app, std::move(command), "main"};
        return run([](app::AsyncBody<A> b, app::CallContext c, A a) -> core::Task<std::string> {
            auto r = co_await b(std::move(c), std::move(a));
            co_return r.ok() ? r.json_text() : "error: " + r.error();
        }(body, std::move(ctx), std::move(args)));
    }
    std::string send(const std::string& id, const std::string& b64) {
        return call(cmd_ssh_send, "ssh_send", {.session_id = id, .b64 = b64});
    }
    std::string resize(const std::string& id, std::uint32_t cols, std::uint32_t rows) {
        return call(cmd_ssh_resize, "ssh_resize", {.session_id = id, .cols = cols, .rows = rows});
    }
    std::string ack(const std::string& id, std::uint64_t bytes) {
        return call(cmd_ssh_ack, "ssh_ack", {.session_id = id, .bytes = bytes});
    }
    std::string disconnect(const std::string& id) {
        return call(cmd_ssh_disconnect, "ssh_disconnect", {.session_id = id});
    }
};

// ---- Table rules -----------------------------------------------------------------------------

struct OrderCase {
    const char* name;
    std::vector<std::string> ops;  // "reg X", "rm X", "disc X"
    std::set<std::string> registered;
    std::set<std::string> closed;
    std::vector<std::string> closed_order;
    // Per registration, in order: whether the writer's channel is still open at the end.
    std::vector<bool> open;
};

TEST_F(TableFixture, RegisterRemoveAndDisconnectInEveryOrder) {
    const std::vector<OrderCase> cases = {
        {"registered", {"reg a"}, {"a"}, {}, {}, {true}},
        {"registered then removed", {"reg a", "rm a"}, {}, {}, {}, {false}},
        {"ended before its registration: the registration keeps nothing",
         {"rm a", "reg a"}, {}, {}, {"a"}, {false}},
        {"removed twice unregistered", {"rm a", "rm a"}, {}, {"a"}, {"a"}, {}},
        {"disconnected, then the end is processed", {"reg a", "disc a", "rm a"}, {}, {"a"}, {"a"}, {false}},
        {"registered again: the first sender is dropped", {"reg a", "reg a"}, {"a"}, {}, {}, {false, true}},
        {"a late registration is consumed once", {"rm a", "reg a", "reg a"}, {"a"}, {}, {"a"}, {false, true}},
        {"ended twice around a dropped registration", {"rm a", "reg a", "rm a"}, {}, {"a"}, {"a", "a"}, {false}},
        {"other ids untouched", {"reg a", "rm b", "reg c", "rm a"}, {"c"}, {"b"}, {"b"}, {false, true}},
    };
    // The commands reach the application's one table, so each case gets ids of its own.
    for (std::size_t n = 0; n < cases.size(); ++n) {
        const auto& c = cases[n];
        const std::string prefix = "case" + std::to_string(n) + "-";
        std::vector<CommandReceiver> writers;
        for (const auto& op : c.ops) {
            std::istringstream in(op);
            std::string verb, id;
            in >> verb >> id;
            id = prefix + id;
            if (verb == "reg") writers.push_back(reg(id));
            if (verb == "rm") rm(id);
            if (verb == "disc") {
                EXPECT_EQ(disconnect(id), "null");
            }
        }
        auto mine = [&](const auto& ids) {
            std::vector<std::string> out;
            for (const auto& id : ids) {
                if (id.starts_with(prefix)) out.push_back(id.substr(prefix.size()));
            }
            return out;
        };
        auto as_list = [](const std::set<std::string>& ids) { return std::vector<std::string>(ids.begin(), ids.end()); };
        const auto s = snapshot();
        EXPECT_EQ(mine(s.senders), as_list(c.registered)) << c.name;
        EXPECT_EQ(mine(s.flows), as_list(c.registered)) << c.name;
        EXPECT_EQ(mine(s.closed), as_list(c.closed)) << c.name;
        EXPECT_EQ(mine(s.closed_order), c.closed_order) << c.name;
        ASSERT_EQ(writers.size(), c.open.size()) << c.name;
        for (std::size_t i = 0; i < writers.size(); ++i) {
            EXPECT_EQ(!writers[i].is_closed(), c.open[i]) << c.name << ", registration " << i;
        }
    }
}

TEST_F(TableFixture, RemembersTheLast256EndedIds) {
    for (int i = 0; i <= 256; ++i) rm("id" + std::to_string(i));
    auto s = snapshot();
    EXPECT_EQ(s.closed.size(), 256u);
    EXPECT_EQ(s.closed_order.size(), 256u);
    EXPECT_FALSE(s.closed.count("id0"));
    EXPECT_EQ(s.closed_order.front(), "id1");

    // The evicted id is registered like a new one; the oldest remembered one is still refused.
    auto evicted = reg("id0");
    auto refused = reg("id1");
    s = snapshot();
    EXPECT_EQ(s.senders, (std::set<std::string>{"id0"}));
    EXPECT_FALSE(evicted.is_closed());
    EXPECT_TRUE(refused.is_closed());
    // id1 left `closed` but its place in the order still counts until it is evicted.
    EXPECT_EQ(s.closed.size(), 255u);
    EXPECT_EQ(s.closed_order.size(), 256u);
    rm("new");
    s = snapshot();
    EXPECT_EQ(s.closed_order.front(), "id2");
    EXPECT_EQ(s.closed.size(), 256u);
    EXPECT_TRUE(s.closed.count("id2"));
}

// ---- Commands --------------------------------------------------------------------------------

TEST_F(TableFixture, CommandsForAnUnknownId) {
    rm("ended");  // ended and remembered: still unknown to the commands
    for (std::string id : {"never", "ended", ""}) {
        EXPECT_EQ(send(id, "aGk="), "error: no such session") << id;
        EXPECT_EQ(resize(id, 80, 24), "error: no such session") << id;
        EXPECT_EQ(ack(id, 10), "null") << id;
        EXPECT_EQ(disconnect(id), "null") << id;
        // The input is checked before the table: a bad one wins even here.
        EXPECT_EQ(send(id, "aGk"), "error: bad base64: Invalid padding") << id;
    }
    const auto s = snapshot();
    EXPECT_EQ(s.closed, (std::set<std::string>{"ended"}));
    EXPECT_TRUE(s.senders.empty());
}

TEST_F(TableFixture, SendAndResizeQueueInOrder) {
    auto writer = reg("s");
    EXPECT_EQ(send("s", "aGkK"), "null");
    EXPECT_EQ(send("s", ""), "null");  // empty input is still queued
    EXPECT_EQ(send("s", "aGkK\n"), "error: bad base64: Invalid symbol 10, offset 4.");
    EXPECT_EQ(resize("s", 0, 4294967295u), "null");

    auto first = writer.try_recv();
    ASSERT_TRUE(first && std::holds_alternative<Data>(*first));
    EXPECT_EQ(std::get<Data>(*first).bytes, (std::vector<std::uint8_t>{'h', 'i', '\n'}));
    auto second = writer.try_recv();
    ASSERT_TRUE(second && std::holds_alternative<Data>(*second));
    EXPECT_TRUE(std::get<Data>(*second).bytes.empty());
    auto third = writer.try_recv();
    ASSERT_TRUE(third && std::holds_alternative<Resize>(*third));
    EXPECT_EQ(std::get<Resize>(*third).cols, 0u);
    EXPECT_EQ(std::get<Resize>(*third).rows, 4294967295u);
    EXPECT_FALSE(writer.try_recv());  // the bad input queued nothing
}

TEST_F(TableFixture, AckLowersPendingNeverBelowZeroAndWakesTheProducer) {
    auto flow = std::make_shared<FlowControl>();
    auto writer = reg("s", flow);
    flow->pending = 100;
    EXPECT_EQ(ack("s", 30), "null");
    EXPECT_EQ(flow->pending, 70);
    EXPECT_EQ(ack("s", 1000), "null");
    EXPECT_EQ(flow->pending, 0);

    auto woken = std::make_shared<bool>(false);
    auto waiter = flow->notify.prepare();
    loop.start([](core::Notify::Waiter w, std::shared_ptr<bool> done) -> core::Task<void> {
        co_await w.wait();
        *done = true;
    }(std::move(waiter), woken));
    loop.settle();
    EXPECT_FALSE(*woken);
    EXPECT_EQ(ack("s", 0), "null");
    loop.settle();
    EXPECT_TRUE(*woken);
}

TEST_F(TableFixture, DisconnectQueuesCloseLastAndForgetsTheId) {
    auto flow = std::make_shared<FlowControl>();
    auto writer = reg("s", flow);
    EXPECT_EQ(send("s", "YQ=="), "null");
    EXPECT_EQ(disconnect("s"), "null");
    EXPECT_EQ(disconnect("s"), "null");  // the second finds nothing

    // The writer still gets what was queued, Close last, then the end of the channel.
    auto data = writer.try_recv();
    ASSERT_TRUE(data && std::holds_alternative<Data>(*data));
    auto close = writer.try_recv();
    ASSERT_TRUE(close && std::holds_alternative<Close>(*close));
    EXPECT_FALSE(writer.try_recv());
    EXPECT_TRUE(writer.is_closed());

    flow->pending = 50;
    EXPECT_EQ(send("s", "YQ=="), "error: no such session");
    EXPECT_EQ(resize("s", 80, 24), "error: no such session");
    EXPECT_EQ(ack("s", 50), "null");
    EXPECT_EQ(flow->pending, 50);  // no longer the table's
    EXPECT_TRUE(snapshot().closed.empty());
}

TEST_F(TableFixture, AWriterThatFailedMakesInputFailWithSessionClosed) {
    auto flow = std::make_shared<FlowControl>();
    auto failed = reg("failed", flow);
    auto gone = std::make_optional(reg("gone"));
    failed.close();  // what a writer does when its terminal stops taking input
    gone.reset();    // or a writer that ended and dropped its end

    for (std::string id : {"failed", "gone"}) {
        EXPECT_EQ(send(id, "aGk="), "error: session closed") << id;
        EXPECT_EQ(resize(id, 80, 24), "error: session closed") << id;
    }
    // The entry stays until the session's end removes it; acknowledgements still count.
    flow->pending = 10;
    EXPECT_EQ(ack("failed", 4), "null");
    EXPECT_EQ(flow->pending, 6);
    EXPECT_EQ(snapshot().senders, (std::set<std::string>{"failed", "gone"}));
    EXPECT_EQ(disconnect("failed"), "null");
    rm("failed");
    EXPECT_EQ(snapshot().closed, (std::set<std::string>{"failed"}));
}

TEST_F(TableFixture, InputAfterTheEndWasProcessedFirstIsRefused) {
    rm("s");
    auto writer = reg("s");
    EXPECT_TRUE(writer.is_closed());
    EXPECT_EQ(send("s", "aGk="), "error: no such session");
}

}  // namespace
}  // namespace parlowen::session
