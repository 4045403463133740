// Two ways to give the client a server in tests. FakeServer speaks the protocol by hand over an
// in-memory stream, on the single-threaded test loop with a manual clock, so that a test decides
// which request is answered when, and in what order. SftpServerProcess runs OpenSSH's
// sftp-server as a child over pipes on a real runtime.
#pragma once

#include "core/clock.hpp"
#include "core/sync.hpp"
#include "core/task_harness.hpp"
#include "support/run_task.hpp"
#include "sftp/client/client.hpp"
#include "sftp/client/pipe_stream.hpp"
#include "sftp/client/wire.hpp"

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace parlowen::sftp::testing {

namespace asio = core::asio;

// Server-to-client bytes are fed by the test; client-to-server bytes pile up in `written`.
class MemoryStream final : public SftpStream {
public:
    MemoryStream() {
        auto [tx, rx] = core::Channel<Bytes>::make();
        tx_ = std::move(tx);
        rx_ = std::move(rx);
    }

    void feed(Bytes bytes) { tx_.send(std::move(bytes)); }
    void end() { tx_.close(); }
    bool closed() const { return closed_; }

    core::Task<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
        while (at_ == pending_.size()) {
            if (closed_) co_return std::size_t{0};
            auto next = co_await rx_.recv();
            if (!next || closed_) co_return std::size_t{0};
            pending_ = std::move(*next);
            at_ = 0;
        }
        const std::size_t n = std::min(into.size(), pending_.size() - at_);
        std::memcpy(into.data(), pending_.data() + at_, n);
        at_ += n;
        co_return n;
    }

    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        if (closed_) co_return fail("stream closed");
        written.insert(written.end(), bytes.begin(), bytes.end());
        co_return Status();
    }

    void close() override {
        closed_ = true;
        tx_.close();
    }

    std::vector<std::uint8_t> written;

private:
    core::Channel<Bytes>::Sender tx_;
    core::Channel<Bytes>::Receiver rx_;
    Bytes pending_;
    std::size_t at_ = 0;
    bool closed_ = false;
};

// One request as the fake server saw it.
struct Request {
    std::uint8_t type = 0;
    std::uint32_t id = 0;  // INIT has none: its version goes here
    Bytes body;            // without the length prefix

    PacketReader fields() const { return PacketReader(std::span<const std::uint8_t>(body).subspan(5)); }
    std::string first_string() const {
        std::string s;
        auto r = fields();
        r.string(s);
        return s;
    }
};

// A client on the test loop and a manual clock, and the server side done by hand.
class FakeSession {
public:
    FakeSession() : stream_(std::make_shared<MemoryStream>()) {}
    ~FakeSession() {
        client.reset();
        loop.settle();
    }

    // Starts the client and answers its INIT with `extensions` (and limits@openssh.com with
    // `limits`, when given). Fails the test when the client did not start.
    void start(std::vector<std::pair<std::string, std::string>> extensions = {},
               std::optional<ServerLimits> limits = std::nullopt, ClientOptions options = {}) {
        options.clock = &clock;
        auto started = loop.start(SftpClient::start(stream_, options));
        loop.settle();
        auto init = take();
        ASSERT_EQ(init.size(), 1u);
        ASSERT_EQ(init[0].type, msg::init);
        if (limits) extensions.emplace_back("limits@openssh.com", "1");
        send_version(3, extensions);
        if (limits) {
            auto asked = take();
            ASSERT_EQ(asked.size(), 1u);
            ASSERT_EQ(asked[0].type, msg::extended);
            send(std::move(PacketWriter(msg::extended_reply, asked[0].id)
                               .u64(limits->max_packet)
                               .u64(limits->max_read)
                               .u64(limits->max_write)
                               .u64(limits->max_open_handles))
                     .finish());
        }
        ASSERT_TRUE(started->done);
        ASSERT_TRUE(started->value->ok()) << started->value->error();
        client = std::move(started->value->value());
    }

    // Every request the client has written since the last call (settles the loop first).
    std::vector<Request> take() {
        loop.settle();
        std::vector<Request> out;
        auto& w = stream_->written;
        while (w.size() - consumed_ >= 4) {
            const std::uint32_t len = get_u32(w.data() + consumed_);
            if (w.size() - consumed_ - 4 < len) break;
            Request r;
            r.body.assign(w.begin() + static_cast<std::ptrdiff_t>(consumed_ + 4),
                          w.begin() + static_cast<std::ptrdiff_t>(consumed_ + 4 + len));
            r.type = r.body[0];
            r.id = get_u32(r.body.data() + 1);
            consumed_ += 4 + len;
            out.push_back(std::move(r));
        }
        return out;
    }

