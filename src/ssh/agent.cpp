/*
 * Talks to the SSH agent over the Unix socket named in the environment. A request goes out as a
 * four-byte length and a body, and the reply is read back in the same form. Every wait for the
 * socket runs through wait_for, so a stop request is noticed between polls. Nothing matches
 * replies to requests but their order, so after a failed or abandoned exchange the connection may
 * be out of step and must not carry another.
 */
#include "ssh/agent.hpp"

#include "core/unicode.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace parlowen::ssh {

namespace {

// Granularity at which a wait asks whether to stop; the agent is local, so replies are quick
// unless it asks the user something.
constexpr int kPollMs = 50;

// Asks `stop` before the first poll, so a stop already requested ends the wait at once. There is
// no time limit of its own. A hang-up or socket error also counts as ready, and the read or send
// that follows reports it.
Status wait_for(int fd, short events, const StopCheck& stop) {
    for (;;) {
        if (stop()) return abandoned();
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, kPollMs);
        if (n > 0) return {};
        if (n < 0 && errno != EINTR) return fail(core::os_error_text(errno));
    }
}

Status read_exact(int fd, std::uint8_t* out, std::size_t n, const StopCheck& stop) {
    std::size_t got = 0;
    while (got < n) {
        if (auto st = wait_for(fd, POLLIN, stop); !st) return st;
        ssize_t r = ::read(fd, out + got, n - got);
        if (r == 0) return fail("the agent closed the connection");
        if (r < 0) {
            // Readiness is only a hint: go back to waiting, which also asks `stop` again.
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(core::os_error_text(errno));
        }
        got += static_cast<std::size_t>(r);
    }
    return {};
}

}  // namespace

// The key blob begins with its type as a string. A blob too short for that gives an empty type,
// which is_certificate then takes as no certificate.
std::string AgentIdentity::type() const {
    WireReader r(blob);
    auto t = r.string();
    return t ? std::string(as_text(*t)) : std::string();
}

bool AgentIdentity::is_certificate() const {
    const std::string t = type();
    return t.ends_with("-cert-v01@openssh.com") || t.ends_with("-cert-v00@openssh.com");
}

Status write_agent_message(int fd, Bytes message, const StopCheck& stop) {
    std::vector<std::uint8_t> framed;
    framed.reserve(message.size() + 4);
    put_string(framed, message);
    std::size_t sent = 0;
    while (sent < framed.size()) {
        if (auto st = wait_for(fd, POLLOUT, stop); !st) return st;
        // MSG_NOSIGNAL turns a connection closed by the agent into an error here; otherwise
        // SIGPIPE could end the process.
        ssize_t w = ::send(fd, framed.data() + sent, framed.size() - sent, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(core::os_error_text(errno));
        }
        sent += static_cast<std::size_t>(w);
    }
    return {};
}

Result<std::vector<std::uint8_t>> read_agent_message(int fd, const StopCheck& stop) {
    std::uint8_t head[4];
    if (auto st = read_exact(fd, head, 4, stop); !st) return std::move(st).take_error();
    // Most significant byte first: 00 00 01 04 is 260.
    std::uint32_t len = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                        (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
    // Checked before the buffer is allocated, so a garbled length cannot ask for gigabytes. Zero
    // is refused because a message has at least its type byte.
    if (len == 0 || len > agent_max_message) return fail("malformed agent message");
    std::vector<std::uint8_t> body(len);
    if (auto st = read_exact(fd, body.data(), len, stop); !st) return std::move(st).take_error();
    return body;
}

Result<AgentClient> AgentClient::connect() {
    const char* path = std::getenv("SSH_AUTH_SOCK");
    if (path == nullptr || *path == '\0') return fail("SSH_AUTH_SOCK is not set");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equality is refused too, as the terminating NUL needs a byte; the strcpy below relies on
    // this check.
    if (std::strlen(path) >= sizeof addr.sun_path) return fail(core::os_error_text(ENAMETOOLONG));
    std::strcpy(addr.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(core::os_error_text(errno));
    while (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return fail(core::os_error_text(err));
    }
    return AgentClient(fd);
}

// The source gives up its descriptor, so only one destructor closes it.
AgentClient::AgentClient(AgentClient&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AgentClient::~AgentClient() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::vector<std::uint8_t>> AgentClient::exchange(Bytes message, const StopCheck& stop) {
    if (auto st = write_agent_message(fd_, message, stop); !st) return std::move(st).take_error();
    return read_agent_message(fd_, stop);
}

Result<std::vector<AgentIdentity>> AgentClient::list_identities(const StopCheck& stop) {
    const std::uint8_t request[] = {agent_request_identities};
    auto reply = exchange(request, stop);
    if (!reply) return std::move(reply).take_error();
    std::vector<AgentIdentity> out;
    WireReader r(*reply);
    // Another kind of reply, such as a refusal, is not an error: it looks like an agent without
    // keys.
    if (r.byte() != agent_identities_answer) return out;
    auto count = r.u32();
    if (!count) return fail("malformed identities answer");
    // The count is not used to reserve memory. One larger than the reply holds fails at the first
    // missing string, and the identities read so far are dropped.
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto blob = r.string();
        auto comment = r.string();
        if (!blob || !comment) return fail("malformed identities answer");
        out.push_back({std::vector<std::uint8_t>(blob->begin(), blob->end()), std::string(as_text(*comment))});
    }
    return out;
}

}  // namespace parlowen::ssh
