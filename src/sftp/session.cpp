#include "sftp/session.hpp"

#include "config/config_file.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>

namespace parlowen::sftp {

namespace {

// The SSH receive window of an SFTP channel. A download moves at most this much per round trip:
// with 4 MiB, about 28 MB/s were measured over a link of 100 ms round trip, where libssh's own
// window (about 1 MB) held it to 6 MB/s and OpenSSH's client, with its 2 MiB, reached 13-15. No
// larger than a server's socket send buffer (Linux allows at most 4 MiB by default): the server
// cannot have more than that on the wire anyway, and what a larger window lets it take waits in
// its own buffers, which it then keeps copying. Sharing a CPU with the server, a loopback download
// ran at half the speed with 8 MiB here than with 4. It costs no memory of its own: the server
// sends only the data that requests ask for, and the transfers bound those
// (PipelineOptions::max_bytes).
constexpr std::size_t sftp_receive_window = 4 * 1024 * 1024;

// The "sftp" subsystem's data on one channel. Extended data (the server's standard error) is not
// part of the protocol stream and is dropped. close() may come from any thread while a read is
// pending: it closes the channel, which ends the read (as does the end of the connection).
class ChannelStream final : public SftpStream {
public:
    ChannelStream(std::shared_ptr<ssh::Channel> channel, core::asio::any_io_executor executor)
        : channel_(std::move(channel)), executor_(std::move(executor)) {}

    core::Task<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
        while (at_ == pending_.size()) {
            if (closed_.load()) co_return std::size_t{0};
            auto chunk = co_await channel_->read();
            if (std::holds_alternative<ssh::ChannelEnd>(chunk)) {
                // A connection that failed under the session (a dead server, unanswered
                // keep-alives) is an error, and says why; a close of ours, or the server's, is an end.
                auto why = channel_->connection_end();
                if (!closed_.load() && why && *why != "disconnected") {
                    constexpr std::string_view lost = "connection lost: ";  // the client says it
                    co_return fail(why->starts_with(lost) ? why->substr(lost.size()) : *why);
                }
                co_return std::size_t{0};
            }
            auto& data = std::get<ssh::ChannelData>(chunk);
            if (data.extended) continue;
            pending_ = std::move(data.bytes);
            at_ = 0;
        }
        const std::size_t n = std::min(into.size(), pending_.size() - at_);
        std::memcpy(into.data(), pending_.data() + at_, n);
        at_ += n;
        co_return n;
    }

