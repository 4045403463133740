// The webhook sender against receivers on 127.0.0.1: a plain HTTP one that answers by path, and
// `openssl s_server` with a self-signed certificate for the TLS check.
#include "webhook/webhook.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::webhook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives post_webhook over real loopback sockets and checks both the returned Status and what
// reached the other end. Receiver serves plain HTTP on its own thread, picks the answer by path
// and records each request under a mutex for the test to read back. TlsReceiver runs openssl in a
// child process and waits for its port to open. This limit bounds each post to Receiver, so a
// stalled one costs 300 ms, while the TLS test allows 5 s.
constexpr std::chrono::milliseconds kShortLimit{300};

// Binds to port 0, so the kernel picks a free port, which getsockname then reads back into `port`.
// The caller owns the returned descriptor. A failed bind or listen aborts the test program.
int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) std::abort();
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Answers each request by its path; "/stall" is never answered. Stops with the object, and by
// itself a minute after it started should a test forget it.
class Receiver {
public:
    struct Request {
        std::string head;
        std::string body;
    };

    Receiver() : fd_(listen_loopback(port_)), thread_([this] { serve(); }) {}
    // The listening socket is closed only after the join, so serve() never polls a closed
    // descriptor.
    ~Receiver() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy, since the server thread may append while the test looks at the list.
    std::vector<Request> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    // `path` is the rest of the head, such as "/ok HTTP/1.1" and the headers, so only prefixes are
    // compared. That also lets a test append a token to a path.
    static std::string answer_for(const std::string& path) {
        if (path.starts_with("/ok")) return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (path.starts_with("/empty")) return "HTTP/1.1 204 No Content\r\n\r\n";
        // A 307 obliges the client to repeat the method and body, so the second request is again a
        // POST.
        if (path.starts_with("/to-ok")) return "HTTP/1.1 307 Temporary Redirect\r\nLocation: /ok\r\nContent-Length: 0\r\n\r\n";
        if (path.starts_with("/to-ftp")) {
            return "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1:1/x\r\nContent-Length: 0\r\n\r\n";
        }
        if (path.starts_with("/to-file")) return "HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n";
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found";
    }

    void serve() {
        const auto until = std::chrono::steady_clock::now() + 60s;
        // Stalled connections stay open until the thread ends; closing one early would end the
        // client's wait before its time limit.
        std::vector<int> held;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout bounds how long an idle loop takes to notice stop_.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            Request req = read_request(conn);
            // For "POST /ok HTTP/1.1" the space is at 4, so the path starts at 5. With no space,
            // npos + 1 wraps to 0 and the whole head is used.
            const std::string path = req.head.substr(req.head.find(' ') + 1);
            {
                // Recorded before the answer is written, so a test that has its answer also finds
                // the request in requests().
                std::lock_guard lock(mu_);
                requests_.push_back(req);
            }
            if (path.starts_with("/stall")) {
                held.push_back(conn);
                continue;
            }
            const std::string answer = answer_for(path);
            (void)!::write(conn, answer.data(), answer.size());
            ::close(conn);
        }
        for (int conn : held) ::close(conn);
    }

    // Reads until the head and the announced body are in. `need` starts at npos, which keeps the
    // loop going until the blank line is found. With that at offset 100 and a length of 20, it
    // becomes 100 + 4 + 20 = 124. Five seconds of silence, a closed connection or a read error
    // ends the loop with what has arrived.
    static Request read_request(int conn) {
        std::string data;
        char buf[4096];
        std::size_t need = std::string::npos;
        while (data.size() < need) {
            pollfd p{conn, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            data.append(buf, static_cast<std::size_t>(n));
            const std::size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos && need == std::string::npos) {
                std::size_t length = 0;
                const std::size_t at = data.find("Content-Length: ");
                // 16 is the length of "Content-Length: ", and stoul stops at the line end. A match
                // past `end` belongs to the body and is ignored; without the header the length
                // stays 0.
                if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
                need = end + 4 + length;
            }
        }
        const std::size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos) return {data, {}};
        return {data.substr(0, end), data.substr(end + 4)};
    }

    // Must stay above fd_: listen_loopback fills it while fd_ is initialised, and a later `= 0`
    // would wipe the port.
    std::uint16_t port_ = 0;
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Request> requests_;
    // Declared last, so the thread starts once all the members serve() uses exist.
    std::thread thread_;
};

TEST(Webhook, OnlyHttpAndHttpsAddressesAreTried) {
    EXPECT_TRUE(check_webhook_url("https://hooks.example/x"));
    EXPECT_TRUE(check_webhook_url("http://127.0.0.1/x"));
    // The scheme is matched as written: capitals and a leading space are refused too.
    for (const char* bad : {"HTTPS://hooks.example/x", " https://hooks.example/x", "ftp://x", "hooks.example", ""}) {
        EXPECT_EQ(check_webhook_url(bad).error(), "webhook URL must start with http(s)://") << bad;
    }
}

