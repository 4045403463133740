/*
 * Lets coroutines use an SSH connection that runs on a thread of its own. Requests are posted to
 * that thread together with the sending end of a fresh pipe, and the caller waits at the receiving
 * end; if the connection ends first, the sender is dropped and the wait fails with the reason. A
 * connection is started, then does its handshake and sign-in, and only then opens channels.
 * Channels refer to it weakly, so they do not keep it alive. A count of running threads lets
 * quitting wait for them all.
 */
#include "ssh/connection.hpp"

#include "ssh/connection_core.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace parlowen::ssh {

namespace detail {

namespace {

// Runs fn on the connection's thread and answers its result; none when the connection ended
// before it could run or answer.
template <class T, class F>
core::Task<std::optional<T>> call(std::shared_ptr<ConnectionCore> core, F fn) {
    auto pipe = core::Channel<T>::make();
    auto rx = std::move(pipe.second);
    // The only sender goes with the job: if the job is dropped unrun, the receive ends.
    const bool posted = core->post([fn = std::move(fn), tx = std::move(pipe.first)](ConnectionCore& c) mutable {
        tx.send(fn(c));
    });
    if (!posted) co_return std::nullopt;
    co_return co_await rx.recv();
}

core::Task<Status> submit_op(std::shared_ptr<ChannelState> state, ChannelOp op) {
    // The strong reference is kept to the end of this coroutine, so that end_text() can still be
    // asked after the wait.
    auto core = state->core.lock();
    if (!core) co_return fail("connection closed");
    auto pipe = core::Channel<Status>::make();
    auto rx = std::move(pipe.second);
    op.done = std::move(pipe.first);
    auto held = std::make_shared<ChannelOp>(std::move(op));
    const bool posted = core->post([state, held](ConnectionCore& c) { c.enqueue_op(state, std::move(*held)); });
    // The operation holds the sender. Were this share kept, a job dropped unrun would leave the
    // sender alive in this frame, and the receive below would never end.
    held.reset();
    if (!posted) co_return fail(core->end_text());
    auto result = co_await rx.recv();
    if (!result) co_return fail(core->end_text());
    co_return std::move(*result);
}

ChannelOp make_op(ChannelOp::Kind kind) {
    ChannelOp op;
    op.kind = kind;
    return op;
}

}  // namespace

std::shared_ptr<ConnectionCore> core_of(const Connection& connection) { return connection.core_; }

namespace {

// Every connection whose thread has not ended, so that quitting can end them all.
struct LiveConnections {
    std::mutex mu;
    std::condition_variable ended;
    std::vector<std::weak_ptr<ConnectionCore>> cores;
    std::size_t running = 0;
};

LiveConnections& live() {
    static auto* connections = new LiveConnections;  // outlives every thread, also at exit
    return *connections;
}

}  // namespace

ConnectionPtr start_connection(std::string host, std::uint16_t port) {
    auto core = std::make_shared<ConnectionCore>(std::move(host), port);
    LiveConnections& all = live();
    {
        std::lock_guard lock(all.mu);
        std::erase_if(all.cores, [](const auto& c) { return c.expired(); });
        all.cores.push_back(core);
        // Counted before the thread exists, so that end_connections cannot find zero while a
        // thread is about to start.
        ++all.running;
    }
    core->thread = std::thread([held = core, &all]() mutable {
        held->run();
        // The thread's share of the core goes before the thread is counted out: once running is 0,
        // no thread started here still holds one.
        held.reset();
        std::lock_guard lock(all.mu);
        --all.running;
        all.ended.notify_all();
    });
    return std::make_shared<Connection>(core);
}

core::Task<Result<HandshakeResult>> handshake(std::shared_ptr<ConnectionCore> core, UniqueFd fd, std::string user,
                                              std::optional<std::string> approved_key) {
    auto held = std::make_shared<UniqueFd>(std::move(fd));
    // The job is built in a statement of its own: g++ 12 destroys a lambda (or any aggregate
    // temporary) that is built inside a co_await expression twice.
    auto job = [held, user = std::move(user), approved = std::move(approved_key)](ConnectionCore& c) {
        return c.do_handshake(std::move(*held), user, approved);
    };
    // Two layers of failure: an empty optional means the connection ended before it answered,
    // while an error inside the Result is the handshake's own.
    auto r = co_await call<Result<HandshakeResult>>(core, std::move(job));
    if (!r) co_return fail(core->end_text());
    co_return std::move(*r);
}

core::Task<Status> authenticate_and_start(std::shared_ptr<ConnectionCore> core, std::shared_ptr<const ConnectParams> params) {
    // The job shares the parameters by pointer, so the password and passphrase in them are not
    // copied again.
    auto job = [params](ConnectionCore& c) { return c.do_authenticate(*params); };
    auto r = co_await call<Status>(core, std::move(job));
    if (!r) co_return fail(core->end_text());
    co_return std::move(*r);
}

core::Task<Result<UniqueFd>> open_tunnel(std::shared_ptr<ConnectionCore> core, std::string host, std::uint16_t port) {
    auto pipe = core::Channel<Result<UniqueFd>>::make();
    auto rx = std::move(pipe.second);
    auto open = std::make_shared<ConnectionCore::PendingOpen>();
    open->kind = ConnectionCore::PendingOpen::Kind::tunnel;
    open->host = std::move(host);
    open->port = port;
    open->originator = "127.0.0.1";
    open->tunnel_done = std::move(pipe.first);
    // Unlike the jobs of call(), this one returns no answer: it only begins the opening, and the
    // result comes through tunnel_done. The descriptor then serves as the transport of the next
    // leg's handshake.
    const bool posted = core->post([open](ConnectionCore& c) mutable { c.begin_open(std::move(open)); });
    open.reset();
    if (!posted) co_return fail(core->end_text());
    auto r = co_await rx.recv();
    if (!r) co_return fail(core->end_text());
    co_return std::move(*r);
}

}  // namespace detail

