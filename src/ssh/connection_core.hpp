// Inside a Connection: the I/O thread that owns the libssh session, its job queue, the channel
// states it shares with Channel handles, and the set-up steps the connect code drives (handshake
// with the host-key check, authentication, jump tunnels). Only ssh/ includes this.
#pragma once

#include "core/files.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/sync.hpp"
#include "ssh/connect_params.hpp"
#include "ssh/connection.hpp"
#include "ssh/keepalive.hpp"

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::ssh::detail {

using core::UniqueFd;

// A channel reads while less than this waits in its queue; beyond it the channel is left
// unread and its window closes.
inline constexpr std::size_t channel_queue_limit = 256 * 1024;
// Largest chunk of a channel's output passed on at once (the size of a connection's read buffer).
inline constexpr std::size_t channel_read_chunk = 64 * 1024;
// The I/O thread's own bound on an authentication; the connect's limit (60 s) ends it sooner.
inline constexpr std::chrono::seconds auth_limit{90};

struct ChannelOp {
    enum class Kind { pty, shell, exec, subsystem, write, eof, window_change, close };
    Kind kind = Kind::write;
    std::string text;  // terminal type, command or subsystem
    std::uint32_t cols = 0;
    std::uint32_t rows = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t written = 0;
    core::Channel<Status>::Sender done;
};

struct ChannelState {
    std::weak_ptr<ConnectionCore> core;
    const ChannelOptions options;
    std::atomic<std::size_t> queued{0};  // bytes delivered and not yet read

    explicit ChannelState(ChannelOptions options_) : options(options_) {}

    // The reading task's side.
    core::Channel<ChannelRead>::Receiver incoming;
    std::optional<ChannelEnd> end_seen;

    // The I/O thread's side.
    core::Channel<ChannelRead>::Sender deliver;
    ssh_channel channel = nullptr;
    std::deque<ChannelOp> ops;
    bool ended = false;  // the end was delivered
    // With a receive window of our own: bytes taken off libssh since the window was last
    // reopened to its full size (so the server may send the window less this).
    std::size_t taken_since_grant = 0;
    // When output was last passed on (for ChannelOptions::delivery_spacing); none yet.
    std::optional<std::chrono::steady_clock::time_point> delivered_at;
};

struct HandshakeResult {
    std::optional<std::string> changed_key;  // the offered key was refused as changed
    std::optional<std::string> first_key;    // learned and stored
    std::optional<std::string> check_error;  // known_hosts could not be read: nothing decided
};

struct ConnectionCore : std::enable_shared_from_this<ConnectionCore> {
    using Job = std::function<void(ConnectionCore&)>;

    ConnectionCore(std::string host_, std::uint16_t port_);
    ~ConnectionCore();
    ConnectionCore(const ConnectionCore&) = delete;
    ConnectionCore& operator=(const ConnectionCore&) = delete;

    const std::string host;
    const std::uint16_t port;

    // ---- any thread ----
    // Queues a job for the I/O thread; false (job dropped) once the thread takes no more.
    bool post(Job job);
    void wake();
    // Ends the connection with `reason` (unless it already ended). The thread's waits watch for
    // this; while it may still be inside libssh (handshake, authentication) the socket is also
    // shut down, so that libssh sees the end at once.
    void request_stop(const std::string& reason);
    // request_stop, then waits for the thread (or lets it finish alone when called on it).
    void stop_and_join();
    std::optional<std::string> end_reason() const;
    // The end reason, or "connection closed" while it is still being torn down.
    std::string end_text() const;
    // The thread has let go of everything; `ended` is notified right after.
    bool torn_down() const { return torn_down_; }
    core::Notify ended;
    // Bytes taken off the transport so far, as of the thread's last pass.
    std::uint64_t received_bytes() const { return received_bytes_.load(); }

    // ---- set-up, on the I/O thread (through jobs) ----
    // `approved_key`: the only key a host without a pin may pin (check_server_key).
    Result<HandshakeResult> do_handshake(UniqueFd fd, const std::string& user,
                                         const std::optional<std::string>& approved_key);
    Status do_authenticate(const ConnectParams& params);

    // ---- the running connection, on the I/O thread ----
    // A channel being opened: a session, a direct-tcpip channel for a caller, or one that
    // carries a jump tunnel.
    struct PendingOpen {
        enum class Kind { session, direct, tunnel };
        Kind kind = Kind::session;
        std::string host;
        std::uint16_t port = 0;
        std::string originator;
        std::uint16_t originator_port = 0;
        ChannelOptions options;
        ssh_channel channel = nullptr;
        core::Channel<Result<std::shared_ptr<Channel>>>::Sender done;
        core::Channel<Result<UniqueFd>>::Sender tunnel_done;

        void fail_with(const std::string& text);
    };
    struct Bridge;
    void begin_open(std::shared_ptr<PendingOpen> open);
    void enqueue_op(const std::shared_ptr<ChannelState>& ch, ChannelOp op);
    void release_channel(const std::shared_ptr<ChannelState>& ch);

    // The thread's body, until the connection ends.
    void run();
    std::thread thread;

private:
    bool run_jobs();
    void wait_for_wake(int timeout_ms = -1);
    bool wait_for_socket();
    void start_running();
    bool service();
    void progress_opens();
    void progress_ops(ChannelState& ch);
    void pump_reads(ChannelState& ch);
    void pump_channel(ChannelState& ch, std::chrono::steady_clock::time_point now);
    bool hold_for_spacing(ChannelState& ch, std::chrono::steady_clock::time_point now);
    void note_spacing(const ChannelState& ch, std::chrono::steady_clock::time_point now);
    void sleep_out_spacing(std::chrono::steady_clock::time_point until);
    template <class Take>
    void take_held(ssh_channel channel, int is_stderr, Take&& take);
    void deliver_data(ChannelState& ch, const std::uint8_t* bytes, std::size_t n, bool extended);
    void reopen_window(ChannelState& ch);
    bool pump_bridge(Bridge& b);
    void update_bridge_events(Bridge& b);
    void set_end(const std::string& reason);
    void teardown();
    std::string session_error() const;

    // shared
    UniqueFd wake_fd_;
    mutable std::mutex mu_;
    std::deque<Job> jobs_;
    bool accepting_ = true;
    std::optional<std::string> end_reason_;
    std::optional<std::string> stop_reason_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> may_block_{true};
    std::atomic<bool> torn_down_{false};
    std::atomic<bool> wake_pending_{false};  // set by wake(), cleared at the top of each pass
    std::atomic<std::uint64_t> received_bytes_{0};
    std::mutex fd_mu_;
    UniqueFd own_fd_;  // the transport socket (libssh uses it but never closes it)

    // I/O thread only
    ssh_session session_ = nullptr;
    int libssh_fd_ = -1;            // libssh's duplicate of own_fd_
    bool libssh_holds_fd_ = false;  // handed over by ssh_connect; libssh may have closed it since
    ssh_event event_ = nullptr;
    bool running_ = false;
    ssh_counter_struct socket_counter_{};
    ssh_counter_struct packet_counter_{};
    std::uint64_t seen_in_bytes_ = 0;
    std::optional<KeepAlive> keepalive_;
    // The earliest end of a spaced channel's spacing, as of the last pass.
    std::optional<std::chrono::steady_clock::time_point> spacing_due_;
    std::vector<std::shared_ptr<ChannelState>> channels_;
    std::vector<std::shared_ptr<PendingOpen>> opens_;
    std::vector<std::unique_ptr<Bridge>> bridges_;
    std::vector<std::uint8_t> read_buf_;
    // Where a read that reopens a large receive window lands (see reopen_window); its pages are
    // touched only as far as such reads ever reach.
    std::unique_ptr<std::uint8_t[]> grant_buf_;
    std::size_t grant_buf_size_ = 0;
};

// A new connection whose thread waits for its set-up jobs.
ConnectionPtr start_connection(std::string host, std::uint16_t port);

// The set-up steps, from a task. Each fails with "connection closed" (or the end reason) when
// the connection went away meanwhile.
core::Task<Result<HandshakeResult>> handshake(std::shared_ptr<ConnectionCore> core, UniqueFd fd, std::string user,
                                              std::optional<std::string> approved_key);
// On success the connection starts serving channels and keep-alives.
core::Task<Status> authenticate_and_start(std::shared_ptr<ConnectionCore> core, std::shared_ptr<const ConnectParams> params);
// A direct-tcpip channel to host:port pumped to one end of a socketpair; answers the other end.
core::Task<Result<UniqueFd>> open_tunnel(std::shared_ptr<ConnectionCore> core, std::string host, std::uint16_t port);

std::shared_ptr<ConnectionCore> core_of(const Connection& connection);

}  // namespace parlowen::ssh::detail