TEST(Webhook, PostsTheTextUnderThreeKeys) {
    Receiver receiver;
    // The newline, quotes and non-ASCII letters must survive JSON escaping and the trip over the
    // socket.
    const std::string text = "line one\nline \"two\" — é ✓";
    ASSERT_TRUE(post_webhook(receiver.url("/ok"), text, kShortLimit));
    const auto requests = receiver.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].head.starts_with("POST /ok HTTP/1.1\r\n")) << requests[0].head;
    EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/json"), std::string::npos);
    EXPECT_EQ(requests[0].body, webhook_body(text));
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body, (nlohmann::json{{"content", text}, {"message", text}, {"text", text}}));
    EXPECT_EQ(webhook_body("a\"b"), R"({"content":"a\"b","message":"a\"b","text":"a\"b"})");
}

TEST(Webhook, StatusDecidesAndTheAddressNeverShows) {
    Receiver receiver;
    EXPECT_TRUE(post_webhook(receiver.url("/empty"), "x", kShortLimit));
    EXPECT_TRUE(post_webhook(receiver.url("/to-ok"), "x", kShortLimit));  // redirects within http are followed
    // Recognisable marks in both path and query, searched for in each error below.
    const std::string token = "/T0KEN-abc?key=SECRET-42";
    const std::pair<std::string, std::string> failing[] = {
        {"/missing" + token, "webhook: HTTP status 404"},
        {"/stall" + token, "webhook: "},
        {"/to-ftp" + token, "webhook: "},
        {"/to-file" + token, "webhook: "},
    };
    for (const auto& [path, head] : failing) {
        const Status st = post_webhook(receiver.url(path), "x", kShortLimit);
        ASSERT_FALSE(st) << path;
        EXPECT_TRUE(st.error().starts_with(head)) << st.error();
        EXPECT_EQ(st.error().find("T0KEN"), std::string::npos) << st.error();
        EXPECT_EQ(st.error().find("SECRET"), std::string::npos) << st.error();
        EXPECT_EQ(st.error().find("127.0.0.1"), std::string::npos) << st.error();
    }
    // The redirect to another scheme was refused, not followed.
    for (const auto& r : receiver.requests()) EXPECT_FALSE(r.head.starts_with("GET")) << r.head;
    // Listening and closing at once yields a port where a connection is refused.
    std::uint16_t closed_port = 0;
    ::close(listen_loopback(closed_port));
    const Status refused = post_webhook("http://127.0.0.1:" + std::to_string(closed_port) + token, "x", kShortLimit);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "webhook: Couldn't connect to server");  // curl's own text names the host
}

// `openssl s_server` with a fresh self-signed certificate for 127.0.0.1.
class TlsReceiver {
public:
    TlsReceiver() {
        // mkdtemp overwrites the X's in place, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "webhook-tls-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        const std::string make_cert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                      (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() +
                                      " >/dev/null 2>&1";
        ok_ = std::system(make_cert.c_str()) == 0;
        // Only the port number is kept; the socket is closed so that s_server can bind the port
        // itself.
        const int fd = listen_loopback(port_);
        ::close(fd);
        pid_ = ::fork();
        // execlp returns only if openssl could not be started. _exit then ends the child without
        // running the test program's exit handlers.
        if (pid_ == 0) {
            const std::string accept = "127.0.0.1:" + std::to_string(port_);
            const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
            ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert",
                     cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until it accepts connections.
        for (int i = 0; i < 500 && !accepting(); ++i) std::this_thread::sleep_for(10ms);
    }
    ~TlsReceiver() {
        // The guard matters: after a failed fork pid_ is -1, and kill(-1) would signal every
        // process it is permitted to. waitpid then reaps the child before its key files are
        // removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }
    bool ready() const { return ok_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    // Probes with a real connection, closed at once. The constructor tries up to 500 times, 10 ms
    // apart, so it sleeps about 5 s at most.
    bool accepting() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }

    fs::path dir_;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

TEST(Webhook, UntrustedCertificatesAreRefused) {
    TlsReceiver receiver;
    ASSERT_TRUE(receiver.ready()) << "openssl could not make a certificate";
    const Status st = post_webhook(receiver.url(), "x", 5s);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("webhook: ")) << st.error();
    // The prefix alone would also fit a timeout or a refused connection; this word ties the
    // failure to the certificate check.
    EXPECT_NE(st.error().find("certificate"), std::string::npos) << st.error();
}

}  // namespace
}  // namespace parlowen::webhook
