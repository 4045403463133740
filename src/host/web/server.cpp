#include "host/web/server.hpp"

#include "core/runtime.hpp"
#include "host/bridge.hpp"
#include "host/web/test_ops.hpp"
#include "host/web/wire.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <vector>

namespace parlowen::host::web {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::size_t kHeaderLimit = 16 * 1024;
// The page sends no bodies over HTTP; its calls travel over the bridge.
constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr auto kHttpIdle = std::chrono::seconds(60);
// How long closing connections may take at exit before their sockets are closed outright. A
// live page answers a close at once; one that does not must not hold up the quit.
constexpr auto kCloseGrace = std::chrono::milliseconds(300);

void report(std::exception_ptr e) { core::report_escaped_exception(e); }

}  // namespace

struct HttpConn {
    explicit HttpConn(tcp::socket socket) : stream(std::move(socket)) {}
    beast::tcp_stream stream;
};

// One bridge connection: one window of the page. Lives on the loop thread.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    using Stream = websocket::stream<beast::tcp_stream>;

    WsSession(beast::tcp_stream stream, std::string label, std::uint64_t id)
        : ws_(std::move(stream)), label_(std::move(label)), id_(id) {}

    Stream& ws() { return ws_; }
    const std::string& label() const { return label_; }
    std::uint64_t id() const { return id_; }

    // `ticket` (may be null) stays held until the frame is written or dropped.
    void send(std::string frame, std::shared_ptr<void> ticket = nullptr) {
        if (closing_) return;
        queue_.push_back(Queued{std::move(frame), std::move(ticket)});
        pump();
    }

    // Closes once the frames queued so far are written.
    void close(websocket::close_code code) {
        if (closing_) return;
        closing_ = true;
        close_code_ = code;
        pump();
    }

    // Closes the socket now; whatever waits on it ends.
    void force() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

private:
    void pump() {
        if (writing_) return;
        writing_ = true;
        asio::co_spawn(ws_.get_executor(), write_loop(shared_from_this()), report);
    }

    // Beast allows one write at a time on a stream: this loop is the only writer.
    static asio::awaitable<void> write_loop(std::shared_ptr<WsSession> self) {
        while (!self->queue_.empty()) {
            self->ws_.text(true);
            auto [ec, n] = co_await self->ws_.async_write(asio::buffer(self->queue_.front().frame), use_tuple);
            if (ec) {
                // The reading side sees the same failure and ends the session.
                self->queue_.clear();
                self->closing_ = true;
                self->writing_ = false;
                co_return;
            }
            self->queue_.pop_front();
        }
        if (self->closing_ && !self->closed_) {
            self->closed_ = true;
            // A peer that never answers the close is cut off by the stream's own time-out.
            (void)co_await self->ws_.async_close(self->close_code_, use_tuple);
        }
        self->writing_ = false;
    }

    Stream ws_;
    std::string label_;
    std::uint64_t id_;
    struct Queued {
        std::string frame;
        std::shared_ptr<void> ticket;
    };
    std::deque<Queued> queue_;
    bool writing_ = false;
    bool closing_ = false;
    bool closed_ = false;
    websocket::close_code close_code_ = websocket::close_code::normal;
};

Server::Server(asio::io_context& ioc) : ioc_(ioc), acceptor_(ioc), drain_timer_(ioc) {}

Server::~Server() = default;

void Server::bind(app::App& app, WebWindows& windows, TestOps& ops) {
    app_ = &app;
    windows_ = &windows;
    ops_ = &ops;
}

Status Server::listen(std::uint16_t port, std::string token) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        return fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    }
    config_.token = std::move(token);
    config_.port = acceptor_.local_endpoint().port();
    asio::co_spawn(ioc_, accept_loop(), report);
    return {};
}

asio::awaitable<void> Server::accept_loop() {
    asio::steady_timer backoff(ioc_);
    while (acceptor_.is_open()) {
        auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
        if (ec == asio::error::operation_aborted || stopping_) co_return;
        if (ec) {
            // Out of descriptors, say: wait a little instead of spinning on the error.
            backoff.expires_after(std::chrono::milliseconds(50));
            co_await backoff.async_wait(use_tuple);
            continue;
        }
        // Keystrokes and their echoes are small frames: Nagle's algorithm would hold an echo
        // back until the page acknowledged the call's reply sent just before it.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(ioc_, serve_http(std::move(socket)), report);
    }
}

asio::awaitable<void> Server::serve_http(tcp::socket socket) {
    const std::uint64_t id = next_id_++;
    auto conn = std::make_shared<HttpConn>(std::move(socket));
    http_[id] = conn;
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        conn->stream.expires_after(kHttpIdle);
        auto [ec, n] = co_await http::async_read(conn->stream, buffer, parser, use_tuple);
        if (ec == http::error::header_limit || ec == http::error::body_limit) {
            Request bare;
            bare.version(11);
            Response res = refusal(bare,
                                   ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                                   : http::status::payload_too_large,
                                   "request too large");
            res.keep_alive(false);
            co_await http::async_write(conn->stream, res, use_tuple);
            break;
        }
        if (ec) break;
        Request req = parser.release();

        if (websocket::is_upgrade(req)) {
            std::string label;
            if (auto res = refuse_bridge(req, label)) {
                res->keep_alive(false);
                co_await http::async_write(conn->stream, *res, use_tuple);
                break;
            }
            http_.erase(id);
            conn->stream.expires_never();  // the WebSocket's own time-outs take over
            auto session = std::make_shared<WsSession>(std::move(conn->stream), std::move(label), id);
            co_await serve_bridge(std::move(session), std::move(req));
            co_return;
        }

        Response res;
        try {
            res = answer_http(req, config_);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "parlowen-testhost: %s\n", e.what());
            res = refusal(req, http::status::internal_server_error, "internal error");
        }
        auto [wec, wn] = co_await http::async_write(conn->stream, res, use_tuple);
        if (wec || !res.keep_alive()) break;
    }
    beast::error_code ignored;
    conn->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    forget(id);
}

