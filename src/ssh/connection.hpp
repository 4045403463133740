// One authenticated SSH connection and its channels, as the rest of the program uses them.
//
// Threading. Every connection has one I/O thread of its own, and that thread is the only one that
// ever touches the connection's libssh session or its channels. Tasks on the runtime never call
// libssh: each operation below posts a request to the I/O thread's queue and co_awaits the
// answer, which resumes the task on its own executor. The I/O thread runs libssh non-blocking and
// reads channel data into one queue per channel; it reads a channel only while that channel's
// queue holds less than its limit, so a consumer that stops reading (a session waiting for
// acknowledgements) lets that channel's SSH window close and holds up nothing else on the
// connection: other channels, jump tunnels and keep-alives go on.
//
// Lifetime. A Connection is shared (std::shared_ptr); the connection ends when the last holder
// releases it (the I/O thread then sends a disconnect and exits) or when it fails on its own
// (lost transport, keep-alives unanswered). Channels do not keep their connection open: once it
// has ended, reads give End{closed} and every other operation fails with the end reason.
// Whoever holds a connection that runs through jump hosts also holds the jump connections
// (SshConnection::jumps), or the tunnel under it closes.
//
// Cancellation. Every awaitable honours the awaiting task's cancellation (select, with_timeout):
// a cancelled read takes nothing from the queue; a cancelled write or request still runs to its
// end on the I/O thread, only its answer is dropped; a cancelled open closes the channel it may
// still get.
#pragma once

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/sync.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace parlowen::ssh {

class Connection;

namespace detail {
struct ConnectionCore;
struct ChannelState;
std::shared_ptr<ConnectionCore> core_of(const Connection& connection);
}  // namespace detail

// A chunk of bytes the server sent on a channel. `extended` marks extended data (standard error);
// a terminal shows both alike.
struct ChannelData {
    std::vector<std::uint8_t> bytes;
    bool extended = false;
};

// The end of a channel's incoming stream. `eof`: the server sent end of file. Otherwise the
// channel was closed without it, or the connection ended (reason in Connection::end_reason()).
struct ChannelEnd {
    bool eof = false;
};

using ChannelRead = std::variant<ChannelData, ChannelEnd>;

// How much of the server's output a channel lets in ahead of its reader.
struct ChannelOptions {
    // The SSH receive window, in bytes (below 2 GiB): what the server may send beyond what has
    // been taken off the channel. Zero keeps libssh's own, which moves between 640,000 and
    // 1,280,000 bytes: plenty for a terminal, but it holds a bulk transfer over a link of 100 ms
    // round trip to about 10 MB/s. A window of our own is reopened to its full size as the data
    // is taken; a reader that stops taking still closes it, and the channel then holds at most
    // this much in libssh (beside its queue), or one and a half times libssh's own 1,280,000 when
    // that is more.
    std::size_t receive_window = 0;
    // While the server streams, what arrives within this long after the last chunk was passed
    // on waits (in the socket or in libssh, inside the window) and goes with the next chunk, at
    // most this much later, and so does an end that follows it; output that comes after a pause
    // at least this long is passed on at once. Zero passes on every packet as it comes. In a
    // flood the connection's thread and a terminal's reader then wake once per interval instead
    // of once per packet (sshd sends what it reads from the pseudo-terminal, a few KiB a packet);
    // meanwhile the connection's other channels wait as long. A request-and-reply protocol keeps
    // zero.
    std::chrono::microseconds delivery_spacing{0};
};

// One channel of a connection. Reading and writing may run in different tasks at the same time
// (a session's reader and writer, a forward's two directions); requests, writes, window changes,
// end of file and close are carried out in the order they were called. Destroying the Channel
// closes it (without waiting). Error texts are libssh's, or the connection's end reason.
class Channel {
public:
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Pseudo-terminal request (no terminal modes, pixel size 0) and its reply.
    core::Task<Status> request_pty(std::string term, std::uint32_t cols, std::uint32_t rows);
    core::Task<Status> request_shell();
    core::Task<Status> request_exec(std::string command);
    core::Task<Status> request_subsystem(std::string name);

    // Completes once libssh has taken every byte, which happens only as the remote window
    // allows; an empty write completes at once.
    core::Task<Status> write(std::vector<std::uint8_t> bytes);
    // The same write, handed to the connection at once, behind every write handed over before,
    // and not waited for: the receiver gives what write() would have returned (nothing when the
    // connection ended first). A writer can keep a write going while it prepares the next one,
    // without a hand-over between threads for each.
    core::Channel<Status>::Receiver start_write(std::vector<std::uint8_t> bytes);
    core::Task<Status> send_eof();
    // Window change (no reply asked), pixel size 0.
    core::Task<Status> window_change(std::uint32_t cols, std::uint32_t rows);
    // Sends the channel close; reads then end. Closing twice is harmless.
    core::Task<Status> close();

    // The next chunk in arrival order, or the end; after the end, the end again. One reader at
    // a time.
    core::Task<ChannelRead> read();
    // What read() would give at once, without waiting: a chunk or the end that has arrived
    // already; none when nothing is there yet. A reader that has fallen behind takes what piled
    // up this way, without a suspension for each chunk.
    std::optional<ChannelRead> try_read();

    // Why the connection that carries the channel ended (Connection::end_reason); none while it
    // is open.
    std::optional<std::string> connection_end() const;

    explicit Channel(std::shared_ptr<detail::ChannelState> state);  // made by Connection

private:
    std::shared_ptr<detail::ChannelState> state_;
};

class Connection {
public:
    ~Connection();  // ends the connection (see Lifetime above)
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A session channel, once the server confirmed it.
    core::Task<Result<std::shared_ptr<Channel>>> open_session(ChannelOptions options = {});
    // A direct-tcpip channel to host:port, with the given originator address and port.
    core::Task<Result<std::shared_ptr<Channel>>> open_direct_tcpip(std::string host, std::uint16_t port,
                                                                    std::string originator = "127.0.0.1",
                                                                    std::uint16_t originator_port = 0);

    // False once the connection has ended.
    bool is_open() const;
    // Why it ended ("disconnected" after close(), a transport error, "keep-alive: no answer from
    // the server", ...); none while open.
    std::optional<std::string> end_reason() const;
    // Completes with the end reason once the connection has ended (at once when it has).
    core::Task<std::string> wait_closed();
    // Ends the connection now, for every holder.
    void close();

    // The host and port this connection was made to (of the target, for a jump chain's leg).
    const std::string& host() const;
    std::uint16_t port() const;

    explicit Connection(std::shared_ptr<detail::ConnectionCore> core);  // made by connect

private:
    friend std::shared_ptr<detail::ConnectionCore> detail::core_of(const Connection& connection);
    std::shared_ptr<detail::ConnectionCore> core_;
};

using ConnectionPtr = std::shared_ptr<Connection>;

// Quitting: tells every connection still running to end and waits up to `limit` for their
// threads. True when all have ended, each having let go of its connection and of every job and
// answer it still held. A thread blocked in a call that no closed socket ends (a signing agent
// waiting for its user) may outlast the limit and then still hand an answer to the runtime.
bool end_connections(std::chrono::milliseconds limit);

}  // namespace parlowen::ssh
