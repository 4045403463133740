#include "ssh/connect.hpp"

#include "core/unicode.hpp"
#include "ssh/connection_core.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace parlowen::ssh {

namespace asio = boost::asio;
using detail::UniqueFd;

SshConnection::~SshConnection() {
    // The target first, then the tunnels it runs through, innermost first.
    handle.reset();
    while (!jumps.empty()) jumps.pop_back();
}

std::string host_key_changed_error(const ConnectParams& leg, const std::string& offered_key) {
    return "HOST_KEY_CHANGED:" + leg.host + ":" + std::to_string(leg.port) + ":" + offered_key;
}

namespace {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// Name resolution cannot be cancelled, so it runs on a thread of its own; a connect that gives
// up meanwhile just stops listening for the answer.
core::Task<Result<Endpoints>> resolve(const std::string& host, std::uint16_t port) {
    auto pipe = core::Channel<Result<Endpoints>>::make();
    auto rx = std::move(pipe.second);
    std::thread([tx = std::move(pipe.first), host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        if (rc != 0) {
            tx.send(fail(rc == EAI_SYSTEM ? core::os_error_text(errno) : std::string(::gai_strerror(rc))));
            return;
        }
        Endpoints list;
        for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
            asio::ip::tcp::endpoint ep;
            if (a->ai_addrlen <= ep.capacity()) {
                std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
                ep.resize(a->ai_addrlen);
                list.push_back(ep);
            }
        }
        ::freeaddrinfo(found);
        tx.send(std::move(list));
    }).detach();
    auto r = co_await rx.recv();
    if (!r) co_return fail("name resolution failed");
    co_return std::move(*r);
}

std::string error_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category()) return core::os_error_text(ec.value());
    return ec.message();
}

// A TCP connection to the first address that answers.
core::Task<Result<UniqueFd>> tcp_connect(std::string host, std::uint16_t port) {
    auto endpoints = co_await resolve(host, port);
    if (!endpoints) co_return std::move(endpoints).take_error();
    auto executor = co_await asio::this_coro::executor;
    std::string last_error = "no address";
    for (const auto& ep : *endpoints) {
        asio::ip::tcp::socket socket(executor);
        auto [ec] = co_await socket.async_connect(ep, asio::as_tuple(asio::use_awaitable));
        // A cancelled connect (the time limit, a stop) is no failure of this address: it ends the
        // task, so that the limit reports itself instead of "Operation canceled".
        if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
        if (ec) {
            last_error = error_text(ec);
            continue;
        }
        // Keystrokes leave at once, as OpenSSH does for interactive sessions.
        boost::system::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        co_return UniqueFd(socket.release());
    }
    co_return fail(last_error);
}

struct Leg {
    ConnectionPtr connection;
    detail::HandshakeResult handshake;
};

// Transport and handshake of a direct leg (the part under the 15 s limit).
core::Task<Result<Leg>> direct_transport(std::string host, std::uint16_t port, std::string user,
                                         std::optional<std::string> approved_key) {
    auto fd = co_await tcp_connect(host, port);
    if (!fd) co_return fail("connect failed: " + fd.error());
    Leg leg;
    leg.connection = detail::start_connection(host, port);
    auto hs = co_await detail::handshake(detail::core_of(*leg.connection), std::move(*fd), std::move(user),
                                         std::move(approved_key));
    if (!hs) co_return fail("connect failed: " + hs.error());
    leg.handshake = std::move(*hs);
    co_return std::move(leg);
}

bool has_head(const std::string& text) {
    return text.starts_with("JUMP_FAIL:") || text.starts_with("HOST_KEY_CHANGED:");
}

// The approved key, on the one leg that the warning named. Any other leg may meet a host that
// was never pinned (a jump host in front of the re-trusted target, say) and learns its key as
// new.
std::optional<std::string> approved_key_of(const ConnectParams& leg) {
    if (!leg.host_key_fingerprint) return std::nullopt;
    const std::string& host = leg.host_key_host ? *leg.host_key_host : leg.host;
    const std::uint16_t port = leg.host_key_port.value_or(leg.port);
    if (host != leg.host || port != leg.port) return std::nullopt;
    return leg.host_key_fingerprint;
}

}  // namespace

