/*
 * Carries many requests at once over one stream and matches replies to them by id. Sending puts a
 * Pending into a table and its packet into a channel; the writer loop starts the time limits and
 * writes the packets, the reader loop cuts the stream into packets and settles the Pending with
 * the reply's id, and the reaper loop fails requests whose time is up. A Ticket waits for the
 * outcome and takes it once. One mutex guards the table, the deadlines and the outcomes; functions
 * ending in _locked expect it to be held. shutdown fails what is in flight and ends the loops.
 */
#include "sftp/client/session.hpp"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace parlowen::sftp::detail {

namespace asio = core::asio;
using State = Pending::State;

namespace {

// What one read of the stream may take at most; larger packets are read into their own buffer.
constexpr std::size_t read_buffer_size = 64 * 1024;
// An incomplete packet at least this long is read straight into its own buffer, not copied.
constexpr std::size_t direct_read_size = 16 * 1024;
// Queued packets are written together up to this much; larger ones go out from their own buffer.
constexpr std::size_t coalesce_limit = 64 * 1024;
constexpr std::size_t direct_write_size = 16 * 1024;

SftpError closed_error(std::string text) { return SftpError{ErrorKind::closed, 0, std::move(text)}; }
SftpError deadline_error() { return SftpError{ErrorKind::deadline, 0, "timed out"}; }

// Completion handler of the three loops: a normal end passes a null pointer, and only an exception
// that a loop did not catch itself is reported.
void report_failure(std::exception_ptr e) {
    if (e) core::report_escaped_exception(e);
}

}  // namespace

// Whole seconds are shown as such, the rest in milliseconds: 10000 ms gives "10 s", 2500 ms gives
// "2500 ms".
SftpError timeout_error(core::Clock::duration limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    const std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return SftpError{ErrorKind::timed_out, 0, "no reply within " + amount};
}

// ---- Ticket ------------------------------------------------------------------------------------

Ticket::Ticket(std::shared_ptr<Session> session, std::shared_ptr<Pending> pending)
    : session_(std::move(session)), pending_(std::move(pending)) {}

// The request held so far is given up first, as if its ticket had been destroyed. The self-check
// keeps an assignment to itself from giving up its own request.
Ticket& Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        session_ = std::move(other.session_);
        pending_ = std::move(other.pending_);
    }
    return *this;
}

// Does nothing on a ticket that was moved from or waited on, since both pointers are null then.
// That makes it harmless to call twice.
void Ticket::release() noexcept {
    if (pending_) session_->abandon(*pending_);
    pending_.reset();
    session_.reset();
}

// True for a failure as well as for a reply: it says that wait() has an outcome to take, not that
// the request succeeded.
bool Ticket::ready() const { return pending_ && session_->settled(*pending_); }

core::Task<SftpResult<Reply>> Ticket::wait() {
    // Both pointers leave the ticket here, so destroying it during the wait does not give the
    // request up, and a second wait finds nothing and gets an error.
    auto session = std::move(session_);
    auto pending = std::move(pending_);
    if (!pending) co_return closed_error("request already taken");
    std::shared_ptr<core::detail::WaitState> state = session;
    std::shared_ptr<core::detail::WaitNode> node = pending;
    try {
        co_await core::detail::wait_turn(std::move(state), std::move(node));
    } catch (...) {
        // A cancelled wait leaves nobody to take the reply. Giving the request up here makes sure
        // that a handle it brings, now or later, is closed.
        session->abandon(*pending);
        throw;
    }
    co_return session->take(*pending);
}

core::Task<SftpResult<Reply>> Ticket::wait_until(core::Clock::time_point deadline) {
    // The deadline is set before the wait begins. If it has passed already, the request is failed
    // at once and the wait finds its outcome there.
    if (pending_) session_->give_up_at(pending_, deadline);
    co_return co_await wait();
}

// ---- Session: requests -------------------------------------------------------------------------

