#include "ssh/connection_core.hpp"

#include "core/text.hpp"
#include "core/unicode.hpp"
#include "ssh/auth.hpp"
#include "ssh/channel_refusal.hpp"
#include "ssh/host_key.hpp"

#include <libssh/server.h>  // ssh_send_keepalive

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <span>

namespace parlowen::ssh::detail {

// ---- pieces of the running connection ----------------------------------------------------

void ConnectionCore::PendingOpen::fail_with(const std::string& text) {
    if (kind == Kind::tunnel) {
        tunnel_done.send(fail(text));
    } else {
        done.send(fail(text));
    }
}

// A jump tunnel: a direct-tcpip channel and our end of the socketpair whose other end carries
// the inner connection. Pumped here, on the outer connection's thread.
struct ConnectionCore::Bridge {
    ssh_channel channel = nullptr;
    UniqueFd fd;
    std::vector<std::uint8_t> to_sock;
    std::size_t to_sock_off = 0;
    std::vector<std::uint8_t> to_chan;
    std::size_t to_chan_off = 0;
    bool sock_eof = false;
    bool registered = false;
    short events = 0;
};

namespace {

constexpr std::size_t bridge_buffer_limit = 256 * 1024;
// A receive window of our own is reopened once this share of it has been taken: often enough that
// the server seldom finds it much below its size a round trip later (reopening at half held a
// download at about a third of the window per round trip, at an eighth near two thirds), at one
// small packet per eighth of the window.
constexpr std::size_t window_reopen_share = 8;
constexpr int max_poll_ms = 30000;
// After a spacing's sleep: about 1 MiB read from the socket before the channels are looked at.
constexpr int max_catch_up_polls = 256;

int on_wake(socket_t fd, int /*revents*/, void* /*userdata*/) {
    std::uint64_t n = 0;
    while (::read(fd, &n, sizeof n) > 0) {
    }
    return 0;
}

int on_bridge_ready(socket_t /*fd*/, int /*revents*/, void* /*userdata*/) { return 0; }

int clamp_int(std::uint32_t v) { return static_cast<int>(std::min<std::uint32_t>(v, INT_MAX)); }

std::string fingerprint_of(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t len = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != 0) return {};
    std::string b64 = core::base64_encode(std::span<const std::uint8_t>(hash, len));
    ssh_clean_pubkey_hash(&hash);
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return "SHA256:" + b64;
}

}  // namespace

// ---- any thread --------------------------------------------------------------------------

ConnectionCore::ConnectionCore(std::string host_, std::uint16_t port_)
    : host(std::move(host_)), port(port_), wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    read_buf_.resize(channel_read_chunk);
}

ConnectionCore::~ConnectionCore() = default;

bool ConnectionCore::post(Job job) {
    {
        std::lock_guard lk(mu_);
        if (!accepting_) return false;
        jobs_.push_back(std::move(job));
    }
    wake();
    return true;
}

void ConnectionCore::wake() {
    wake_pending_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_.get(), &one, sizeof one);
}

void ConnectionCore::request_stop(const std::string& reason) {
    {
        std::lock_guard lk(mu_);
        if (!stop_reason_) stop_reason_ = reason;
    }
    stop_ = true;
    if (may_block_) {
        std::lock_guard lk(fd_mu_);
        if (own_fd_.get() >= 0) ::shutdown(own_fd_.get(), SHUT_RDWR);
    }
    wake();
}

void ConnectionCore::stop_and_join() {
    request_stop("disconnected");
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();  // the thread holds the core and finishes on its own
    } else {
        thread.join();
    }
}

std::optional<std::string> ConnectionCore::end_reason() const {
    std::lock_guard lk(mu_);
    return end_reason_;
}

std::string ConnectionCore::end_text() const {
    auto r = end_reason();
    return r ? *r : "connection closed";
}

void ConnectionCore::set_end(const std::string& reason) {
    std::lock_guard lk(mu_);
    if (!end_reason_) end_reason_ = reason;
}

std::string ConnectionCore::session_error() const { return libssh_error(session_); }

// ---- the thread --------------------------------------------------------------------------

