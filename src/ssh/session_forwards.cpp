#include "ssh/session_forwards.hpp"

#include "core/unicode.hpp"
#include "session/session_manager.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <variant>

namespace parlowen::ssh {

namespace {

namespace asio = core::asio;
using tcp = asio::ip::tcp;
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

std::string error_cause(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
        return core::os_error_text(ec.value());
    }
    return ec.message();
}

void emit_status(app::Emitter& emitter, const std::string& session_id, const std::string& text) {
    const std::string line = forward_status_line(text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    session::emit_ssh_data(emitter, session_id, std::span<const std::uint8_t>(bytes, line.size()));
}

// The tasks of the connections a listener has accepted and that still run. A finished task
// takes itself out; destroying the set stops every task still in it.
class ConnectionSet {
    struct State {
        std::mutex mu;
        std::unordered_map<std::uint64_t, TaskHandle> live;
        std::uint64_t next = 0;
        bool closed = false;
    };

public:
    explicit ConnectionSet(core::asio::any_io_executor executor) : executor_(std::move(executor)) {}
    ~ConnectionSet() {
        std::unordered_map<std::uint64_t, TaskHandle> running;
        {
            std::lock_guard lk(state_->mu);
            state_->closed = true;
            running.swap(state_->live);
        }
        for (const auto& [key, handle] : running) handle.abort();
    }
    ConnectionSet(const ConnectionSet&) = delete;
    ConnectionSet& operator=(const ConnectionSet&) = delete;

    void start(core::Task<void> task) {
        const std::shared_ptr<State> state = state_;
        std::uint64_t key = 0;
        {
            // Entered before it starts, so that a task that ends at once cannot leave first.
            std::lock_guard lk(state->mu);
            if (state->closed) return;
            key = state->next++;
            state->live.emplace(key, TaskHandle{});
        }
        // Started outside the lock: on a worker of `executor_` the task runs at once up to its
        // first wait, and one that ends there takes the lock to leave the set.
        TaskHandle handle = spawn_abortable(executor_, run_member(std::move(task), state, key));
        std::lock_guard lk(state->mu);
        if (auto it = state->live.find(key); it != state->live.end()) {
            it->second = std::move(handle);
        } else if (state->closed) {
            handle.abort();  // the set closed while it started (a task that has ended ignores it)
        }
    }

private:
    static core::Task<void> run_member(core::Task<void> task, std::weak_ptr<State> set, std::uint64_t key) {
        try {
            co_await std::move(task);
        } catch (...) {
            // Its end is all the listener needs to know.
        }
        if (auto state = set.lock()) {
            std::lock_guard lk(state->mu);
            state->live.erase(key);
        }
    }

    core::asio::any_io_executor executor_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One bridged connection; both directions run on one strand (select's), so `ended` needs no lock.
struct Bridge {
    Bridge(tcp::socket s, std::shared_ptr<Channel> c) : socket(std::move(s)), channel(std::move(c)) {}
    tcp::socket socket;
    std::shared_ptr<Channel> channel;
    int ended = 0;            // directions that reached end of file
    core::NotifyOne never;    // what the first finished direction waits on until it is cancelled
};

// A direction that reached end of file waits for the other one; the bridge is done when the
// second returns (select then stops the first). An error returns at once and so ends both.
core::Task<void> direction_done(Bridge& b) {
    if (++b.ended < 2) co_await b.never.wait();
}

// TCP stream to channel; the stream's end of file becomes the channel's.
core::Task<void> copy_to_channel(std::shared_ptr<Bridge> b) {
    std::array<std::uint8_t, forward_buffer_size> buffer{};
    for (;;) {
        auto [ec, n] = co_await b->socket.async_read_some(asio::buffer(buffer), as_result);
        if (ec == asio::error::eof) break;
        if (ec) co_return;
        auto written = co_await b->channel->write(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
        if (!written) co_return;
    }
    if (auto eof = co_await b->channel->send_eof(); !eof) co_return;
    co_await direction_done(*b);
}

// Channel to TCP stream; the channel's end of file shuts the stream's sending side.
core::Task<void> copy_to_socket(std::shared_ptr<Bridge> b) {
    for (;;) {
        ChannelRead message = co_await b->channel->read();
        if (auto* data = std::get_if<ChannelData>(&message)) {
            auto [ec, n] = co_await asio::async_write(b->socket, asio::buffer(data->bytes), as_result);
            if (ec) co_return;
            continue;
        }
        // Closed without end of file: nothing can go through any more in either direction.
        if (!std::get<ChannelEnd>(message).eof) co_return;
        break;
    }
    boost::system::error_code ignored;
    b->socket.shutdown(tcp::socket::shutdown_send, ignored);
    co_await direction_done(*b);
}

core::Task<void> forward_connection(ConnectionPtr connection, std::string remote_host, std::uint16_t remote_port,
                                    tcp::socket socket, tcp::endpoint peer) {
    auto opened = co_await connection->open_direct_tcpip(std::move(remote_host), remote_port,
                                                         peer.address().to_string(), peer.port());
    // Refused or unreachable: the local connection closes with this frame, silently.
    if (!opened) co_return;
    auto bridge = std::make_shared<Bridge>(std::move(socket), std::move(opened).value());
    auto up = copy_to_channel(bridge);
    auto down = copy_to_socket(bridge);
    co_await core::select(std::move(up), std::move(down));
}

}  // namespace

std::string forward_status_line(std::string_view text) {
    std::string line = "\x1b[90m";
    line += text;
    line += "\x1b[0m\r\n";
    return line;
}

std::string forward_listening_text(std::uint16_t local_port, std::string_view remote_host, std::uint16_t remote_port) {
    return "[forward] localhost:" + std::to_string(local_port) + " \xE2\x86\x92 " + std::string(remote_host) + ":" +
           std::to_string(remote_port);
}

std::string forward_failed_text(std::uint16_t local_port, std::string_view cause) {
    return "[forward] localhost:" + std::to_string(local_port) + " FAILED: " + std::string(cause);
}

std::string forward_closed_text(std::uint16_t local_port, std::string_view cause) {
    return "[forward] localhost:" + std::to_string(local_port) + " closed: " + std::string(cause);
}

core::Task<void> forward_listener(session::SessionServices services, std::string session_id, ConnectionPtr connection,
                                  std::string remote_host, std::uint16_t local_port, std::uint16_t remote_port) {
    const auto executor = services.runtime.executor();
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), local_port);
    // Opened, bound and listening by hand: the endpoint constructor would set SO_REUSEADDR.
    acceptor.open(local.protocol(), ec);
    if (!ec) acceptor.bind(local, ec);
    if (!ec) acceptor.listen(forward_backlog, ec);
    if (ec) {
        emit_status(services.emitter, session_id, forward_failed_text(local_port, error_cause(ec)));
        co_return;
    }
    emit_status(services.emitter, session_id, forward_listening_text(local_port, remote_host, remote_port));

    ConnectionSet connections(executor);
    for (;;) {
        auto [accept_error, socket] = co_await acceptor.async_accept(executor, as_result);
        // Stopped with the session: no line.
        if (accept_error == asio::error::operation_aborted) co_return;
        if (accept_error) {
            emit_status(services.emitter, session_id, forward_closed_text(local_port, error_cause(accept_error)));
            co_return;
        }
        boost::system::error_code peer_error;
        const tcp::endpoint peer = socket.remote_endpoint(peer_error);
        if (peer_error) continue;  // gone already
        connections.start(forward_connection(connection, remote_host, remote_port, std::move(socket), peer));
    }
}

std::vector<TaskHandle> spawn_forwards(session::SessionServices services, const std::string& session_id,
                                       const ConnectionPtr& connection, const std::vector<config::Forward>& forwards) {
    std::vector<TaskHandle> handles;
    handles.reserve(forwards.size());
    for (const auto& f : forwards) {
        auto listener = forward_listener(services, session_id, connection, f.remote_host, f.local_port, f.remote_port);
        handles.push_back(spawn_abortable(services.runtime.executor(), std::move(listener)));
    }
    return handles;
}

}  // namespace parlowen::ssh