Session::Session(std::shared_ptr<SftpStream> stream, const ClientOptions& options)
    : stream_(std::move(stream)),
      clock_(options.clock ? *options.clock : core::system_clock()),
      limit_(options.request_limit),
      max_incoming_(std::max<std::size_t>(1024 * 1024, options.max_request_size + 1024)),
      close_error_(closed_error("sftp session closed")) {
    // The receiving end is parked in rx_ until start() hands it to the writer loop.
    auto [tx, rx] = core::Channel<Outgoing>::make();
    tx_ = std::move(tx);
    rx_.emplace(std::move(rx));
}

Session::~Session() = default;

// Call once, on a session owned by a shared_ptr: the receiver is moved out of rx_ and is gone
// afterwards. Each loop holds its own reference, so the session lives at least until all three
// have ended.
void Session::start(asio::any_io_executor executor) {
    auto self = shared_from_this();
    asio::co_spawn(executor, read_loop(self), report_failure);
    asio::co_spawn(executor, write_loop(self, std::move(*rx_)), report_failure);
    rx_.reset();
    asio::co_spawn(executor, reap_loop(self), report_failure);
}

std::uint32_t Session::next_id_locked() {
    // Id 0 belongs to INIT, whose VERSION reply carries no id.
    do {
        // The counter wraps: after 4294967295 comes 0, which is skipped, then 1. Ids still in the
        // table are skipped too, or a late reply to an old request would settle a new one.
        ++last_id_;
    } while (last_id_ == 0 || pending_.contains(last_id_));
    return last_id_;
}

Ticket Session::send_init() {
    auto p = std::make_shared<Pending>();
    // The 3 is the protocol version asked for. INIT has this number where other packets have their
    // id, so no id is written into the packet.
    Bytes packet = std::move(PacketWriter(msg::init).u32(3)).finish();
    {
        std::lock_guard lk(mutex);
        if (closed_) {
            p->state = State::failed;
            p->error = close_error_;
            return Ticket(shared_from_this(), p);
        }
        pending_.emplace(0, p);
    }
    tx_.send(Outgoing{std::move(packet), p}, core::detail::Wakeups::Resume::follow);
    return Ticket(shared_from_this(), p);
}

// The packet must be complete but for its id, which is filled in here. On a closed session the
// ticket comes back already failed, so callers learn of it from wait() and need no check of their
// own.
Ticket Session::send(Bytes packet, bool wants_handle) {
    auto p = std::make_shared<Pending>();
    p->wants_handle = wants_handle;
    {
        std::lock_guard lk(mutex);
        if (closed_) {
            p->state = State::failed;
            p->error = close_error_;
            return Ticket(shared_from_this(), p);
        }
        // The entry is in the table before the packet is queued; otherwise a quick reply could
        // arrive under an id nobody knows and be dropped.
        p->id = next_id_locked();
        put_u32(packet.data() + id_offset, p->id);
        pending_.emplace(p->id, p);
    }
    // A shutdown in between fails the request through the table; the packet is then dropped.
    // The sender is about to wait for its reply (or to send more first): the writer follows it on
    // its worker rather than waking another.
    tx_.send(Outgoing{std::move(packet), p}, core::detail::Wakeups::Resume::follow);
    return Ticket(shared_from_this(), p);
}

// For a request whose outcome nobody wants: it gets an id but no table entry, so it has no time
// limit and its reply is dropped in deliver().
void Session::send_detached(Bytes packet) {
    std::lock_guard lk(mutex);
    if (closed_) return;
    put_u32(packet.data() + id_offset, next_id_locked());
    tx_.send(Outgoing{std::move(packet), nullptr});
}

void Session::close_handle_locked(const Reply& reply) {
    // A refused open answers with a STATUS, which leaves nothing to close at the server.
    if (reply.type() != msg::handle) return;
    auto payload = reply.payload();
    std::span<const std::uint8_t> handle;
    if (!payload.string(handle) || closed_) return;
    Bytes packet = std::move(PacketWriter(msg::close).string(handle)).finish();
    // Its reply comes under an id nobody holds and is dropped like any unknown one.
    put_u32(packet.data() + id_offset, next_id_locked());
    tx_.send(Outgoing{std::move(packet), nullptr});
}