void ConnectionCore::run() {
    for (;;) {
        wake_pending_ = false;
        run_jobs();
        if (stop_) break;
        if (!running_) {
            wait_for_wake();
            continue;
        }
        const std::uint64_t read_before = socket_counter_.in_bytes;
        if (!service() || stop_) break;
        // Any libssh call may read the socket and fill the buffer of a channel that this pass
        // had already looked at; and libssh's own polls also drain our wake-up descriptor
        // (it sits in the same poll context). Either way, look again before sleeping.
        if (socket_counter_.in_bytes != read_before || wake_pending_) {
            ssh_event_dopoll(event_, 0);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        // libssh's unsent output and jump tunnels need the sockets watched.
        const bool may_sleep_out = bridges_.empty() && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) == 0;
        if (spacing_due_ && *spacing_due_ > now && may_sleep_out) {
            sleep_out_spacing(std::min(keepalive_->next_due(), *spacing_due_));
            continue;
        }
        auto due = keepalive_->next_due();
        if (spacing_due_) due = std::min(due, *spacing_due_);
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        ssh_event_dopoll(event_, static_cast<int>(std::clamp<long long>(ms, 0, max_poll_ms)));
    }
    teardown();
}

// A channel with a delivery spacing passed output on less than its spacing ago: what the socket
// brings until then would only wait in libssh, so the thread sleeps through it (waking for jobs)
// instead of waking for each packet, and then reads what came before it looks at the channels.
void ConnectionCore::sleep_out_spacing(std::chrono::steady_clock::time_point until) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    wait_for_wake(static_cast<int>(std::clamp<long long>(ms, 0, max_poll_ms)));
    // libssh takes at most 4 KiB off the socket a call; the bound keeps jobs from waiting
    // behind a server that sends as fast as this reads.
    for (int i = 0; i < max_catch_up_polls; ++i) {
        const std::uint64_t before = socket_counter_.in_bytes;
        ssh_event_dopoll(event_, 0);
        if (socket_counter_.in_bytes == before) break;
    }
}

bool ConnectionCore::run_jobs() {
    std::deque<Job> batch;
    {
        std::lock_guard lk(mu_);
        batch.swap(jobs_);
    }
    for (auto& job : batch) {
        if (stop_) return false;
        job(*this);
    }
    return true;
}

void ConnectionCore::wait_for_wake(int timeout_ms) {
    pollfd p{wake_fd_.get(), POLLIN, 0};
    ::poll(&p, 1, timeout_ms);
    on_wake(wake_fd_.get(), 0, nullptr);
}

bool ConnectionCore::wait_for_socket() {
    short events = POLLIN;
    if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
    pollfd p[2] = {{ssh_get_fd(session_), events, 0}, {wake_fd_.get(), POLLIN, 0}};
    // The short limit is only a safety net: libssh drives the protocol when called again.
    ::poll(p, 2, 100);
    on_wake(wake_fd_.get(), 0, nullptr);
    return !stop_;
}

// ---- set-up ------------------------------------------------------------------------------

Result<HandshakeResult> ConnectionCore::do_handshake(UniqueFd fd, const std::string& user,
                                                     const std::optional<std::string>& approved_key) {
    // libssh closes the descriptor it works on when the socket fails or the server disconnects,
    // though not on a normal end. It gets a duplicate of its own: ours stays open until teardown,
    // so a stop can always shut the socket down, and a number that libssh closed (and the
    // system may have handed to somebody else since) is never touched again.
    const int raw = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    {
        std::lock_guard lk(fd_mu_);
        own_fd_ = std::move(fd);
    }
    if (raw < 0) return fail("dup: " + core::os_error_text(errno));
    libssh_fd_ = raw;
    session_ = ssh_new();
    if (session_ == nullptr) return fail("cannot create an SSH session");
    int verbosity = SSH_LOG_NOLOG;
    ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    // Our own settings only: never the user's OpenSSH configuration or known_hosts files.
    bool process_config = false;
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_USER, user.c_str());

    HandshakeResult result;
    auto known = read_known_hosts_for_check();
    if (!known) {
        result.check_error = known.error();
        return result;
    }
    const std::string preference = host_key_preference(pinned_algorithms(*known, host, port));
    if (ssh_options_set(session_, SSH_OPTIONS_HOSTKEYS, preference.c_str()) != SSH_OK) return fail(session_error());

    socket_t libssh_fd = raw;
    ssh_options_set(session_, SSH_OPTIONS_FD, &libssh_fd);
    ssh_set_blocking(session_, 0);
    for (;;) {
        libssh_holds_fd_ = true;
        const int rc = ssh_connect(session_);
        if (rc == SSH_OK) break;
        if (rc != SSH_AGAIN) return fail(session_error());
        if (!wait_for_socket()) return fail("cancelled");
    }

    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session_, &key) != SSH_OK) return fail(session_error());
    const std::string fingerprint = fingerprint_of(key);
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    const std::string algorithm = type != nullptr ? type : "unknown";
    ssh_key_free(key);

    auto check = check_server_key(host, port, algorithm, fingerprint, approved_key);
    if (!check) {
        result.check_error = check.error();
        return result;
    }
    result.changed_key = std::move(check->changed_key);
    result.first_key = std::move(check->first_key);
    return result;
}

