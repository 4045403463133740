// Plain Beast clients for the test host's tests: one HTTP request at a time, and a bridge
// connection that talks like a page. Every wait has a generous limit so that a host that
// never answers fails the test instead of hanging it; the limit measures nothing.
#pragma once

#include "support/eventually.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace parlowen::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

using Headers = std::vector<std::pair<std::string, std::string>>;

inline http::response<http::string_body> http_request(std::uint16_t port, http::verb method, const std::string& target,
                                                      const Headers& headers = {}) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) req.insert(name, value);
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    if (method == http::verb::head) parser.skip(true);
    beast::error_code ec;
    stream.expires_after(kHangGuard);
    http::async_read(stream, buffer, parser, [&](beast::error_code e, std::size_t) { ec = e; });
    ioc.run();
    if (ec) throw std::runtime_error("HTTP read: " + ec.message());
    return parser.release();
}

inline http::response<http::string_body> http_get(std::uint16_t port, const std::string& target,
                                                  const Headers& headers = {}) {
    return http_request(port, http::verb::get, target, headers);
}

class BridgeClient {
public:
    // Connects to ws://127.0.0.1:PORT<target>. On a refused upgrade, `refused_status` holds
    // the HTTP status and the client is unusable.
    BridgeClient(std::uint16_t port, const std::string& target, const Headers& headers = {}) : ws_(ioc_) {
        beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
        ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        websocket::response_type res;
        beast::error_code ec;
        ws_.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
        if (ec) {
            refused_status = res.result_int();
            if (refused_status == 0) throw std::runtime_error("handshake: " + ec.message());
        }
        ws_.read_message_max(128 * 1024 * 1024);
    }

    std::optional<unsigned> refused_status;

    void send_text(const std::string& text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }
    void send_binary(const std::string& bytes) {
        ws_.binary(true);
        ws_.write(asio::buffer(bytes));
        ws_.text(true);
    }

    // The next frame as text; throws when the connection ends (`closed` then says so).
    std::string read_text() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        beast::get_lowest_layer(ws_).expires_after(kHangGuard);
        ws_.async_read(buffer, [&](beast::error_code e, std::size_t) { ec = e; });
        ioc_.restart();
        ioc_.run();
        if (ec) {
            closed = ec == websocket::error::closed;
            throw std::runtime_error("bridge read: " + ec.message());
        }
        return beast::buffers_to_string(buffer.data());
    }

    json read() { return json::parse(read_text()); }

    // Sends a call and reads until its answer; events that arrive first are kept in `events`.
    json call(const std::string& cmd, const json& args = json::object()) {
        const std::uint64_t id = next_id_++;
        send_text(json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
        for (;;) {
            json msg = read();
            if (msg.contains("event")) {
                events.push_back(std::move(msg));
                continue;
            }
            if (msg.value("id", json()) == id) return msg;
            throw std::runtime_error("unexpected frame: " + msg.dump());
        }
    }

    // The answer's value; throws with the error text when the call failed.
    json ok(const std::string& cmd, const json& args = json::object()) {
        json reply = call(cmd, args);
        if (!reply.contains("ok")) throw std::runtime_error(cmd + " failed: " + reply.dump());
        return reply["ok"];
    }

    // Reads until the host closes the connection; returns the close reason's code.
    int read_until_closed() {
        for (;;) {
            try {
                json msg = read();
                if (msg.contains("event")) events.push_back(std::move(msg));
            } catch (const std::runtime_error&) {
                if (!closed) throw;
                return static_cast<int>(ws_.reason().code);
            }
        }
    }

    std::vector<json> events;
    bool closed = false;

private:
    asio::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_;
    std::uint64_t next_id_ = 1;
};

}  // namespace parlowen::testing