    // Returns once the bytes are handed to the connection, with at most one earlier write still
    // being taken there: the session's writer is still held back while the server's window is
    // shut, but it no longer waits for a wake-up from the connection's thread after every write.
    // A failed write is reported by the next one (and ends the reads as well).
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        if (closed_.load()) co_return fail("sftp channel closed");
        while (in_flight_.size() >= max_writes_in_flight) {
            auto before = std::move(in_flight_.front());
            in_flight_.pop_front();
            auto written = co_await before.recv();
            if (!written) co_return fail(channel_->connection_end().value_or("connection closed"));
            if (!*written) {
                in_flight_.clear();
                co_return std::move(*written);
            }
        }
        in_flight_.push_back(channel_->start_write(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
        co_return Status{};
    }

    void close() override {
        if (closed_.exchange(true)) return;
        // Closing the channel ends only this SFTP session; the connection may carry terminals.
        core::asio::co_spawn(executor_, close_channel(channel_), core::asio::detached);
    }

private:
    static core::Task<void> close_channel(std::shared_ptr<ssh::Channel> channel) {
        auto done = co_await channel->close();
        (void)done;  // a channel of an ended connection is closed already
    }

    std::shared_ptr<ssh::Channel> channel_;
    core::asio::any_io_executor executor_;
    std::atomic<bool> closed_{false};
    std::vector<std::uint8_t> pending_;  // the reader's own
    std::size_t at_ = 0;
    static constexpr std::size_t max_writes_in_flight = 2;
    std::deque<core::Channel<Status>::Receiver> in_flight_;  // the writer's own, oldest first
};

}  // namespace

std::shared_ptr<SftpStream> channel_stream(std::shared_ptr<ssh::Channel> channel,
                                           core::asio::any_io_executor executor) {
    return std::make_shared<ChannelStream>(std::move(channel), std::move(executor));
}

core::Task<Result<std::shared_ptr<SftpClient>>> open_sftp(ssh::ConnectionPtr connection, ClientOptions options) {
    ssh::ChannelOptions channel_options;
    channel_options.receive_window = sftp_receive_window;
    auto channel = co_await connection->open_session(channel_options);
    if (!channel) co_return fail("open channel failed: " + channel.error());
    auto subsystem = co_await (*channel)->request_subsystem("sftp");
    if (!subsystem) co_return fail("request sftp failed: " + subsystem.error());
    auto executor = co_await core::asio::this_coro::executor;
    auto stream = channel_stream(std::move(*channel), executor);
    auto client = co_await SftpClient::start(stream, options);
    if (!client) co_return fail("sftp init failed: " + client.error());
    co_return std::move(client).value();
}

SessionParts::~SessionParts() {
    if (client) client->shutdown();
}

SftpConnection::SftpConnection(std::shared_ptr<SftpClient> client, ssh::SshConnection ssh, core::Clock& clock)
    : parts_(std::make_shared<SessionParts>(std::move(client), std::move(ssh), clock)) {}

SftpConnection::~SftpConnection() {
    std::vector<std::weak_ptr<SessionEndListener>> listeners;
    {
        std::lock_guard lock(mu_);
        listeners.swap(listeners_);
    }
    for (auto& weak : listeners) {
        if (auto listener = weak.lock()) listener->on_session_end(parts_);
    }
}

void SftpConnection::add_end_listener(std::weak_ptr<SessionEndListener> listener) {
    std::lock_guard lock(mu_);
    std::erase_if(listeners_, [](const auto& w) { return w.expired(); });
    listeners_.push_back(std::move(listener));
}

void EditRegistry::add(std::shared_ptr<Entry> entry) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
}

void EditRegistry::remove(const Entry* entry) {
    std::lock_guard lock(mu_);
    std::erase_if(entries_, [entry](const auto& e) { return e.get() == entry; });
}

std::vector<std::shared_ptr<EditRegistry::Entry>> EditRegistry::snapshot() const {
    std::lock_guard lock(mu_);
    return entries_;
}

core::Task<std::string> SftpManager::insert(SftpConnectionPtr connection) {
    std::string id = config::new_record_id();
    co_await insert(id, std::move(connection));
    co_return id;
}

core::Task<void> SftpManager::insert(std::string id, SftpConnectionPtr connection) {
    SftpConnectionPtr replaced;
    auto guard = co_await mu_.lock();
    auto& slot = sessions_[id];
    replaced = std::move(slot);
    slot = std::move(connection);
    guard.unlock();
    // `replaced` ends its session here, outside the lock.
}

core::Task<void> SftpManager::remove(std::string id) {
    auto guard = co_await mu_.lock();
    auto node = sessions_.extract(id);
    guard.unlock();
    // The entry's reference goes here, after the lock: a session end never runs under it.
}

core::Task<Result<SftpConnectionPtr>> SftpManager::find(std::string id) {
    auto guard = co_await mu_.lock();
    auto it = sessions_.find(id);
    if (it == sessions_.end()) co_return fail(std::string(no_such_session_error));
    SftpConnectionPtr found = it->second;
    guard.unlock();
    co_return found;
}

core::Task<std::size_t> SftpManager::size() {
    auto guard = co_await mu_.lock();
    co_return sessions_.size();
}

core::Task<Result<SftpConnectionPtr>> get_sftp_session(SftpManager& manager, std::string id) {
    co_return co_await manager.find(std::move(id));
}

}  // namespace parlowen::sftp