Status ConnectionCore::do_authenticate(const ConnectParams& params) {
    if (session_ == nullptr) return fail("connection closed");
    AuthControl control;
    control.cancelled = &stop_;
    // The connect gives up long before this; it only keeps the thread's own wait finite.
    control.deadline = std::chrono::steady_clock::now() + auth_limit;
    control.wait = [this](ssh_session) { return wait_for_socket(); };
    Status st = authenticate(session_, params, control);
    if (st && !stop_) start_running();
    return st;
}

void ConnectionCore::start_running() {
    may_block_ = false;
    ssh_set_counters(session_, &socket_counter_, &packet_counter_);
    seen_in_bytes_ = socket_counter_.in_bytes;
    event_ = ssh_event_new();
    ssh_event_add_session(event_, session_);
    ssh_event_add_fd(event_, wake_fd_.get(), POLLIN, on_wake, nullptr);
    keepalive_.emplace(std::chrono::steady_clock::now());
    running_ = true;
}

// ---- the running connection --------------------------------------------------------------

void ConnectionCore::begin_open(std::shared_ptr<PendingOpen> open) {
    if (!running_) {
        open->fail_with(end_text());
        return;
    }
    open->channel = ssh_channel_new(session_);
    if (open->channel == nullptr) {
        open->fail_with(session_error());
        return;
    }
    opens_.push_back(std::move(open));
}

void ConnectionCore::enqueue_op(const std::shared_ptr<ChannelState>& ch, ChannelOp op) {
    if (ch->channel == nullptr) {
        op.done.send(fail("channel closed"));
        return;
    }
    ch->ops.push_back(std::move(op));
}

void ConnectionCore::release_channel(const std::shared_ptr<ChannelState>& ch) {
    std::erase(channels_, ch);
    for (auto& op : ch->ops) op.done.send(fail("channel closed"));
    ch->ops.clear();
    if (ch->channel != nullptr) {
        if (ssh_channel_is_closed(ch->channel) == 0) ssh_channel_close(ch->channel);
        ssh_channel_free(ch->channel);
        ch->channel = nullptr;
    }
    if (!ch->ended) ch->deliver.send(ChannelEnd{});
    ch->ended = true;
    ch->deliver = {};
}

bool ConnectionCore::service() {
    const auto now = std::chrono::steady_clock::now();
    if (socket_counter_.in_bytes != seen_in_bytes_) {
        seen_in_bytes_ = socket_counter_.in_bytes;
        received_bytes_ = seen_in_bytes_;
        keepalive_->on_traffic(now);
    }
    progress_opens();
    spacing_due_.reset();
    // Indexing, not iterators: delivering may drop a Channel handle, whose release is only
    // queued as a job, but stay safe against any change of the list.
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        auto ch = channels_[i];
        progress_ops(*ch);
        pump_reads(*ch);
    }
    received_bytes_ = socket_counter_.in_bytes;
    for (auto it = bridges_.begin(); it != bridges_.end();) {
        Bridge& b = **it;
        if (pump_bridge(b)) {
            update_bridge_events(b);
            ++it;
            continue;
        }
        if (b.registered) ssh_event_remove_fd(event_, b.fd.get());
        if (ssh_channel_is_closed(b.channel) == 0) ssh_channel_close(b.channel);
        ssh_channel_free(b.channel);
        it = bridges_.erase(it);
    }
    switch (keepalive_->tick(now)) {
        case KeepAlive::Action::none:
            break;
        case KeepAlive::Action::send: {
            // libssh sends a keep-alive only when no earlier one is pending, and a call that
            // finds the earlier one answered just clears it: then a second call sends.
            const std::uint64_t sent = packet_counter_.out_packets;
            ssh_send_keepalive(session_);
            if (packet_counter_.out_packets == sent) ssh_send_keepalive(session_);
            break;
        }
        case KeepAlive::Action::give_up:
            set_end("no answer to keep-alives");
            return false;
    }
    if (ssh_is_connected(session_) == 0) {
        set_end("connection lost: " + session_error());
        return false;
    }
    return true;
}