// ---- Channel ----------------------------------------------------------------------------

using detail::ChannelOp;

Channel::Channel(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

Channel::~Channel() {
    if (auto core = state_->core.lock()) {
        // The channel is released on the connection's thread, not here. The job takes its own
        // reference to the state because this object is gone by the time it runs.
        core->post([state = state_](detail::ConnectionCore& c) { c.release_channel(state); });
    }
}

core::Task<Status> Channel::request_pty(std::string term, std::uint32_t cols, std::uint32_t rows) {
    auto op = detail::make_op(ChannelOp::Kind::pty);
    op.text = std::move(term);
    op.cols = cols;
    op.rows = rows;
    co_return co_await detail::submit_op(state_, std::move(op));
}

core::Task<Status> Channel::request_shell() {
    auto op = detail::make_op(ChannelOp::Kind::shell);
    co_return co_await detail::submit_op(state_, std::move(op));
}

core::Task<Status> Channel::request_exec(std::string command) {
    auto op = detail::make_op(ChannelOp::Kind::exec);
    op.text = std::move(command);
    co_return co_await detail::submit_op(state_, std::move(op));
}

core::Task<Status> Channel::request_subsystem(std::string name) {
    auto op = detail::make_op(ChannelOp::Kind::subsystem);
    op.text = std::move(name);
    co_return co_await detail::submit_op(state_, std::move(op));
}

core::Task<Status> Channel::write(std::vector<std::uint8_t> bytes) {
    // Nothing to send is a success without asking the connection, even one that has ended;
    // start_write looks at the connection first and fails there.
    if (bytes.empty()) co_return Status{};
    auto op = detail::make_op(ChannelOp::Kind::write);
    op.bytes = std::move(bytes);
    co_return co_await detail::submit_op(state_, std::move(op));
}

// Posts the write before it returns and leaves the waiting to the caller, who may await the
// receiver later. Failures known at once are put into the pipe too, so there is one place to look
// for the outcome.
core::Channel<Status>::Receiver Channel::start_write(std::vector<std::uint8_t> bytes) {
    auto pipe = core::Channel<Status>::make();
    auto core = state_->core.lock();
    if (!core) {
        pipe.first.send(fail("connection closed"));
        return std::move(pipe.second);
    }
    if (bytes.empty()) {
        pipe.first.send(Status{});
        return std::move(pipe.second);
    }
    auto op = detail::make_op(ChannelOp::Kind::write);
    op.bytes = std::move(bytes);
    op.done = std::move(pipe.first);
    // No reset is needed as in submit_op: this share goes when the function returns.
    auto held = std::make_shared<ChannelOp>(std::move(op));
    // A job the connection no longer takes is dropped with its sender: the receiver then ends.
    core->post([state = state_, held](detail::ConnectionCore& c) { c.enqueue_op(state, std::move(*held)); });
    return std::move(pipe.second);
}

core::Task<Status> Channel::send_eof() {
    auto op = detail::make_op(ChannelOp::Kind::eof);
    co_return co_await detail::submit_op(state_, std::move(op));
}

core::Task<Status> Channel::window_change(std::uint32_t cols, std::uint32_t rows) {
    auto op = detail::make_op(ChannelOp::Kind::window_change);
    op.cols = cols;
    op.rows = rows;
    co_return co_await detail::submit_op(state_, std::move(op));
}

core::Task<Status> Channel::close() {
    auto op = detail::make_op(ChannelOp::Kind::close);
    co_return co_await detail::submit_op(state_, std::move(op));
}

namespace {

// What taking `item` off the channel's queue changes: the room it frees, and the end it records.
void took(detail::ChannelState& state, const ChannelRead& item) {
    if (const auto* data = std::get_if<ChannelData>(&item)) {
        const std::size_t n = data->bytes.size();
        // fetch_sub gives the count from before, so only the read that crosses the limit wakes the
        // thread. From 10 bytes over the limit, a read of 30 leaves 20 under it and wakes; the
        // next read starts below and does not.
        const std::size_t before = state.queued.fetch_sub(n);
        // This read made room again: the I/O thread left the channel unread, wake it.
        if (before >= detail::channel_queue_limit && before - n < detail::channel_queue_limit) {
            if (auto core = state.core.lock()) core->wake();
        }
    } else {
        // Kept so that later reads answer the same end at once instead of waiting on a queue that
        // brings nothing more.
        state.end_seen = std::get<ChannelEnd>(item);
    }
}

}  // namespace

core::Task<ChannelRead> Channel::read() {
    // A reference of its own keeps the state alive if the Channel is destroyed while this read
    // waits.
    auto state = state_;
    if (state->end_seen) co_return *state->end_seen;
    auto item = co_await state->incoming.recv();
    if (!item) {
        // The queue ended without an end item; a default one is recorded, so that the reader still
        // gets a proper end.
        state->end_seen = ChannelEnd{};
        co_return *state->end_seen;
    }
    // Must come before the move below, which would empty the bytes that are counted here.
    took(*state, *item);
    co_return std::move(*item);
}

std::optional<ChannelRead> Channel::try_read() {
    if (state_->end_seen) return *state_->end_seen;
    auto item = state_->incoming.try_recv();
    // None records no end here, unlike in read().
    if (item) took(*state_, *item);
    return item;
}

std::optional<std::string> Channel::connection_end() const {
    auto core = state_->core.lock();
    if (!core) return std::string("disconnected");  // every holder let go of it
    return core->end_reason();
}

// ---- Connection -------------------------------------------------------------------------

namespace {

// Sets done, the sender for a channel, where open_tunnel sets tunnel_done; the caller fills in the
// kind and the target beforehand.
core::Task<Result<std::shared_ptr<Channel>>> open_channel(std::shared_ptr<detail::ConnectionCore> core,
                                                          std::shared_ptr<detail::ConnectionCore::PendingOpen> open) {
    auto pipe = core::Channel<Result<std::shared_ptr<Channel>>>::make();
    auto rx = std::move(pipe.second);
    open->done = std::move(pipe.first);
    const bool posted = core->post([open](detail::ConnectionCore& c) mutable { c.begin_open(std::move(open)); });
    open.reset();
    if (!posted) co_return fail(core->end_text());
    auto r = co_await rx.recv();
    if (!r) co_return fail(core->end_text());
    co_return std::move(*r);
}

}  // namespace

Connection::Connection(std::shared_ptr<detail::ConnectionCore> core) : core_(std::move(core)) {}

// The thread holds the core as well, so letting go of core_ alone would not end it.
Connection::~Connection() { core_->stop_and_join(); }

core::Task<Result<std::shared_ptr<Channel>>> Connection::open_session(ChannelOptions options) {
    auto open = std::make_shared<detail::ConnectionCore::PendingOpen>();
    open->kind = detail::ConnectionCore::PendingOpen::Kind::session;
    open->options = options;
    co_return co_await open_channel(core_, std::move(open));
}

core::Task<Result<std::shared_ptr<Channel>>> Connection::open_direct_tcpip(std::string host, std::uint16_t port,
                                                                           std::string originator,
                                                                           std::uint16_t originator_port) {
    auto open = std::make_shared<detail::ConnectionCore::PendingOpen>();
    open->kind = detail::ConnectionCore::PendingOpen::Kind::direct;
    open->host = std::move(host);
    open->port = port;
    open->originator = std::move(originator);
    open->originator_port = originator_port;
    co_return co_await open_channel(core_, std::move(open));
}

// Open means only that no end is recorded; it does not tell whether the sign-in has happened.
bool Connection::is_open() const { return !core_->end_reason().has_value(); }

std::optional<std::string> Connection::end_reason() const { return core_->end_reason(); }

core::Task<std::string> Connection::wait_closed() {
    // Keeps the core through the wait, also when the Connection is destroyed meanwhile.
    auto core = core_;
    for (;;) {
        // Prepared before the check, so that an end announced between the check and the wait is
        // not missed.
        auto waiter = core->ended.prepare();
        // The reason is set before the end is announced; wait for the announcement so that
        // every channel has seen its end by the time this completes.
        if (auto reason = core->end_reason(); reason && core->torn_down()) co_return *reason;
        co_await waiter.wait();
    }
}

// Only asks for the end and does not wait for it; wait_closed() does.
void Connection::close() { core_->request_stop("disconnected"); }

const std::string& Connection::host() const { return core_->host; }

std::uint16_t Connection::port() const { return core_->port; }

// Asks all listed connections to stop, then waits for their threads up to the limit they share;
// false when some thread still runs by then.
bool end_connections(std::chrono::milliseconds limit) {
    detail::LiveConnections& all = detail::live();
    std::vector<std::shared_ptr<detail::ConnectionCore>> cores;
    {
        // The lock covers only the copying. An ending thread needs it to count itself out, so the
        // stop requests are made without it.
        std::lock_guard lock(all.mu);
        for (const auto& weak : all.cores) {
            if (auto core = weak.lock()) cores.push_back(std::move(core));
        }
    }
    for (const auto& core : cores) core->request_stop("the program is quitting");
    // Let go before the wait, so that this function keeps no core alive during it.
    cores.clear();
    std::unique_lock lock(all.mu);
    return all.ended.wait_for(lock, limit, [&] { return all.running == 0; });
}

}  // namespace parlowen::ssh