core::Task<Result<SshConnection>> connect(ConnectParams params, std::vector<std::string>& visited, core::Clock& clock,
                                          FirstKeyReport report) {
    auto p = std::make_shared<const ConnectParams>(std::move(params));
    SshConnection result;
    Leg leg;
    if (!p->jump_server_id) {
        auto transport = direct_transport(p->host, p->port, p->user, approved_key_of(*p));
        auto done = co_await core::with_timeout(clock, direct_connect_limit, std::move(transport));
        if (!done) co_return fail("connect timed out (15s)");
        if (!*done) co_return std::move(*done).take_error();
        leg = std::move(**done);
    } else {
        const std::string jump_id = *p->jump_server_id;
        if (std::find(visited.begin(), visited.end(), jump_id) != visited.end()) {
            co_return fail("jump host cycle detected (" + jump_id + ")");
        }
        if (visited.size() >= max_jump_depth) co_return fail("jump host chain too deep");
        visited.push_back(jump_id);
        auto jump_params = params_from_server(jump_id);
        if (!jump_params) co_return fail("jump host: " + jump_params.error());
        // The approval goes along the chain with the leg it names, which may be a jump host.
        jump_params->host_key_fingerprint = p->host_key_fingerprint;
        jump_params->host_key_host = p->host_key_host.value_or(p->host);
        jump_params->host_key_port = p->host_key_port.value_or(p->port);
        const std::string jump_user = jump_params->user;
        const std::string jump_host = jump_params->host;
        auto outer = co_await connect(std::move(*jump_params), visited, clock, report);
        if (!outer) {
            if (has_head(outer.error())) co_return std::move(outer).take_error();
            co_return fail("JUMP_FAIL:" + jump_id + ":" + jump_user + "@" + jump_host + ": " + outer.error());
        }
        auto tunnel = co_await detail::open_tunnel(detail::core_of(*outer->handle), p->host, p->port);
        if (!tunnel) {
            co_return fail("jump tunnel to " + p->host + ":" + std::to_string(p->port) + " failed: " + tunnel.error());
        }
        leg.connection = detail::start_connection(p->host, p->port);
        auto hs = co_await detail::handshake(detail::core_of(*leg.connection), std::move(*tunnel), p->user,
                                             approved_key_of(*p));
        if (!hs) co_return fail("connect via jump failed: " + hs.error());
        leg.handshake = std::move(*hs);
        result.jumps = std::move(outer->jumps);
        result.jumps.push_back(std::move(outer->handle));
    }
    if (leg.handshake.check_error) co_return fail(*leg.handshake.check_error);
    if (leg.handshake.changed_key) co_return fail(host_key_changed_error(*p, *leg.handshake.changed_key));
    // Told now: the pin stays whether or not the sign-in below succeeds.
    if (leg.handshake.first_key && report) report(p->host, p->port, *leg.handshake.first_key);
    auto auth = co_await detail::authenticate_and_start(detail::core_of(*leg.connection), p);
    if (!auth) co_return std::move(auth).take_error();
    result.handle = std::move(leg.connection);
    result.first_key = std::move(leg.handshake.first_key);
    co_return result;
}

namespace {

core::Task<Result<SshConnection>> connect_chain(ConnectParams params, core::Clock& clock, FirstKeyReport report) {
    std::vector<std::string> visited;
    co_return co_await connect(std::move(params), visited, clock, std::move(report));
}

}  // namespace

core::Task<Result<SshConnection>> connect_with_timeout(ConnectParams params, core::Clock& clock,
                                                       FirstKeyReport report) {
    auto chain = connect_chain(std::move(params), clock, std::move(report));
    auto done = co_await core::with_timeout(clock, connect_limit, std::move(chain));
    if (!done) co_return fail("connection timed out (60s)");
    co_return std::move(*done);
}

// ---- the live-connection registry -----------------------------------------------------------

namespace {

struct LiveConnection {
    std::string server_id;
    std::weak_ptr<Connection> handle;
};

std::mutex& registry_lock() {
    static std::mutex m;
    return m;
}

std::vector<LiveConnection>& registry() {
    static std::vector<LiveConnection> entries;
    return entries;
}

// Dead: released by its last holder, or ended (a session whose server went away may still
// hold it for a moment), so nobody is handed a connection that can no longer open channels.
void prune(std::vector<LiveConnection>& entries) {
    std::erase_if(entries, [](const LiveConnection& e) {
        auto c = e.handle.lock();
        return !c || !c->is_open();
    });
}

}  // namespace

void register_live_connection(const std::string& server_id, const ConnectionPtr& handle) {
    std::lock_guard lock(registry_lock());
    auto& entries = registry();
    prune(entries);
    entries.push_back(LiveConnection{server_id, handle});
}

ConnectionPtr find_live_connection(const std::string& server_id) {
    std::lock_guard lock(registry_lock());
    auto& entries = registry();
    prune(entries);
    for (const auto& e : entries) {
        if (e.server_id == server_id) return e.handle.lock();
    }
    return nullptr;
}

}  // namespace parlowen::ssh