void Session::wake_locked(Pending& p, core::detail::Wakeups& wake) {
    if (p.list) p.list->remove(p);
    p.woken = true;
    wake.add(p);
}

// Disposes of an outcome that nobody will take. The consumed flag lets this happen once:
// give_back() and abandon() may both come here for one cancelled wait, and the handle must not be
// closed twice.
void Session::drop_outcome_locked(Pending& p) {
    if (p.consumed) return;
    p.consumed = true;
    if (p.state == State::answered) {
        if (p.wants_handle) close_handle_locked(*p.reply);
        p.reply.reset();
    }
}

// Decides whether a waiter has to sleep: true puts it on the waiting list, false means that the
// outcome can be taken straight away.
bool Session::enlist(const std::shared_ptr<core::detail::WaitNode>& node) {
    auto& p = static_cast<Pending&>(*node);
    if (p.state == State::in_flight) {
        waiting_.push_back(node);
        return true;
    }
    p.woken = true;  // the outcome is there already: what a cancelled resume must hand back
    return false;
}

void Session::give_back(core::detail::WaitNode& node, core::detail::Wakeups&) {
    drop_outcome_locked(static_cast<Pending&>(node));
}

// An abandoned request is not settled, though it is no longer in flight: it has no outcome to hand
// out.
bool Session::settled(const Pending& p) {
    std::lock_guard lk(mutex);
    return p.state != State::in_flight && p.state != State::abandoned;
}

SftpResult<Reply> Session::take(Pending& p) {
    std::lock_guard lk(mutex);
    // From here on the outcome, and a handle in it, belongs to the caller: a later abandon() sees
    // the flag and closes nothing.
    p.consumed = true;
    if (p.state == State::answered && p.reply) {
        Reply reply = std::move(*p.reply);
        p.reply.reset();
        return reply;
    }
    if (p.error) return *p.error;
    return closed_error("request given up");
}

void Session::abandon(Pending& p) {
    std::lock_guard lk(mutex);
    drop_give_up_locked(p);
    if (p.state == State::in_flight) {
        // Stays in the table until its reply or its deadline, so that the reply is known as
        // late and a handle in it gets closed.
        p.state = State::abandoned;
        return;
    }
    drop_outcome_locked(p);
}

// has_give_up says whether give_up_pos may be used. It must be cleared wherever the map entry
// goes, or a later call would erase through a dead iterator.
void Session::drop_give_up_locked(Pending& p) {
    if (!p.has_give_up) return;
    p.has_give_up = false;
    give_ups_.erase(p.give_up_pos);  // may drop a reference to p; the caller holds its own
}

// Tells whether the reaper must be woken for a new deadline. If it sleeps until second 10, a
// deadline at 12 returns false and one at 5 returns true. The new time is recorded at once, so
// that further deadlines after it cause no more wake-ups.
bool Session::reap_by_locked(core::Clock::time_point at) {
    if (reaper_until_ && *reaper_until_ <= at) return false;
    reaper_until_ = at;
    return true;
}

void Session::give_up_at(const std::shared_ptr<Pending>& p, core::Clock::time_point at) {
    bool wake_reaper = false;
    {
        std::lock_guard lk(mutex);
        // The first give-up time stays; a later call for the same request changes nothing.
        if (p->state != State::in_flight || p->has_give_up) return;
        if (at <= clock_.now()) {
            // It stays in the table like one given up, for its late reply.
            p->state = State::failed;
            p->error = deadline_error();
            return;
        }
        p->give_up_pos = give_ups_.emplace(at, p);
        p->has_give_up = true;
        wake_reaper = reap_by_locked(at);
    }
    if (wake_reaper) reaper_wake_.notify_one();
}