    void send(Bytes packet) {
        stream_->feed(std::move(packet));
        loop.settle();
    }
    // Queues a reply without letting the client run: several replies then arrive together.
    void queue(Bytes packet) { stream_->feed(std::move(packet)); }
    void send_version(std::uint32_t version, const std::vector<std::pair<std::string, std::string>>& extensions) {
        PacketWriter w(msg::version);
        w.u32(version);
        for (const auto& [name, data] : extensions) w.string(name).string(data);
        send(std::move(w).finish());
    }
    void send_status(std::uint32_t id, StatusCode code, std::string_view message = "") {
        send(std::move(PacketWriter(msg::status, id).u32(static_cast<std::uint32_t>(code)).string(message).string(""))
                 .finish());
    }
    void send_handle(std::uint32_t id, std::string_view handle) {
        send(std::move(PacketWriter(msg::handle, id).string(handle)).finish());
    }
    void send_attrs(std::uint32_t id, const FileAttrs& attrs) {
        send(std::move(PacketWriter(msg::attrs, id).attrs(attrs)).finish());
    }
    void send_data(std::uint32_t id, std::span<const std::uint8_t> bytes) {
        send(std::move(PacketWriter(msg::data, id).string(bytes)).finish());
    }

    MemoryStream& stream() { return *stream_; }
    std::shared_ptr<MemoryStream> shared_stream() { return stream_; }

    core::testing::Loop loop;
    core::ManualClock clock;  // declared after the loop: it goes first
    std::shared_ptr<SftpClient> client;

private:
    std::shared_ptr<MemoryStream> stream_;
    std::size_t consumed_ = 0;
};

// A stream that passes everything through, except that the server's VERSION reply (the first
// packet that comes in) loses the extension `dropped`: a server that does not offer it, for the
// client as for every user of the session.
class WithoutExtension final : public SftpStream {
public:
    WithoutExtension(std::shared_ptr<SftpStream> inner, std::string dropped)
        : inner_(std::move(inner)), dropped_(std::move(dropped)) {}

    core::Task<Result<std::size_t>> read_some(std::span<std::uint8_t> into) override {
        while (!filtered_) {
            std::uint8_t chunk[4096];
            auto got = co_await inner_->read_some(chunk);
            if (!got || *got == 0) co_return got;
            pending_.insert(pending_.end(), chunk, chunk + *got);
            if (pending_.size() < 4) continue;
            const std::size_t len = get_u32(pending_.data());
            if (pending_.size() < 4 + len) continue;
            Bytes rest(pending_.begin() + static_cast<std::ptrdiff_t>(4 + len), pending_.end());
            PacketReader r(std::span<const std::uint8_t>(pending_).subspan(4, len));
            std::uint8_t type = 0;
            std::uint32_t version = 0;
            r.u8(type);
            r.u32(version);
            PacketWriter w(type);
            w.u32(version);
            while (r.remaining() > 0) {
                std::string name;
                std::string data;
                if (!r.string(name) || !r.string(data)) break;
                if (name != dropped_) w.string(name).string(data);
            }
            pending_ = std::move(w).finish();
            pending_.insert(pending_.end(), rest.begin(), rest.end());
            filtered_ = true;
        }
        if (at_ < pending_.size()) {
            const std::size_t n = std::min(into.size(), pending_.size() - at_);
            std::memcpy(into.data(), pending_.data() + at_, n);
            at_ += n;
            co_return n;
        }
        co_return co_await inner_->read_some(into);
    }
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override { return inner_->write(bytes); }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<SftpStream> inner_;
    std::string dropped_;
    Bytes pending_;
    std::size_t at_ = 0;
    bool filtered_ = false;
};

// OpenSSH's sftp-server as a child, its stdin and stdout our stream; it starts in `dir` and
// ends when the stream closes.
class SftpServerProcess {
public:
    SftpServerProcess(asio::any_io_executor executor, const std::filesystem::path& dir,
                      std::vector<std::string> extra_args = {}) {
        int to_child[2];
        int from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        std::vector<std::string> args = {"/usr/lib/openssh/sftp-server", "-d", dir.string()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        if (rc != 0) throw std::runtime_error("posix_spawn sftp-server failed");
        stream = std::make_shared<PipeStream>(executor, from_child[0], to_child[1]);
    }
    ~SftpServerProcess() {
        ::kill(pid_, SIGCONT);  // a stopped server could not see the end of its input
        stream->close();  // the server sees the end of its input and exits
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SftpServerProcess(const SftpServerProcess&) = delete;
    void kill() { ::kill(pid_, SIGKILL); }
    // SIGSTOP: a server that stops answering; SIGCONT wakes it.
    void signal(int sig) { ::kill(pid_, sig); }
    SftpServerProcess& operator=(const SftpServerProcess&) = delete;

    std::shared_ptr<PipeStream> stream;

private:
    pid_t pid_ = -1;
};

using parlowen::testing::run_on;

}  // namespace parlowen::sftp::testing
