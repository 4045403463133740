/*
 * Keeps one running process per folder by means of a file lock. Whoever gets the lock binds a
 * socket and serves it on a thread; a process that finds the lock taken connects instead and sends
 * its arguments as JSON behind a four-byte length in network order. The lock alone decides who is
 * primary, the socket only carries messages. On destruction a byte in a pipe wakes the thread,
 * which is joined before the socket file is removed and the lock let go.
 */
#include "platform/linux/single_instance.hpp"

#include "core/files.hpp"
#include "core/unicode.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace parlowen::platform {

namespace {

constexpr std::size_t kMaxMessage = 1u << 20;   // a command line, not a file
constexpr int kPeerTimeoutMs = 2000;             // a peer that stalls must not hold the listener

// Also true when the peer hung up or the descriptor failed; the send or recv that follows then
// reports it.
bool wait_fd(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int rc = ::poll(&p, 1, timeout_ms);
        if (rc < 0 && errno == EINTR) continue;
        return rc > 0;
    }
}

bool write_all(int fd, const void* data, std::size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
        if (!wait_fd(fd, POLLOUT, kPeerTimeoutMs)) return false;
        // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE, which ends the
        // process by default.
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool read_all(int fd, void* data, std::size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        if (!wait_fd(fd, POLLIN, kPeerTimeoutMs)) return false;
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the peer closed before all n bytes came; a partial message counts as a
        // failure.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

Result<sockaddr_un> socket_address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating NUL must fit too: with Linux's 108-byte sun_path, the longest path accepted
    // is 107 bytes.
    if (path.size() >= sizeof(addr.sun_path)) return fail(path + ": path too long for a socket");
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

Status hand_over(const std::string& sock_path, const HandOver& self) {
    auto addr = socket_address(sock_path);
    if (!addr) return std::move(addr).take_error();
    nlohmann::json msg = {{"args", self.args}, {"cwd", self.cwd}};
    // Arguments and folder names may hold bytes that are not UTF-8. The replace handler puts
    // U+FFFD in their place, where the default handler would throw.
    std::string body = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::uint32_t len = htonl(static_cast<std::uint32_t>(body.size()));

    // The running instance may hold the lock but not yet listen: retry briefly.
    int last_err = 0;
    // 40 tries 50 ms apart give the primary about two seconds to start listening. Only the connect
    // is retried: once connected, a failure is final, so the same message is not sent twice.
    for (int attempt = 0; attempt < 40; ++attempt) {
        core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return fail("socket: " + core::os_error_text(errno));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) == 0) {
            char ack = 0;
            if (write_all(fd.get(), &len, sizeof len) && write_all(fd.get(), body.data(), body.size()) &&
                read_all(fd.get(), &ack, 1) && ack == 1) {
                return {};
            }
            return fail("hand-over to the running instance failed");
        }
        last_err = errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fail("connect " + sock_path + ": " + core::os_error_text(last_err));
}

}  // namespace

