/*
 * Puts SSH connections and the SFTP client behind the usage interfaces. Control passes down a
 * chain: the servers object finds or makes a connection, the connection opens a file session, and
 * that session lists, reads and creates files, handing out a writer for each created one. Client
 * errors become plain results on the way up. The file session and its writers share one client,
 * but destroying the file session shuts that client down, so writers should be closed before it
 * goes.
 */
#include "sftp/remote_files_adapter.hpp"

#include "sftp/client/pipeline.hpp"
#include "sftp/session.hpp"
#include "ssh/connect.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace parlowen::sftp {

namespace {

template <class T>
Result<T> result_of(SftpResult<T> done) {
    return std::move(done).to_result();
}

// Permissions and size pass through as the server gave them; without times, mtime keeps its
// default, so a missing value is not turned into a zero here.
usage::RemoteAttrs attrs_of(const FileAttrs& attrs) {
    usage::RemoteAttrs out;
    out.permissions = attrs.permissions;
    out.size = attrs.size;
    if (attrs.times) out.mtime = attrs.times->mtime;
    return out;
}

// An open remote file that is closed without waiting when the holder goes, even when its task
// is cancelled half-way, so no handle stays open on the server.
struct DetachedClose {
    // Only a reference: the holder must keep the client alive longer than this object.
    SftpClient& client;
    Handle handle;
    ~DetachedClose() { client.close_detached(handle); }
};

class SftpRemoteWriter final : public usage::RemoteWriter {
public:
    SftpRemoteWriter(std::shared_ptr<SftpClient> client, Handle handle)
        : client_(std::move(client)), handle_(std::move(handle)), writer_(*client_, handle_) {}
    // The CLOSE goes out behind every WRITE already sent; the server handles them in order.
    ~SftpRemoteWriter() override {
        // After close() the handle is spent, and a second CLOSE could hit another file if the
        // server reuses the handle.
        if (!closed_) client_->close_detached(handle_);
    }

    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        if (closed_) co_return fail("file closed");
        co_return result_of(co_await writer_.write(bytes));
    }

    core::Task<Status> flush() override {
        if (closed_) co_return fail("file closed");
        co_return result_of(co_await writer_.flush());
    }

    core::Task<Status> close() override {
        // Only the first call reports an outcome: a repeat returns success even when the first one
        // failed.
        if (closed_) co_return Status{};
        // A write the server refused must not pass as a good close.
        auto flushed = co_await writer_.flush();
        // Set after the flush and before the CLOSE: a task cancelled during the flush leaves the
        // closing to the destructor, while from here on both paths below send it themselves.
        closed_ = true;
        if (!flushed) {
            client_->close_detached(handle_);
            co_return result_of(std::move(flushed));
        }
        co_return result_of(co_await client_->close(handle_));
    }

private:
    // The order of these members matters: writer_ is built from *client_ and handle_, so both must
    // be declared before it, and it is destroyed before them.
    std::shared_ptr<SftpClient> client_;
    Handle handle_;
    sftp::RemoteWriter writer_;
    bool closed_ = false;
};

class SftpRemoteFiles final : public usage::RemoteFiles {
public:
    explicit SftpRemoteFiles(std::shared_ptr<SftpClient> client) : client_(std::move(client)) {}
    // Ends only this SFTP session (its channel); the SSH connection under it is its holders'.
    ~SftpRemoteFiles() override { client_->shutdown(); }

    core::Task<Result<std::string>> canonical(std::string path) override {
        co_return result_of(co_await client_->realpath(std::move(path)));
    }

    // Entries are neither filtered nor sorted here, unlike in list_remote, so a caller that walks
    // down folders must be ready for "." and "..".
    core::Task<Result<std::vector<usage::RemoteEntry>>> list_dir(std::string path) override {
        auto listed = co_await client_->list_dir(std::move(path));
        if (!listed) co_return fail(listed.error());
        std::vector<usage::RemoteEntry> out;
        out.reserve(listed->size());
        for (NameEntry& entry : *listed) {
            usage::RemoteEntry e;
            e.name = std::move(entry.filename);
            e.attrs = attrs_of(entry.attrs);
            out.push_back(std::move(e));
        }
        co_return out;
    }

