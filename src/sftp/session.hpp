// SFTP sessions of the file-manager windows: opening an SFTP client on an SSH connection
// (open_sftp), the step limit every remote step runs under (with_step_timeout), the shared
// session object (SftpConnection) and the application-wide table of open sessions (SftpManager,
// get_sftp_session).
//
// A session lives while somebody holds its SftpConnection: the table entry, a command that looked
// it up, an edit watcher for one check cycle. Releasing the last holder shuts the SFTP client down
// and then releases the SSH connection (its jump connections last). Edit watchers hold only a
// weak reference; when the session ends they get one last lease on the session's parts, so that a
// save they have not uploaded yet still reaches the server (see edit.hpp).
#pragma once

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/sync.hpp"
#include "sftp/client/client.hpp"
#include "sftp/client/stream.hpp"
#include "ssh/connect.hpp"
#include "ssh/connection.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace parlowen::sftp {

// Every remote step of the SFTP commands, the transfers and the edit watcher.
inline constexpr std::chrono::seconds step_limit{20};

// The SFTP client's own reply limit on the sessions of the file-manager windows. It lies beyond
// the step limit and the transfers' stall limit, so that a server that stops answering is
// reported by those, with their own texts ("{step}: timed out", "read stalled — connection
// lost?"), and it bounds only the requests nothing else bounds (an edit's copy and close).
inline constexpr std::chrono::seconds window_request_limit{60};

inline constexpr std::string_view no_such_session_error = "no such sftp session";

// The byte stream of an SSH channel that carries the "sftp" subsystem. Closing it closes the
// channel (from `executor`); the channel's end (or the connection's) is the stream's end.
std::shared_ptr<SftpStream> channel_stream(std::shared_ptr<ssh::Channel> channel,
                                           core::asio::any_io_executor executor);

// A new session channel on the connection, the "sftp" subsystem on it, and an SFTP client
// started on the channel. No limit of its own (callers use the step "sftp setup"). Errors:
// "open channel failed: {}", "request sftp failed: {}", "sftp init failed: {}".
core::Task<Result<std::shared_ptr<SftpClient>>> open_sftp(ssh::ConnectionPtr connection,
                                                          ClientOptions options = {});

namespace detail {
template <class T>
Error step_error(std::string_view step, const T& failure) {
    std::string text(step);
    text += ": ";
    if constexpr (std::is_same_v<T, SftpError>) {
        text += failure.text;
    } else {
        text += failure;
    }
    return Error{std::move(text)};
}

template <class T>
core::Task<Result<T>> run_step(std::string step, core::Task<SftpResult<T>> task, core::Clock& clock) {
    auto done = co_await core::with_timeout(clock, step_limit, std::move(task));
    if (!done) co_return fail(step + ": timed out");
    if (!done->ok()) co_return step_error(step, done->failure());
    if constexpr (std::is_void_v<T>) {
        co_return Result<T>();
    } else {
        co_return Result<T>(std::move(*done).value());
    }
}

template <class T>
core::Task<Result<T>> run_step(std::string step, core::Task<Result<T>> task, core::Clock& clock) {
    auto done = co_await core::with_timeout(clock, step_limit, std::move(task));
    if (!done) co_return fail(step + ": timed out");
    if (!done->ok()) co_return step_error(step, done->error());
    co_return std::move(*done);
}
}  // namespace detail

// Runs one remote step under the 20 s step limit, measured on `clock` from the call: the step's
// value; "{step}: {error}" when it fails; "{step}: timed out" when the limit passes first (the
// step is then cancelled and its request given up). A value that arrives as the limit passes is
// kept. The step yields an SftpResult<T> (a client request) or a Result<T> (open_sftp).
template <class T>
core::Task<Result<T>> with_step_timeout(std::string step, core::Task<SftpResult<T>> task,
                                        core::Clock& clock = core::system_clock()) {
    return detail::run_step<T>(std::move(step), std::move(task), clock);
}
template <class T>
core::Task<Result<T>> with_step_timeout(std::string step, core::Task<Result<T>> task,
                                        core::Clock& clock = core::system_clock()) {
    return detail::run_step<T>(std::move(step), std::move(task), clock);
}

// The same for a request sent earlier (SftpClient::send_...): the 20 s count from its sending,
// on the session's own clock, and the session's reaper keeps them, so no timer is set for it.
template <class T>
core::Task<Result<T>> with_step_timeout(std::string step, SentRequest<T> request) {
    auto done = co_await request.result_within(step_limit);
    if (!done.ok()) {
        if (done.failure().kind == ErrorKind::deadline) co_return fail(step + ": timed out");
        co_return detail::step_error(step, done.failure());
    }
    if constexpr (std::is_void_v<T>) {
        co_return Result<T>();
    } else {
        co_return Result<T>(std::move(done).value());
    }
}

