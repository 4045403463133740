// The sockets of the test host: one loop thread (the host's "main thread", like the desktop
// program's event loop) accepts, reads requests, serves the page's files and runs the bridge.
// Every call of the page is routed on that thread, so synchronous commands run one at a time
// in arrival order, as on the desktop. Replies and events from other threads are posted to
// it; a connection's frames are written one after another from its own queue.
#pragma once

#include "host/backlog.hpp"
#include "host/web/http_rules.hpp"
#include "host/web/windows.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace parlowen::app {
class App;
}

namespace parlowen::host::web {

class TestOps;
class WsSession;
struct HttpConn;

namespace asio = boost::asio;

class Server : public Connections {
public:
    explicit Server(asio::io_context& ioc);
    ~Server() override;

    void bind(app::App& app, WebWindows& windows, TestOps& ops);
    // Listens on 127.0.0.1:port (0: any free port) and starts accepting.
    Status listen(std::uint16_t port, std::string token);
    std::uint16_t port() const { return config_.port; }

    // On the loop thread: stops accepting, closes every connection (the WebSocket ones with
    // a close frame), and forces what is still open after a grace period.
    void begin_stop();

    // Frames sent to a label count against its backlog until they are written (or dropped).
    void send_to(std::string label, std::string frame) override;
    void send_all(std::string frame) override;
    void close_label(std::string label) override;
    bool has_room(std::string_view label) override { return backlog_.has_room(label); }
    core::Task<void> wait_for_room(std::string label) override { return backlog_.wait_for_room(std::move(label)); }

private:
    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve_http(asio::ip::tcp::socket socket);
    asio::awaitable<void> serve_bridge(std::shared_ptr<WsSession> session, Request req);
    // Checks an upgrade request for /bridge; a refusal to send, or none and the label.
    std::optional<Response> refuse_bridge(const Request& req, std::string& label) const;
    void on_frame(const std::shared_ptr<WsSession>& session, std::string text);
    void forget(std::uint64_t id);

    asio::io_context& ioc_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer drain_timer_;
    HttpConfig config_;
    app::App* app_ = nullptr;
    WebWindows* windows_ = nullptr;
    TestOps* ops_ = nullptr;
    bool stopping_ = false;
    std::uint64_t next_id_ = 1;
    // Loop thread only.
    std::map<std::uint64_t, std::shared_ptr<HttpConn>> http_;
    std::map<std::uint64_t, std::shared_ptr<WsSession>> bridges_;
    Backlog backlog_;
};

}  // namespace parlowen::host::web