void ConnectionCore::progress_opens() {
    for (auto it = opens_.begin(); it != opens_.end();) {
        PendingOpen& o = **it;
        const int rc = o.kind == PendingOpen::Kind::session
                           ? ssh_channel_open_session(o.channel)
                           : ssh_channel_open_forward(o.channel, o.host.c_str(), o.port, o.originator.c_str(),
                                                      o.originator_port);
        if (rc == SSH_AGAIN) {
            ++it;
            continue;
        }
        if (rc != SSH_OK) {
            std::string err = session_error();
            // A refusal in words. For a tunnel this connection is the jump host's.
            if (o.kind != PendingOpen::Kind::direct && ssh_get_error_code(session_) == SSH_REQUEST_DENIED) {
                if (auto refusal = channel_refusal(ssh_get_error(session_))) {
                    err = o.kind == PendingOpen::Kind::tunnel ? jump_refusal_text(*refusal, host, o.host, o.port)
                                                              : session_refusal_text(*refusal);
                }
            }
            ssh_channel_free(o.channel);
            o.fail_with(err);
        } else if (o.kind == PendingOpen::Kind::tunnel) {
            int sv[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
                const int err = errno;
                ssh_channel_close(o.channel);
                ssh_channel_free(o.channel);
                o.fail_with("socketpair: " + core::os_error_text(err));
            } else {
                ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
                auto b = std::make_unique<Bridge>();
                b->channel = o.channel;
                b->fd = UniqueFd(sv[0]);
                bridges_.push_back(std::move(b));
                o.tunnel_done.send(UniqueFd(sv[1]));
            }
        } else {
            auto st = std::make_shared<ChannelState>(o.options);
            st->core = weak_from_this();
            // The channel opens with libssh's small window: reopen it to its own size at once.
            st->taken_since_grant = o.options.receive_window;
            auto pipe = core::Channel<ChannelRead>::make();
            st->deliver = std::move(pipe.first);
            st->incoming = std::move(pipe.second);
            st->channel = o.channel;
            channels_.push_back(st);
            auto handle = std::make_shared<Channel>(st);
            o.done.send(std::move(handle));
        }
        it = opens_.erase(it);
    }
}

void ConnectionCore::progress_ops(ChannelState& ch) {
    while (!ch.ops.empty() && ch.channel != nullptr) {
        ChannelOp& op = ch.ops.front();
        int rc = SSH_OK;
        switch (op.kind) {
            case ChannelOp::Kind::pty:
                rc = ssh_channel_request_pty_size(ch.channel, op.text.c_str(), clamp_int(op.cols), clamp_int(op.rows));
                break;
            case ChannelOp::Kind::shell:
                rc = ssh_channel_request_shell(ch.channel);
                break;
            case ChannelOp::Kind::exec:
                rc = ssh_channel_request_exec(ch.channel, op.text.c_str());
                break;
            case ChannelOp::Kind::subsystem:
                rc = ssh_channel_request_subsystem(ch.channel, op.text.c_str());
                break;
            case ChannelOp::Kind::window_change:
                rc = ssh_channel_change_pty_size(ch.channel, clamp_int(op.cols), clamp_int(op.rows));
                break;
            case ChannelOp::Kind::eof:
                rc = ssh_channel_send_eof(ch.channel);
                break;
            case ChannelOp::Kind::close:
                rc = ssh_channel_is_closed(ch.channel) != 0 ? SSH_OK : ssh_channel_close(ch.channel);
                break;
            case ChannelOp::Kind::write:
                while (op.written < op.bytes.size()) {
                    if (ssh_channel_is_closed(ch.channel) != 0) {
                        rc = SSH_ERROR;
                        break;
                    }
                    const std::uint32_t window = ssh_channel_window_size(ch.channel);
                    if (window == 0) {
                        rc = SSH_AGAIN;  // the server adjusts the window when it has room
                        break;
                    }
                    const std::size_t n = std::min<std::size_t>({op.bytes.size() - op.written, window, channel_read_chunk});
                    const int w = ssh_channel_write(ch.channel, op.bytes.data() + op.written, static_cast<std::uint32_t>(n));
                    if (w == SSH_AGAIN || w == 0) {
                        rc = SSH_AGAIN;
                        break;
                    }
                    if (w < 0) {
                        rc = SSH_ERROR;
                        break;
                    }
                    op.written += static_cast<std::size_t>(w);
                }
                break;
        }
        if (rc == SSH_AGAIN) return;
        if (rc == SSH_OK) {
            op.done.send(Status{});
        } else {
            op.done.send(fail(ssh_channel_is_closed(ch.channel) != 0 ? std::string("channel closed") : session_error()));
        }
        ch.ops.pop_front();
    }
}