void Session::shutdown(SftpError error) {
    {
        // Declared before the lock and so destroyed after it: what the wake-ups do at their end
        // happens with the mutex released.
        core::detail::Wakeups wake;
        std::lock_guard lk(mutex);
        // Several loops may find the connection broken. The first error is kept, and it is what
        // later sends get as well.
        if (closed_) return;
        closed_ = true;
        closed_flag_.store(true);
        close_error_ = std::move(error);
        // A reply delivered earlier has left the table, so its ticket can still take it after the
        // shutdown.
        for (auto& [id, p] : pending_) {
            if (p->state != State::in_flight) continue;
            p->state = State::failed;
            p->error = close_error_;
            wake_locked(*p, wake);
        }
        pending_.clear();
        deadlines_.clear();
        // The flags go before the map is cleared, because tickets outlive this call and would
        // otherwise erase through iterators into the emptied map.
        for (auto& [at, p] : give_ups_) p->has_give_up = false;
        give_ups_.clear();
    }
    // Each loop gets its reason to end: the writer its closed channel, the reader its closed
    // stream, the reaper a wake-up on which it sees closed_.
    tx_.close();
    stream_->close();
    reaper_wake_.notify_one();
}

// ---- Session: the reader -----------------------------------------------------------------------

core::Task<void> Session::read_loop(std::shared_ptr<Session> self) {
    try {
        co_await self->read_packets();
    } catch (const std::exception& e) {
        self->shutdown(closed_error(std::string("connection lost: ") + e.what()));
    }
}

// The bytes from begin to end in buf are received but not yet handled. A packet is a 4-byte
// length, which does not count itself, and that many bytes. With 30 bytes buffered and a length of
// 13, 17 are used up and 13 stay for the next round.
core::Task<void> Session::read_packets() {
    Bytes buf(read_buffer_size);
    std::size_t begin = 0;
    std::size_t end = 0;
    // Ends the session on a failed read or at the end of the stream, and says whether the reader
    // may go on.
    auto fill = [this](Result<std::size_t>& got) {
        if (!got) {
            shutdown(closed_error("connection lost: " + got.error()));
            return false;
        }
        if (*got == 0) {
            shutdown(closed_error("connection closed"));
            return false;
        }
        return true;
    };
    for (;;) {
        while (end - begin >= 4) {
            const std::size_t len = get_u32(buf.data() + begin);
            // A length of 0 would leave dispatch() no type byte to read; the upper limit keeps a
            // wrong length from causing a huge allocation.
            if (len == 0 || len > max_incoming_) {
                shutdown(protocol_error("a packet of " + std::to_string(len) + " bytes"));
                co_return;
            }
            const std::size_t have = end - begin - 4;
            if (have >= len) {
                const auto at = buf.begin() + static_cast<std::ptrdiff_t>(begin + 4);
                Bytes body(at, at + static_cast<std::ptrdiff_t>(len));
                begin += 4 + len;
                if (!dispatch(std::move(body))) co_return;
                continue;
            }
            if (len < direct_read_size) break;
            // The rest of a large packet (file data, mostly) goes straight into its own buffer.
            Bytes body(len);
            std::memcpy(body.data(), buf.data() + begin + 4, have);
            // The packet is incomplete, so all buffered bytes belonged to it. The reads below ask
            // for no more than its rest, so the next packet starts in the empty buf.
            begin = end = 0;
            for (std::size_t filled = have; filled < len;) {
                auto got = co_await stream_->read_some(std::span<std::uint8_t>(body.data() + filled, len - filled));
                if (!fill(got)) co_return;
                filled += *got;
            }
            if (!dispatch(std::move(body))) co_return;
        }
        if (begin == end) {
            begin = end = 0;
        } else if (begin > 0) {
            std::memmove(buf.data(), buf.data() + begin, end - begin);
            end -= begin;
            begin = 0;
        }
        // There is room here: what is left over is less than a length and 16 KiB, in a buffer of
        // 64 KiB. A read into no room could return 0 and pass for the end of the connection.
        auto got = co_await stream_->read_some(std::span<std::uint8_t>(buf.data() + end, buf.size() - end));
        if (!fill(got)) co_return;
        end += *got;
    }
}