    core::Task<Result<std::string>> read_file(std::string path, std::uint64_t offset,
                                              std::size_t max_bytes) override {
        // This copy keeps the client alive through the waits below, even if the file session
        // object is destroyed meanwhile. Being declared before `file`, it also outlives the
        // detached close.
        auto client = client_;
        auto open = client->open(std::move(path), open_flags::read);
        auto opened = co_await std::move(open);
        if (!opened) co_return fail(opened.error());
        const DetachedClose file{*client, std::move(*opened)};

        // The size lets the reader ask for the whole part at once instead of widening from one
        // request; a log tail of 8 MiB is then a few round trips.
        std::optional<std::uint64_t> hint;
        auto stat = co_await client->fstat(file.handle);
        // The strict comparison keeps the unsigned subtraction from wrapping. With size 1000,
        // offset 900 and max_bytes 500 the hint is 100; with offset 100 it is 500. If the size is
        // unknown or not past the offset, reading goes ahead without a hint.
        if (stat && stat->size && *stat->size > offset) {
            hint = std::min<std::uint64_t>(*stat->size - offset, max_bytes);
        }

        std::string out;
        if (hint) out.reserve(static_cast<std::size_t>(*hint));
        RemoteReader reader(*client, file.handle, PipelineOptions{}, offset, hint);
        // Ends at max_bytes or at an empty chunk, which marks the end of the file. An error
        // part-way discards what was read, and a max_bytes of 0 gives an empty text.
        while (out.size() < max_bytes) {
            auto chunk = co_await reader.next();
            if (!chunk) co_return fail(chunk.error());
            if (chunk->empty()) break;
            // The last chunk may overshoot: with 100 bytes still allowed and a chunk of 4096, only
            // 100 are appended.
            const std::size_t n = std::min(chunk->size(), max_bytes - out.size());
            out.append(reinterpret_cast<const char*>(chunk->data()), n);
        }
        co_return out;
    }

    // Gives the server's bare answer: a taken name is not looked up as make_folder does.
    core::Task<Status> make_dir(std::string path) override {
        co_return result_of(co_await client_->mkdir(std::move(path)));
    }

    core::Task<Result<std::unique_ptr<usage::RemoteWriter>>> create_file(std::string path) override {
        // Truncation happens at the open, so an existing file loses its content before the first
        // write.
        auto open = client_->open(std::move(path), open_flags::write | open_flags::create | open_flags::truncate);
        auto opened = co_await std::move(open);
        if (!opened) co_return fail(opened.error());
        std::unique_ptr<usage::RemoteWriter> writer = std::make_unique<SftpRemoteWriter>(client_, std::move(*opened));
        co_return writer;
    }

    core::Task<Status> remove_file(std::string path) override {
        co_return result_of(co_await client_->remove(std::move(path)));
    }

private:
    std::shared_ptr<SftpClient> client_;
};

class SshRemoteConnection final : public usage::RemoteConnection {
public:
    explicit SshRemoteConnection(ssh::SshConnection ssh) : ssh_(std::move(ssh)) {}

    core::Task<Result<std::unique_ptr<usage::RemoteFiles>>> open_sftp() override {
        // The qualified name is needed, because this method hides the free function of the same
        // name. Each call opens a separate SFTP session on the same SSH connection.
        auto open = parlowen::sftp::open_sftp(ssh_.handle);
        auto client = co_await std::move(open);
        if (!client) co_return std::move(client).take_error();
        std::unique_ptr<usage::RemoteFiles> files = std::make_unique<SftpRemoteFiles>(std::move(*client));
        co_return files;
    }

private:
    ssh::SshConnection ssh_;  // a live session's connection holds only the target (the session holds its jumps)
};

class SshRemoteServers final : public usage::RemoteServers {
public:
    SshRemoteServers(core::Runtime& runtime, ssh::FirstKeyReport report)
        : runtime_(runtime), report_(std::move(report)) {}

    // Does not wait or connect: null is an ordinary result that leaves the caller free to try
    // connect().
    std::shared_ptr<usage::RemoteConnection> find_live(const std::string& server_id) override {
        ssh::ConnectionPtr handle = ssh::find_live_connection(server_id);
        if (!handle) return nullptr;
        ssh::SshConnection held;
        held.handle = std::move(handle);
        return std::make_shared<SshRemoteConnection>(std::move(held));
    }

    core::Task<Result<std::shared_ptr<usage::RemoteConnection>>> connect(std::string server_id) override {
        // The configuration file and the credential store are read off the workers.
        auto read_params = [id = std::move(server_id)] { return ssh::params_from_server(id); };
        // runtime_ and report_ are used from inside this coroutine, so the servers object must
        // live until it finishes.
        auto params = co_await runtime_.run_blocking(std::move(read_params));
        if (!params) co_return std::move(params).take_error();
        // report_ is passed without a move, so later connects still have it.
        auto connect = ssh::connect_with_timeout(std::move(*params), core::system_clock(), report_);
        auto connected = co_await std::move(connect);
        if (!connected) co_return std::move(connected).take_error();
        std::shared_ptr<usage::RemoteConnection> connection =
            std::make_shared<SshRemoteConnection>(std::move(*connected));
        co_return connection;
    }

private:
    // Not owned: the runtime must outlive this object.
    core::Runtime& runtime_;
    ssh::FirstKeyReport report_;
};

}  // namespace

std::shared_ptr<usage::RemoteServers> make_remote_servers(core::Runtime& runtime, ssh::FirstKeyReport report) {
    return std::make_shared<SshRemoteServers>(runtime, std::move(report));
}

void register_remote_servers(app::App& app) {
    // A reference to the application's own slot, so the assignment below installs the service; a
    // copy would leave the slot empty.
    auto& servers = app.services().remote_servers;
    if (!servers) servers = make_remote_servers(app.runtime(), ssh::first_key_event(app.emitter()));
}

}  // namespace parlowen::sftp
