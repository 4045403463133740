// The peer of the page benchmarks: the plainest way to put a program's terminal output into the
// same emulator. It serves the bare page (a folder of static files) and, on the WebSocket
// /pty, runs one program on a pseudo-terminal per connection, sends every read of it as one
// binary frame and writes what the page types into it. The page acknowledges what its emulator
// has parsed; at 4 MiB unacknowledged the reading pauses until less than 1 MiB is, the same
// marks as the application's sessions, so both sides can keep the emulator equally busy.
// Listens on 127.0.0.1 only and ends when its standard input closes (its runner is gone).
//
//   bench_pty_feed --dir FOLDER
//   prints "PTY_FEED http://127.0.0.1:PORT/" once it listens
//
// Messages of the page (JSON text): {"start": [program, args...], "cols": N, "rows": N},
// {"ack": bytes}, {"input": text}. Of the feed: binary output, then {"end": true}.
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::int64_t kHighMark = 4 * 1024 * 1024;
constexpr std::int64_t kLowMark = 1024 * 1024;

std::string folder;

std::string content_type(const std::string& path) {
    auto ends = [&](const char* s) { return path.ends_with(s); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".woff")) return "font/woff";
    return "application/octet-stream";
}

http::response<http::string_body> answer(const http::request<http::string_body>& req) {
    std::string path(req.target().substr(0, req.target().find('?')));
    if (path == "/" || path.empty()) path = "/bare.html";
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.keep_alive(req.keep_alive());
    const auto file = std::filesystem::path(folder) / path.substr(1);
    if (path.find("..") != std::string::npos || !std::filesystem::is_regular_file(file)) {
        res.result(http::status::not_found);
        res.body() = "not found";
    } else {
        std::ifstream in(file, std::ios::binary);
        res.body().assign(std::istreambuf_iterator<char>(in), {});
        res.set(http::field::content_type, content_type(path));
    }
    res.prepare_payload();
    return res;
}

struct Child {
    int master = -1;
    pid_t pid = -1;
};

Child start(const std::vector<std::string>& argv, unsigned short cols, unsigned short rows) {
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    winsize ws{};
    ws.ws_col = cols;
    ws.ws_row = rows;
    Child c;
    c.pid = ::forkpty(&c.master, nullptr, nullptr, &ws);
    if (c.pid == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return c;
}

// One page connection: its program, its reader and the flow marks.
struct Feed : std::enable_shared_from_this<Feed> {
    explicit Feed(websocket::stream<beast::tcp_stream> s) : ws(std::move(s)), wake(ws.get_executor()) {}

    websocket::stream<beast::tcp_stream> ws;
    asio::steady_timer wake;  // cancelled by acknowledgements
    std::unique_ptr<asio::posix::stream_descriptor> pty;
    Child child;
    std::int64_t unacked = 0;
    bool writing_text = false;

    ~Feed() {
        if (child.pid > 0) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
        }
    }

    static asio::awaitable<void> read_pty(std::shared_ptr<Feed> self) {
        std::vector<char> buffer(65536);
        for (;;) {
            auto [ec, n] = co_await self->pty->async_read_some(asio::buffer(buffer), use_tuple);
            if (ec) break;  // EIO once the program and its children are gone
            self->ws.binary(true);
            auto [wec, wn] = co_await self->ws.async_write(asio::buffer(buffer.data(), n), use_tuple);
            if (wec) co_return;
            self->unacked += static_cast<std::int64_t>(n);
            if (self->unacked < kHighMark) continue;
            while (self->unacked >= kLowMark) {
                // The application's rule too: 500 ms without an acknowledgement forgets the rest.
                self->wake.expires_after(std::chrono::milliseconds(500));
                auto [wake_ec] = co_await self->wake.async_wait(use_tuple);
                if (!wake_ec) self->unacked = 0;
            }
        }
        self->ws.text(true);
        const std::string end = R"({"end":true})";
        (void)co_await self->ws.async_write(asio::buffer(end), use_tuple);
    }

    void on_message(const std::string& text) {
        const auto msg = nlohmann::json::parse(text, nullptr, false);
        if (!msg.is_object()) return;
        if (msg.contains("start") && !pty) {
            child = start(msg["start"].get<std::vector<std::string>>(), msg.value("cols", 80), msg.value("rows", 24));
            pty = std::make_unique<asio::posix::stream_descriptor>(ws.get_executor(), child.master);
            asio::co_spawn(ws.get_executor(), read_pty(shared_from_this()), asio::detached);
        } else if (msg.contains("ack")) {
            unacked = std::max<std::int64_t>(0, unacked - msg["ack"].get<std::int64_t>());
            if (unacked < kLowMark) wake.cancel();
        } else if (msg.contains("input") && pty) {
            const std::string in = msg["input"].get<std::string>();
            (void)!::write(child.master, in.data(), in.size());
        }
    }
};

asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        auto [ec, n] = co_await http::async_read(stream, buffer, req, use_tuple);
        if (ec) co_return;
        if (websocket::is_upgrade(req)) {
            auto feed = std::make_shared<Feed>(websocket::stream<beast::tcp_stream>(std::move(stream)));
            feed->ws.read_message_max(1 << 20);
            auto [aec] = co_await feed->ws.async_accept(req, use_tuple);
            if (aec) co_return;
            beast::flat_buffer in;
            for (;;) {
                auto [rec, rn] = co_await feed->ws.async_read(in, use_tuple);
                if (rec) break;
                feed->on_message(beast::buffers_to_string(in.data()));
                in.consume(in.size());
            }
            if (feed->child.pid > 0) ::kill(feed->child.pid, SIGHUP);
            feed->wake.cancel();
            co_return;
        }
        auto res = answer(req);
        auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
        if (wec || !res.keep_alive()) co_return;
    }
}

asio::awaitable<void> accept(tcp::acceptor& acceptor) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) co_return;
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0) folder = argv[i + 1];
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: bench_pty_feed --dir FOLDER\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    asio::io_context ioc{1};
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    std::printf("PTY_FEED http://127.0.0.1:%u/\n", acceptor.local_endpoint().port());
    std::fflush(stdout);
    asio::co_spawn(ioc, accept(acceptor), asio::detached);
    // Ends with its runner: standard input closes when the runner exits, however it exits.
    asio::posix::stream_descriptor input(ioc, ::dup(STDIN_FILENO));
    char byte;
    input.async_read_some(asio::buffer(&byte, 1), [&](boost::system::error_code, std::size_t) { ioc.stop(); });
    ioc.run();
    return 0;
}