// Takes one packet without its length, never empty. The first one must be VERSION and settles the
// request of send_init() under id 0. False tells the reader to stop.
bool Session::dispatch(Bytes body) {
    const std::uint8_t type = body[0];
    if (!version_seen_) {
        if (type != msg::version) {
            shutdown(protocol_error("expected the version reply, got message " + std::to_string(type)));
            return false;
        }
        version_seen_ = true;
        deliver(0, Reply{std::move(body), clock_.now()});
        return !closed();
    }
    if (body.size() < 5) {
        shutdown(protocol_error("a reply without a request id"));
        return false;
    }
    // Read before the body is moved into the reply.
    const std::uint32_t id = get_u32(body.data() + 1);
    deliver(id, Reply{std::move(body), clock_.now()});
    return !closed();
}

void Session::deliver(std::uint32_t id, Reply reply) {
    // The reader goes on to its next packet and, once none is left, waits: the task it woke then
    // runs on this worker, without a hand-over to another thread.
    core::detail::Wakeups wake(core::detail::Wakeups::Resume::follow);
    std::lock_guard lk(mutex);
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // an id nobody waits for: dropped
    // The entry goes with its first reply, so a second one under the same id is dropped. The local
    // pointer keeps the Pending alive while its other references are removed.
    auto p = std::move(it->second);
    pending_.erase(it);
    drop_give_up_locked(*p);
    if (p->state == State::in_flight) {
        p->state = State::answered;
        p->reply.emplace(std::move(reply));
        wake_locked(*p, wake);
        return;
    }
    // Late: its request timed out or was given up.
    if (p->wants_handle) close_handle_locked(reply);
}

// ---- Session: the writer -----------------------------------------------------------------------

core::Task<void> Session::write_loop(std::shared_ptr<Session> self, core::Channel<Outgoing>::Receiver rx) {
    std::vector<Outgoing> group;
    Bytes batch;
    try {
        for (;;) {
            auto first = co_await rx.recv();
            if (!first) co_return;
            group.clear();
            group.push_back(std::move(*first));
            std::size_t total = group.back().packet.size();
            // The total is checked before a packet is added, so a group can pass the limit by its
            // last one: 60 KiB queued still takes 32 KiB more.
            while (total < coalesce_limit) {
                auto more = rx.try_recv();
                if (!more) break;
                total += more->packet.size();
                group.push_back(std::move(*more));
            }
            // The time limit starts when the packet leaves the queue, before the write: waiting in
            // the channel does not count, a slow write does.
            self->mark_sent(group);
            batch.clear();
            for (auto& out : group) {
                if (out.packet.size() < direct_write_size) {
                    batch.insert(batch.end(), out.packet.begin(), out.packet.end());
                    continue;
                }
                // Small packets collected so far go out before a large one, which keeps the
                // queue's order: 100 B, 200 B, 32 KiB and 50 B become writes of 300 B, 32 KiB and
                // 50 B.
                if (!batch.empty()) {
                    if (!co_await self->write_out(batch)) co_return;
                    batch.clear();
                }
                if (!co_await self->write_out(out.packet)) co_return;
            }
            if (!batch.empty() && !co_await self->write_out(batch)) co_return;
        }
    } catch (const std::exception& e) {
        self->shutdown(closed_error(std::string("connection lost: ") + e.what()));
    }
}

core::Task<bool> Session::write_out(std::span<const std::uint8_t> bytes) {
    auto written = co_await stream_->write(bytes);
    if (written) co_return true;
    shutdown(closed_error("connection lost: " + written.error()));
    co_return false;
}