// Whether an error is a step's "{step}: timed out": the server stopped answering it.
inline bool step_timed_out(std::string_view error) { return error.ends_with(": timed out"); }

// What one SFTP session is made of. Destroying it shuts the client down, then releases the SSH
// connection that carries it (which closes once nobody else, such as a terminal session, holds it).
struct SessionParts {
    SessionParts(std::shared_ptr<SftpClient> client_, ssh::SshConnection ssh_, core::Clock& clock_)
        : client(std::move(client_)), ssh(std::move(ssh_)), clock(&clock_) {}
    ~SessionParts();
    SessionParts(const SessionParts&) = delete;
    SessionParts& operator=(const SessionParts&) = delete;

    std::shared_ptr<SftpClient> client;
    ssh::SshConnection ssh;  // empty for a session over another stream (tests)
    core::Clock* clock;      // where this session's step limits are measured
};

// Told when an SftpConnection's last holder lets go, with a lease that keeps the session's parts
// open for as long as the listener keeps it. Called on the thread that dropped the last reference;
// it must not block or wait.
class SessionEndListener {
public:
    virtual ~SessionEndListener() = default;
    virtual void on_session_end(std::shared_ptr<SessionParts> lease) = 0;
};

// One open SFTP session of an SFTP window, shared by reference count (SftpConnectionPtr).
class SftpConnection {
public:
    SftpConnection(std::shared_ptr<SftpClient> client, ssh::SshConnection ssh,
                   core::Clock& clock = core::system_clock());
    // Hands a lease to every listener still alive, then drops its own share of the parts.
    ~SftpConnection();
    SftpConnection(const SftpConnection&) = delete;
    SftpConnection& operator=(const SftpConnection&) = delete;

    SftpClient& client() const { return *parts_->client; }
    const std::shared_ptr<SftpClient>& client_ptr() const { return parts_->client; }
    // The SSH connection that carries the session (none for a session over another stream).
    const ssh::ConnectionPtr& connection() const { return parts_->ssh.handle; }
    // The clock of this session's step limits: with_step_timeout(step, task, conn.clock()).
    core::Clock& clock() const { return *parts_->clock; }

    // Registers a listener for the session's end; it is held weakly and may go away first.
    void add_end_listener(std::weak_ptr<SessionEndListener> listener);

private:
    std::shared_ptr<SessionParts> parts_;
    std::mutex mu_;
    std::vector<std::weak_ptr<SessionEndListener>> listeners_;
};

using SftpConnectionPtr = std::shared_ptr<SftpConnection>;

// The remote edits whose watchers run, so that quitting can upload the saves they have not
// uploaded yet (edit.hpp). An entry is the watcher's own state; the registry only holds it.
class EditRegistry {
public:
    class Entry {
    public:
        virtual ~Entry() = default;
    };

    void add(std::shared_ptr<Entry> entry);
    void remove(const Entry* entry);
    std::vector<std::shared_ptr<Entry>> snapshot() const;

private:
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// The application-wide table of open SFTP sessions: SFTP session id (a UUID v4 text, compared
// exactly) to SftpConnection. The lock is held for one lookup, insertion or removal only; an entry
// removed is released after the lock, so a session's end never runs under it.
class SftpManager {
public:
    // The clock that the SFTP commands measure their steps and their clients' request limits on,
    // and the one the edit watchers pace their checks by (the same unless given).
    explicit SftpManager(core::Clock& clock = core::system_clock(), core::Clock* watch_clock = nullptr)
        : clock_(&clock), watch_clock_(watch_clock ? watch_clock : &clock) {}
    SftpManager(const SftpManager&) = delete;
    SftpManager& operator=(const SftpManager&) = delete;

    core::Clock& clock() const { return *clock_; }
    core::Clock& watch_clock() const { return *watch_clock_; }
    // The edits on this table's sessions.
    EditRegistry& edits() { return edits_; }

    // Inserts under a newly drawn id and returns the id.
    core::Task<std::string> insert(SftpConnectionPtr connection);
    // Inserts under the given id (replacing an entry of that id).
    core::Task<void> insert(std::string id, SftpConnectionPtr connection);
    // Removes the entry if there is one; an unknown id is no error.
    core::Task<void> remove(std::string id);
    // One more reference to the entry, or "no such sftp session".
    core::Task<Result<SftpConnectionPtr>> find(std::string id);
    // Number of entries.
    core::Task<std::size_t> size();

private:
    core::Clock* clock_;
    core::Clock* watch_clock_;
    EditRegistry edits_;
    core::AsyncMutex mu_;
    std::unordered_map<std::string, SftpConnectionPtr> sessions_;
};

// The session of an id, as one more holder: "no such sftp session" when the id is not in the
// table (also when it differs only in letter case).
core::Task<Result<SftpConnectionPtr>> get_sftp_session(SftpManager& manager, std::string id);

}  // namespace parlowen::sftp