std::optional<Response> Server::refuse_bridge(const Request& req, std::string& label) const {
    if (!has_token(req, config_.token)) return refusal(req, http::status::forbidden, "forbidden");
    if (target_path(req.target()) != "/bridge") return refusal(req, http::status::not_found, "not found");
    // Browsers always send Origin: only pages served from here may call the bridge. Scripts
    // send none and are trusted through the token alone.
    if (auto origin = req.find(http::field::origin); origin != req.end() && origin->value() != config_.origin()) {
        return refusal(req, http::status::forbidden, "origin not allowed");
    }
    auto l = query_param(req.target(), "label");
    if (!l || l->empty()) return refusal(req, http::status::bad_request, "label missing");
    if (stopping_) return refusal(req, http::status::service_unavailable, "shutting down");
    label = std::move(*l);
    return std::nullopt;
}

asio::awaitable<void> Server::serve_bridge(std::shared_ptr<WsSession> session, Request req) {
    auto& ws = session->ws();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws.read_message_max(host::kMaxCallBytes);
    auto [ec] = co_await ws.async_accept(req, use_tuple);
    if (ec) co_return;

    const std::uint64_t id = session->id();
    windows_->attach(session->label());
    bridges_[id] = session;
    if (stopping_) session->close(websocket::close_code::going_away);

    beast::flat_buffer buffer;
    for (;;) {
        auto [rec, n] = co_await ws.async_read(buffer, use_tuple);
        if (rec) break;
        if (ws.got_text()) {
            on_frame(session, beast::buffers_to_string(buffer.data()));
        } else {
            session->send(bad_request_frame({std::nullopt, "frames are JSON text"}));
        }
        buffer.consume(buffer.size());
    }
    forget(id);
}

void Server::on_frame(const std::shared_ptr<WsSession>& session, std::string text) {
    if (stopping_) return;
    auto parsed = parse_call(text);
    std::string().swap(text);
    if (auto* bad = std::get_if<BadRequest>(&parsed)) {
        session->send(bad_request_frame(*bad));
        return;
    }
    Call& call = std::get<Call>(parsed);

    // Answers may come from any worker thread: the frame is built there and written here.
    std::weak_ptr<WsSession> weak = session;
    app::Reply reply([weak, id = call.id, executor = ioc_.get_executor()](bool ok, std::string body) {
        asio::post(executor, [weak, frame = encode_reply(id, ok, body)]() mutable {
            if (auto s = weak.lock()) s->send(std::move(frame));
        });
    });
    try {
        if (call.cmd.starts_with("test:")) {
            ops_->test_command(*app_, call.cmd, call.args, std::move(reply));
        } else {
            route_call(*app_, *ops_,
                       app::CommandRequest{std::move(call.cmd), std::move(call.args), session->label(), std::move(reply)});
        }
    } catch (const std::exception& e) {
        // The reply, wherever it was left, rejects the call when it is dropped.
        std::fprintf(stderr, "parlowen-testhost: a call failed: %s\n", e.what());
    }
}

void Server::forget(std::uint64_t id) {
    http_.erase(id);
    bridges_.erase(id);
    if (stopping_ && http_.empty() && bridges_.empty()) drain_timer_.cancel();
}

void Server::begin_stop() {
    if (stopping_) return;
    stopping_ = true;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Copies: closing never calls back synchronously, but the maps are not walked while
    // anything could change them.
    const auto http = http_;
    const auto bridges = bridges_;
    for (const auto& [id, conn] : http) conn->stream.socket().close(ignored);
    for (const auto& [id, session] : bridges) session->close(websocket::close_code::going_away);
    if (http_.empty() && bridges_.empty()) return;
    drain_timer_.expires_after(kCloseGrace);
    drain_timer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        boost::system::error_code ignored_too;
        for (const auto& [id, conn] : http_) conn->stream.socket().close(ignored_too);
        for (const auto& [id, session] : bridges_) session->force();
    });
}

void Server::send_to(std::string label, std::string frame) {
    auto ticket = backlog_.hold(label, frame.size());
    asio::post(ioc_, [this, label = std::move(label), frame = std::move(frame), ticket = std::move(ticket)] {
        for (const auto& [id, session] : bridges_) {
            if (session->label() == label) session->send(frame, ticket);
        }
    });
}

void Server::send_all(std::string frame) {
    asio::post(ioc_, [this, frame = std::move(frame)] {
        for (const auto& [id, session] : bridges_) session->send(frame);
    });
}

void Server::close_label(std::string label) {
    asio::post(ioc_, [this, label = std::move(label)] {
        for (const auto& [id, session] : bridges_) {
            if (session->label() == label) session->close(websocket::close_code::normal);
        }
    });
}

}  // namespace parlowen::host::web