struct SingleInstance::Impl {
    // Declared first and so destroyed last: the lock outlives the sockets and the pipe.
    core::UniqueFd lock;
    core::UniqueFd listener;
    core::UniqueFd wake_read, wake_write;
    std::string sock_path;
    OnHandOver on_hand_over;
    std::thread thread;

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno == EINTR) continue;
            // The wake pipe is checked before the listener, so shutdown wins over a connection
            // that is already waiting.
            if (rc < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            core::UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer) continue;
            serve_peer(peer.get());
        }
    }

    void serve_peer(int fd) {
        ucred cred{};
        socklen_t cred_len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0 || cred.uid != ::getuid()) return;
        std::uint32_t len = 0;
        if (!read_all(fd, &len, sizeof len)) return;
        len = ntohl(len);
        // Refusals here send no ack; the caller closes the peer, and the sender's read of the ack
        // fails.
        if (len > kMaxMessage) return;
        std::string body(len, '\0');
        if (!read_all(fd, body.data(), body.size())) return;
        // With exceptions off, bad JSON yields a discarded value, which is_object() rejects.
        auto msg = nlohmann::json::parse(body, nullptr, false);
        if (!msg.is_object() || !msg.contains("args") || !msg["args"].is_array()) return;
        HandOver h;
        for (const auto& a : msg["args"]) {
            if (!a.is_string()) return;
            h.args.push_back(a.get<std::string>());
        }
        // The folder is optional: when missing or not a string, cwd stays empty and the hand-over
        // still counts.
        if (auto it = msg.find("cwd"); it != msg.end() && it->is_string()) h.cwd = it->get<std::string>();
        // Sent before the callback runs, so a slow callback cannot run out the sender's timeout.
        // It says that the message was understood, not that it was acted on.
        char ack = 1;
        (void)write_all(fd, &ack, 1);
        if (on_hand_over) on_hand_over(std::move(h));
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The thread uses Impl's members, so it must end before they do. The socket file is removed while
// the lock is still held; after the release, a new primary could have bound the same path and
// would lose its socket.
SingleInstance::~SingleInstance() {
    if (!impl_) return;
    if (impl_->wake_write) {
        char b = 0;
        (void)::write(impl_->wake_write.get(), &b, 1);
    }
    if (impl_->thread.joinable()) impl_->thread.join();
    ::unlink(impl_->sock_path.c_str());
}

std::string SingleInstance::default_dir() {
    // A relative path is ignored, as it would mean a different folder for each working directory.
    if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && rt[0] == '/') {
        return std::string(rt) + "/parlowen";
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
    // The user id keeps users apart in a shared temp folder: id 1000 gives /tmp/parlowen-1000 when
    // TMPDIR is unset.
    return base + "/parlowen-" + std::to_string(::getuid());
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::string& dir, const HandOver& self,
                                                                 OnHandOver on_hand_over) {
    if (auto st = core::ensure_private_dir(dir); !st) return std::move(st).take_error();
    const std::string lock_path = dir + "/instance.lock";
    const std::string sock_path = dir + "/instance.sock";

    // The file's existence means nothing, only the flock on it does. The kernel drops that when
    // the process ends, even by a crash, so the file can stay. O_CLOEXEC stops programs started
    // from here from inheriting the descriptor and keeping the lock.
    core::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail("open " + lock_path + ": " + core::os_error_text(errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return fail("lock " + lock_path + ": " + core::os_error_text(errno));
        if (auto st = hand_over(sock_path, self); !st) return std::move(st).take_error();
        return std::unique_ptr<SingleInstance>{};
    }

    // We hold the lock, so a socket file left here belongs to an instance that is gone.
    ::unlink(sock_path.c_str());
    auto addr = socket_address(sock_path);
    if (!addr) return std::move(addr).take_error();
    auto impl = std::make_unique<Impl>();
    impl->listener = core::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl->listener) return fail("socket: " + core::os_error_text(errno));
    // Creates the socket file with mode 0600. The mask belongs to the whole process, so it is put
    // back right after the bind.
    mode_t old = ::umask(0177);
    int rc = ::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un));
    int bind_err = errno;
    ::umask(old);
    if (rc != 0) return fail("bind " + sock_path + ": " + core::os_error_text(bind_err));
    if (::listen(impl->listener.get(), 8) != 0) return fail("listen " + sock_path + ": " + core::os_error_text(errno));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe: " + core::os_error_text(errno));
    impl->wake_read = core::UniqueFd(pipe_fds[0]);
    impl->wake_write = core::UniqueFd(pipe_fds[1]);
    impl->lock = std::move(lock);
    impl->sock_path = sock_path;
    impl->on_hand_over = std::move(on_hand_over);
    // The thread reads these fields without a mutex, so all of them are set before it starts. The
    // raw pointer stays valid because moving the unique_ptr does not move the Impl.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->serve(); });
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
}

}  // namespace parlowen::platform