// Every read from libssh tops the receive window up to 1,280,000 bytes when it fell below half of
// that, however much libssh still holds for the channel. Had a pass taken only part of what libssh
// holds, every later piece would let the server send a window's worth more: a reader slower than
// the server would have libssh's buffer grow without end. (Once that buffer cannot grow, at
// 256 MiB or when memory runs out, libssh drops it, and the next look at the channel reads through
// the missing buffer and crashes.) All of it is taken in one go instead, and no packets are
// processed meanwhile (libssh reads the socket only for a stream it holds nothing of), so only the
// first piece may top the window up: libssh then holds less than one and a half windows.
template <class Take>
void ConnectionCore::take_held(ssh_channel channel, int is_stderr, Take&& take) {
    // A look that finds nothing lets libssh process what has arrived on the socket.
    int held = ssh_channel_poll(channel, is_stderr);
    while (held > 0) {
        const auto want = std::min<std::size_t>(static_cast<std::size_t>(held), read_buf_.size());
        const int n = ssh_channel_read_nonblocking(channel, read_buf_.data(), static_cast<std::uint32_t>(want), is_stderr);
        if (n <= 0) return;
        take(read_buf_.data(), static_cast<std::size_t>(n));
        held -= n;
    }
}

// Output that came within the channel's spacing of the last chunk passed on stays in libssh for
// now, unless a whole chunk of it is there. libssh reports the server's end of file or close
// only once the channel holds no data, so an end that comes meanwhile waits with it (a lost
// connection does not).
bool ConnectionCore::hold_for_spacing(ChannelState& ch, std::chrono::steady_clock::time_point now) {
    const auto spacing = ch.options.delivery_spacing;
    if (spacing.count() == 0 || !ch.delivered_at || now - *ch.delivered_at >= spacing) return false;
    if (ssh_channel_is_closed(ch.channel) != 0) return false;
    const int out = ssh_channel_poll(ch.channel, 0);
    const int err = ssh_channel_poll(ch.channel, 1);
    const std::size_t held = static_cast<std::size_t>(std::max(out, 0)) + static_cast<std::size_t>(std::max(err, 0));
    return held > 0 && held < channel_read_chunk;
}

// Until a spaced channel's spacing is over the thread's wait ends then, and it need not watch
// the socket meanwhile (run, sleep_out_spacing).
void ConnectionCore::note_spacing(const ChannelState& ch, std::chrono::steady_clock::time_point now) {
    const auto spacing = ch.options.delivery_spacing;
    if (ch.ended || spacing.count() == 0 || !ch.delivered_at) return;
    const auto due = *ch.delivered_at + spacing;
    if (due > now && (!spacing_due_ || due < *spacing_due_)) spacing_due_ = due;
}

