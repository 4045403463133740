// The engine beneath SftpClient: the table of requests in flight under their ids, and three
// tasks per session. The writer hands queued packets to the stream (small ones coalesced), and
// from that moment each request's time limit runs. The reader takes packets off the stream and
// wakes the task waiting for each by its id, in whatever order the server answers. The reaper
// fails requests whose limit has passed. A reply that comes after its request timed out or was
// given up is dropped; a file handle in it is closed at once.
#pragma once

#include "core/clock.hpp"
#include "core/sync.hpp"
#include "core/waiters.hpp"
#include "sftp/client/stream.hpp"
#include "sftp/client/types.hpp"
#include "sftp/client/wire.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace parlowen::sftp::detail {

class Session;

// One request, from its sending until its outcome has been taken or dropped. Guarded by the
// session's mutex.
struct Pending : core::detail::WaitNode {
    enum class State : std::uint8_t {
        in_flight,  // waiting for the reply
        answered,   // `reply` holds it
        failed,     // `error` holds why not (timed out, session ended)
        abandoned,  // nobody waits any more; the reply will be dropped when it comes
    };
    std::uint32_t id = 0;
    bool wants_handle = false;  // OPEN and OPENDIR: a late reply may hold a handle to close
    State state = State::in_flight;
    bool consumed = false;  // the outcome was taken or dropped
    std::optional<Reply> reply;
    std::optional<SftpError> error;
    // The caller's own limit (Ticket::wait_until), while it is queued in the session's list.
    bool has_give_up = false;
    std::multimap<core::Clock::time_point, std::shared_ptr<Pending>>::iterator give_up_pos;
};

// The claim on one sent request. wait() gives its reply once. Dropping the ticket without
// waiting, or cancelling the wait, gives the request up.
class Ticket {
public:
    Ticket() = default;
    Ticket(std::shared_ptr<Session> session, std::shared_ptr<Pending> pending);
    Ticket(Ticket&& other) noexcept = default;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { release(); }

    // The reply packet, whatever its type, or the request's error (timed out, session ended).
    core::Task<SftpResult<Reply>> wait();
    // The same, but given up once `deadline` passes on the session's clock first: the error is
    // then of kind deadline. The session's reaper keeps the time, so no timer is set per request.
    core::Task<SftpResult<Reply>> wait_until(core::Clock::time_point deadline);
    bool valid() const { return pending_ != nullptr; }
    // The outcome is there: wait() would not suspend.
    bool ready() const;

private:
    void release() noexcept;
    std::shared_ptr<Session> session_;
    std::shared_ptr<Pending> pending_;
};

class Session final : public core::detail::WaitState, public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<SftpStream> stream, const ClientOptions& options);
    ~Session() override;

    // Starts the reader, writer and reaper on `executor`.
    void start(core::asio::any_io_executor executor);

    // Sends SSH_FXP_INIT for version 3; the ticket gives the VERSION reply.
    Ticket send_init();
    // Registers the request under a fresh id, writes the id into the packet and queues it.
    // Never waits. On an ended session the ticket holds the session's error.
    Ticket send(Bytes packet, bool wants_handle = false);
    // Queues a request whose reply nobody wants (closing a handle that nobody will use).
    void send_detached(Bytes packet);

    // Ends the session: the stream is closed, every request still waiting fails with `error`,
    // and so does every later one. Only the first call counts.
    void shutdown(SftpError error);
    bool closed() const { return closed_flag_.load(); }
    core::Clock& clock() const { return clock_; }

    // Ticket's side.
    bool settled(const Pending& p);
    SftpResult<Reply> take(Pending& p);
    void abandon(Pending& p);
    void give_up_at(const std::shared_ptr<Pending>& p, core::Clock::time_point at);

    bool enlist(const std::shared_ptr<core::detail::WaitNode>& node) override;
    void give_back(core::detail::WaitNode& node, core::detail::Wakeups& wake) override;

private:
    struct Outgoing {
        Bytes packet;
        std::shared_ptr<Pending> pending;  // null for a detached request
    };
    struct Deadline {
        core::Clock::time_point at;
        std::uint32_t id;
        const Pending* pending;  // identifies the entry in case the id was used again
    };

    static core::Task<void> read_loop(std::shared_ptr<Session> self);
    static core::Task<void> write_loop(std::shared_ptr<Session> self, core::Channel<Outgoing>::Receiver rx);
    static core::Task<void> reap_loop(std::shared_ptr<Session> self);

    core::Task<void> read_packets();
    core::Task<bool> write_out(std::span<const std::uint8_t> bytes);
    // A whole packet arrived (without its length); false once the session has ended.
    bool dispatch(Bytes body);
    void deliver(std::uint32_t id, Reply reply);
    void mark_sent(const std::vector<Outgoing>& group);
    void expire(core::Clock::time_point now);
    // Makes sure the reaper wakes by `at` (under the mutex); true when it must be woken for it.
    bool reap_by_locked(core::Clock::time_point at);

    // Under the mutex.
    std::uint32_t next_id_locked();
    void wake_locked(Pending& p, core::detail::Wakeups& wake);
    void drop_outcome_locked(Pending& p);
    void close_handle_locked(const Reply& reply);
    void drop_give_up_locked(Pending& p);
    std::optional<core::Clock::time_point> next_deadline_locked();

    const std::shared_ptr<SftpStream> stream_;
    core::Clock& clock_;
    const core::Clock::duration limit_;
    const std::size_t max_incoming_;
    core::Channel<Outgoing>::Sender tx_;
    std::optional<core::Channel<Outgoing>::Receiver> rx_;  // until start() hands it to the writer
    core::NotifyOne reaper_wake_;
    bool version_seen_ = false;  // the reader's own

    // Under the mutex.
    std::unordered_map<std::uint32_t, std::shared_ptr<Pending>> pending_;
    std::deque<Deadline> deadlines_;  // in sending order, so also in deadline order
    std::multimap<core::Clock::time_point, std::shared_ptr<Pending>> give_ups_;  // callers' own limits
    core::detail::WaitList waiting_;  // tasks parked in Ticket::wait
    std::uint32_t last_id_ = 0;
    // When the reaper wakes at the latest; none while it waits without a time.
    std::optional<core::Clock::time_point> reaper_until_;
    bool closed_ = false;
    SftpError close_error_;
    std::atomic<bool> closed_flag_{false};
};

// "no reply within 10 s"
SftpError timeout_error(core::Clock::duration limit);

}  // namespace parlowen::sftp::detail