void Session::mark_sent(const std::vector<Outgoing>& group) {
    // Every request gets the same limit, counted from when it is taken for writing, so deadlines_
    // is in time order by appending alone and its front is the earliest.
    const auto at = clock_.now() + limit_;
    bool wake_reaper = false;
    {
        std::lock_guard lk(mutex);
        if (closed_) return;
        bool any = false;
        for (const auto& out : group) {
            const Pending* p = out.pending.get();
            // Also one given up already: its entry goes at this deadline unless a reply comes.
            if (!p || p->state == State::answered) continue;
            deadlines_.push_back(Deadline{at, p->id, p});
            any = true;
        }
        if (any) wake_reaper = reap_by_locked(at);
    }
    if (wake_reaper) reaper_wake_.notify_one();
}

// ---- Session: the reaper -----------------------------------------------------------------------

std::optional<core::Clock::time_point> Session::next_deadline_locked() {
    std::optional<core::Clock::time_point> next;
    while (!deadlines_.empty()) {
        const auto& d = deadlines_.front();
        auto it = pending_.find(d.id);
        // The id alone is not enough, since it may have been given to a newer request after the
        // counter wrapped. The stored pointer is only compared, not followed, as its Pending may
        // be gone.
        if (it != pending_.end() && it->second.get() == d.pending) {
            next = d.at;
            break;
        }
        deadlines_.pop_front();  // answered meanwhile
    }
    // The two kinds of deadline are kept apart; the reaper sleeps until the earlier one.
    if (!give_ups_.empty() && (!next || give_ups_.begin()->first < *next)) next = give_ups_.begin()->first;
    return next;
}

void Session::expire(core::Clock::time_point now) {
    core::detail::Wakeups wake;
    std::lock_guard lk(mutex);
    while (!deadlines_.empty() && deadlines_.front().at <= now) {
        const Deadline d = deadlines_.front();
        deadlines_.pop_front();
        auto it = pending_.find(d.id);
        if (it == pending_.end() || it->second.get() != d.pending) continue;
        Pending& p = *it->second;
        drop_give_up_locked(p);
        // A request given up or failed before has no waiter left to tell; its deadline only clears
        // it out of the table.
        if (p.state == State::in_flight) {
            p.state = State::failed;
            p.error = timeout_error(limit_);
            wake_locked(p, wake);
        }
        // A request that may still bring a handle stays known until its reply, to close it.
        if (!p.wants_handle) pending_.erase(it);
    }
    while (!give_ups_.empty() && give_ups_.begin()->first <= now) {
        auto p = std::move(give_ups_.begin()->second);
        give_ups_.erase(give_ups_.begin());
        p->has_give_up = false;
        if (p->state != State::in_flight) continue;
        // Its entry stays for the reply, which is then dropped (and a handle in it closed).
        p->state = State::failed;
        p->error = deadline_error();
        wake_locked(*p, wake);
    }
}

core::Task<void> Session::reap_loop(std::shared_ptr<Session> self) {
    try {
        for (;;) {
            std::optional<core::Clock::time_point> next;
            {
                std::lock_guard lk(self->mutex);
                if (self->closed_) co_return;
                next = self->next_deadline_locked();
                // Recorded under the same lock as the search, so a deadline added afterwards is
                // compared with what the reaper really sleeps for. When nothing is pending this is
                // empty, and the next deadline wakes it.
                self->reaper_until_ = next;
            }
            if (!next) {
                co_await self->reaper_wake_.wait();
                continue;
            }
            auto woke = co_await core::select(self->clock_.sleep_until(*next), self->reaper_wake_.wait());
            // Index 0 means that the time came. After a wake-up nothing has expired for certain,
            // so the loop only looks for the earliest deadline again.
            if (woke.index() == 0) self->expire(self->clock_.now());
        }
    } catch (const boost::system::system_error&) {
        // The clock went away (a test's manual clock at its end): nothing is left to time.
    }
}

}  // namespace parlowen::sftp::detail