void ConnectionCore::pump_reads(ChannelState& ch) {
    if (ch.ended || ch.channel == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (ch.queued.load() < channel_queue_limit && hold_for_spacing(ch, now)) {
        note_spacing(ch, now);
        return;
    }
    pump_channel(ch, now);
    note_spacing(ch, now);
}

void ConnectionCore::pump_channel(ChannelState& ch, std::chrono::steady_clock::time_point now) {
    for (;;) {
        // A consumer that has not taken what it was given stops this channel here; its
        // window then closes and the server holds back, without slowing anything else.
        if (ch.queued.load() >= channel_queue_limit) return;
        bool got = false;
        for (const int is_stderr : {0, 1}) {
            take_held(ch.channel, is_stderr, [&](const std::uint8_t* bytes, std::size_t n) {
                deliver_data(ch, bytes, n, is_stderr != 0);
                got = true;
            });
        }
        if (!got) break;
        ch.delivered_at = now;
    }
    reopen_window(ch);
    if (ssh_channel_is_eof(ch.channel) != 0) {
        ch.deliver.send(ChannelEnd{true});
        ch.ended = true;
    } else if (ssh_channel_is_closed(ch.channel) != 0) {
        // libssh closes every channel when the connection dies under it: the reason must be in
        // place before the holder sees the end and asks why.
        if (ssh_is_connected(session_) == 0) set_end("connection lost: " + session_error());
        ch.deliver.send(ChannelEnd{false});
        ch.ended = true;
    }
}

void ConnectionCore::deliver_data(ChannelState& ch, const std::uint8_t* bytes, std::size_t n, bool extended) {
    ChannelData data;
    data.bytes.assign(bytes, bytes + n);
    data.extended = extended;
    ch.queued.fetch_add(n);
    ch.taken_since_grant += n;
    ch.deliver.send(std::move(data));
}

// libssh has no setting for a channel's receive window. It widens the window when a read asks for
// more than the channel holds plus the window: to the amount asked for, less what the channel
// holds. So a read that asks for the whole window reopens it to its full size. Such a read may
// return as much as the channel holds, so it lands in a buffer of the window's size. (libssh's
// own top-up to 1,280,000 bytes applies only to a window that fell below half of that, which
// happens only while the reader lets data wait in libssh.)
void ConnectionCore::reopen_window(ChannelState& ch) {
    const std::size_t window = ch.options.receive_window;
    if (window == 0 || ch.taken_since_grant < window / window_reopen_share) return;
    if (ssh_channel_is_eof(ch.channel) != 0 || ssh_channel_is_closed(ch.channel) != 0) return;
    if (grant_buf_size_ < window) {
        grant_buf_.reset(new std::uint8_t[window]);  // left uninitialised: untouched pages cost nothing
        grant_buf_size_ = window;
    }
    ch.taken_since_grant = 0;
    const int n = ssh_channel_read_timeout(ch.channel, grant_buf_.get(), static_cast<std::uint32_t>(window), 0, 0);
    if (n > 0) deliver_data(ch, grant_buf_.get(), static_cast<std::size_t>(n), false);
}

bool ConnectionCore::pump_bridge(Bridge& b) {
    for (bool progress = true; progress;) {
        progress = false;
        // channel -> socket
        if (b.to_sock.size() - b.to_sock_off < bridge_buffer_limit) {
            take_held(b.channel, 0, [&](const std::uint8_t* bytes, std::size_t n) {
                b.to_sock.insert(b.to_sock.end(), bytes, bytes + n);
                progress = true;
            });
        }
        while (b.to_sock_off < b.to_sock.size()) {
            const ssize_t s = ::send(b.fd.get(), b.to_sock.data() + b.to_sock_off, b.to_sock.size() - b.to_sock_off,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (s > 0) {
                b.to_sock_off += static_cast<std::size_t>(s);
                progress = true;
            } else if (s < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                break;
            } else {
                return false;  // the inner connection is gone
            }
        }
        if (b.to_sock_off == b.to_sock.size()) {
            b.to_sock.clear();
            b.to_sock_off = 0;
            // The server ended the tunnel and everything it sent is passed on: the inner
            // connection sees the end of its stream.
            if (ssh_channel_is_eof(b.channel) != 0 || ssh_channel_is_closed(b.channel) != 0) return false;
        }
        // socket -> channel
        if (b.to_chan_off == b.to_chan.size() && !b.sock_eof) {
            b.to_chan.resize(channel_read_chunk);
            const ssize_t r = ::recv(b.fd.get(), b.to_chan.data(), b.to_chan.size(), MSG_DONTWAIT);
            if (r > 0) {
                b.to_chan.resize(static_cast<std::size_t>(r));
                progress = true;
            } else {
                b.to_chan.clear();
                if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) b.sock_eof = true;
            }
            b.to_chan_off = 0;
        }
        while (b.to_chan_off < b.to_chan.size()) {
            if (ssh_channel_is_closed(b.channel) != 0) return false;
            const std::uint32_t window = ssh_channel_window_size(b.channel);
            if (window == 0) break;
            const std::size_t n = std::min<std::size_t>(b.to_chan.size() - b.to_chan_off, window);
            const int w = ssh_channel_write(b.channel, b.to_chan.data() + b.to_chan_off, static_cast<std::uint32_t>(n));
            if (w == SSH_AGAIN || w == 0) break;
            if (w < 0) return false;
            b.to_chan_off += static_cast<std::size_t>(w);
            progress = true;
        }
        if (b.to_chan_off == b.to_chan.size()) {
            b.to_chan.clear();
            b.to_chan_off = 0;
            if (b.sock_eof) return false;  // the inner connection closed its end
        }
    }
    return true;
}

void ConnectionCore::update_bridge_events(Bridge& b) {
    short want = 0;
    if (b.to_chan_off == b.to_chan.size() && !b.sock_eof) want |= POLLIN;
    if (b.to_sock_off < b.to_sock.size()) want |= POLLOUT;
    if (b.registered && want == b.events) return;
    if (b.registered) ssh_event_remove_fd(event_, b.fd.get());
    b.registered = false;
    if (want != 0) {
        ssh_event_add_fd(event_, b.fd.get(), want, on_bridge_ready, nullptr);
        b.registered = true;
    }
    b.events = want;
}

void ConnectionCore::teardown() {
    std::deque<Job> dropped;
    {
        std::lock_guard lk(mu_);
        accepting_ = false;
        dropped.swap(jobs_);
        if (!end_reason_) end_reason_ = stop_reason_ ? *stop_reason_ : std::string("disconnected");
    }
    dropped.clear();  // their waiters see the end
    const std::string reason = end_text();
    for (auto& o : opens_) {
        ssh_channel_free(o->channel);
        o->fail_with(reason);
    }
    opens_.clear();
    for (auto& ch : channels_) {
        for (auto& op : ch->ops) op.done.send(fail(reason));
        ch->ops.clear();
        ch->channel = nullptr;  // freed with the session
        if (!ch->ended) ch->deliver.send(ChannelEnd{});
        ch->ended = true;
        ch->deliver = {};
    }
    channels_.clear();
    for (auto& b : bridges_) {
        if (b->registered && event_ != nullptr) ssh_event_remove_fd(event_, b->fd.get());
    }
    bridges_.clear();  // closing our ends tells each inner connection
    if (event_ != nullptr) {
        ssh_event_remove_fd(event_, wake_fd_.get());
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
        event_ = nullptr;
    }
    if (session_ != nullptr) {
        ssh_set_blocking(session_, 0);
        // libssh forgets the descriptor when it disconnects, but closes it only when it opened it
        // itself, not one given through SSH_OPTIONS_FD like ours: that one is ours to close then.
        // On a failure libssh has closed it already and reports none; otherwise ssh_free closes
        // what it still holds.
        const socket_t held = libssh_holds_fd_ ? ssh_get_fd(session_) : SSH_INVALID_SOCKET;
        if (ssh_is_connected(session_) != 0) {
            ssh_disconnect(session_);
            if (held != SSH_INVALID_SOCKET && ssh_get_fd(session_) == SSH_INVALID_SOCKET) ::close(held);
        }
        ssh_free(session_);
        session_ = nullptr;
        if (!libssh_holds_fd_ && libssh_fd_ >= 0) ::close(libssh_fd_);
    } else if (libssh_fd_ >= 0) {
        ::close(libssh_fd_);
    }
    libssh_fd_ = -1;
    {
        std::lock_guard lk(fd_mu_);
        own_fd_.reset();
    }
    running_ = false;
    torn_down_ = true;
    ended.notify_all();
}

}  // namespace parlowen::ssh::detail
