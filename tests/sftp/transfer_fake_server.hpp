// A small SFTP version 3 server for the transfer tests, on a thread of its own over a socket pair:
// an in-memory tree of files and folders, listings that a test may replace with any names at all
// (hostile ones included), a record of the requests, and two ways to stall: answering nothing
// from some READ on, or reading nothing more from the socket once enough WRITE data came in.
#pragma once

#include "sftp/client/pipe_stream.hpp"
#include "sftp/client/wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace parlowen::sftp::transfer_testing {

// Runs one server thread that reads length-prefixed requests from its end of a socket pair and
// answers them, one at a time and in order, from a flat map of paths; the client under test uses
// the other end through stream(). serve() does the framing, handle() acts on a request and send()
// writes the reply. The test's calls and the server thread meet under mu_, so files, listings and
// stalls can be set while a client is connected. OPEN and OPENDIR hand out handles that stand for
// paths, and later requests look the path up again. A stall, once begun, lasts until the
// destructor.
class FakeSftpServer {
public:
    struct Entry {
        std::string name;
        bool is_dir = false;
        std::uint64_t size = 0;
    };
    // For an EXTENDED request the first string is the extension's name, so neither path of such a
    // rename is recorded here.
    struct Seen {
        std::uint8_t type;
        std::string path;  // the first string of the request (a path or a handle)
    };

    explicit FakeSftpServer(core::asio::any_io_executor executor, bool posix_rename = true)
        : posix_rename_(posix_rename) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        fd_ = fds[1];
        // The one socket end serves both directions, hence the same descriptor twice; this class
        // itself closes only fd_.
        stream_ = std::make_shared<PipeStream>(std::move(executor), fds[0], fds[0]);
        nodes_["/"] = Node{true, {}, 0755};
        // Started last, in the body: serve() uses fd_, the root node and members declared after
        // thread_, which must all be ready by then.
        thread_ = std::thread([this] { serve(); });
    }
    // The thread may be waiting in two places: stopping_ with the notify ends the wait of a
    // stalled server, the shutdown ends a blocked read or send. The descriptor is closed after the
    // join, so the thread cannot touch a number that has been reused.
    ~FakeSftpServer() {
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    FakeSftpServer(const FakeSftpServer&) = delete;
    FakeSftpServer& operator=(const FakeSftpServer&) = delete;

    std::shared_ptr<PipeStream> stream() const { return stream_; }

    // Replaces whatever stood at the path. Parent folders are neither needed nor made: a file at
    // "/a/b" without "/a" can be opened, but "/a" cannot be listed.
    void put_file(const std::string& path, std::string content, std::uint32_t mode = 0644) {
        std::lock_guard lk(mu_);
        nodes_[path] = Node{false, std::move(content), mode};
    }
    void put_dir(const std::string& path) {
        std::lock_guard lk(mu_);
        nodes_[path] = Node{true, {}, 0755};
    }
    std::optional<std::string> file(const std::string& path) const {
        std::lock_guard lk(mu_);
        auto it = nodes_.find(path);
        if (it == nodes_.end() || it->second.is_dir) return std::nullopt;
        return it->second.content;
    }
    // Opens for writing of names that begin with `prefix` are refused from now on.
    void refuse_create(std::string prefix) {
        std::lock_guard lk(mu_);
        refused_prefix_ = std::move(prefix);
    }
    bool exists(const std::string& path) const {
        std::lock_guard lk(mu_);
        return nodes_.contains(path);
    }
    // What READDIR of `dir` answers, in this order, instead of the tree's children.
    void set_listing(const std::string& dir, std::vector<Entry> entries) {
        std::lock_guard lk(mu_);
        listings_[dir] = std::move(entries);
    }
    // READ requests after the first `n` get no answer, and nothing else does from then on.
    void answer_reads(std::size_t n) {
        // With n = 2 two READs are answered and the third starts the silence; with 0 the very
        // first one does.
        std::lock_guard lk(mu_);
        reads_left_ = n;
    }
    // Stops reading the socket once this many bytes of WRITE data came in: the client's writes
    // then back up until its stream takes nothing more.
    void read_write_data(std::size_t bytes) {
        std::lock_guard lk(mu_);
        write_bytes_left_ = bytes;
    }
    std::vector<Seen> seen() const {
        std::lock_guard lk(mu_);
        return seen_;
    }

private:
    struct Node {
        bool is_dir = false;
        std::string content;
        std::uint32_t mode = 0644;
    };

    // A stream socket may deliver a packet in pieces, so this loops until n bytes are in; false
    // means the peer closed or the read failed.
    bool read_exact(std::uint8_t* at, std::size_t n) {
        while (n > 0) {
            const ssize_t got = ::read(fd_, at, n);
            if (got <= 0) return false;
            at += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    void send(Bytes packet) {
        const std::uint8_t* at = packet.data();
        std::size_t n = packet.size();
        while (n > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would end the test process. The rest of the packet is then dropped.
            const ssize_t put = ::send(fd_, at, n, MSG_NOSIGNAL);
            if (put <= 0) return;
            at += put;
            n -= static_cast<std::size_t>(put);
        }
    }
    // Returns nothing, so handle() writes "return status(...), true" to answer and keep the server
    // going in one statement.
    void status(std::uint32_t id, StatusCode code, std::string_view text = "") {
        send(std::move(PacketWriter(msg::status, id).u32(static_cast<std::uint32_t>(code)).string(text).string("")).finish());
    }
    FileAttrs attrs_of(const Node& n) const {
        FileAttrs a;
        a.size = n.content.size();
        // The file type sits in the high bits of the mode: a file put with 0644 is reported as
        // 0100644, a folder with 0755 as 0040755.
        a.permissions = (n.is_dir ? 0040000u : 0100000u) | n.mode;
        return a;
    }

    void serve() {
        for (;;) {
            std::uint8_t len_bytes[4];
            if (!read_exact(len_bytes, 4)) return;
            Bytes body(get_u32(len_bytes));
            if (!read_exact(body.data(), body.size())) return;
            // Taken after the whole request is in, so a test can call the accessors while the
            // thread waits for input.
            std::unique_lock lk(mu_);
            if (!handle(body, lk)) return;
            // Checked after the request was handled, so the WRITE that uses up the allowance is
            // still stored and answered. The wait gives up the lock, which leaves seen() and
            // file() usable during the stall.
            if (write_bytes_left_ && *write_bytes_left_ == 0) {
                cv_.wait(lk, [this] { return stopping_; });
                return;
            }
        }
    }

    // One request, under the lock; false to end the server.
    bool handle(const Bytes& body, std::unique_lock<std::mutex>& lk) {
        PacketReader r{std::span<const std::uint8_t>(body)};
        std::uint8_t type = 0;
        std::uint32_t id = 0;
        r.u8(type);
        // INIT carries no request id, so it must be answered before the id is read; it is not
        // recorded in seen_ either.
        if (type == msg::init) {
            PacketWriter w(msg::version);
            w.u32(3);
            if (posix_rename_) w.string("posix-rename@openssh.com").string("1");
            lk.unlock();
            send(std::move(w).finish());
            // Taken again because serve() reads write_bytes_left_ under this lock once handle()
            // returns.
            lk.lock();
            return true;
        }
        r.u32(id);
        std::string first;
        r.string(first);
        // Recorded before the silence check, so a test also sees the requests that got no answer.
        seen_.push_back(Seen{type, first});
        if (silent_) return true;
        if (type == msg::read && reads_left_) {
            if (*reads_left_ == 0) {
                silent_ = true;
                return true;
            }
            --*reads_left_;
        }
        switch (type) {
        case msg::open: {
            std::uint32_t flags = 0;
            r.u32(flags);
            auto it = nodes_.find(first);
            if (flags & open_flags::write) {
                if (it != nodes_.end() && it->second.is_dir) return status(id, StatusCode::failure, "is a folder"), true;
                if (it != nodes_.end() && (flags & open_flags::exclusive)) return status(id, StatusCode::failure), true;
                // Comes before the node is made or truncated, so a refused open leaves the tree as
                // it was. Existing files with the prefix are refused too.
                if (refused_prefix_ && first.starts_with(*refused_prefix_)) {
                    return status(id, StatusCode::permission_denied, "Permission denied"), true;
                }
                if (it == nodes_.end()) it = nodes_.emplace(first, Node{}).first;
                if (flags & open_flags::truncate) it->second.content.clear();
            } else if (it == nodes_.end()) {
                return status(id, StatusCode::no_such_file), true;
            }
            // Files and folders share the counter, so numbers are not reused: "h1" may be followed
            // by "d2".
            const std::string h = "h" + std::to_string(next_handle_++);
            handles_[h] = first;
            send(std::move(PacketWriter(msg::handle, id).string(h)).finish());
            return true;
        }
        case msg::read: {
            std::uint64_t offset = 0;
            std::uint32_t length = 0;
            r.u64(offset);
            r.u32(length);
            const std::string& content = nodes_[handles_[first]].content;
            // An offset at the end counts as past it, so an empty file answers its first READ with
            // eof.
            if (offset >= content.size()) return status(id, StatusCode::eof), true;
            // substr cuts the length at the end of the content: 10 bytes read from offset 8 with
            // length 100 give 2.
            const auto piece = std::string_view(content).substr(offset, length);
            send(std::move(PacketWriter(msg::data, id).string(piece)).finish());
            return true;
        }
        case msg::write: {
            std::uint64_t offset = 0;
            std::string data;
            r.u64(offset);
            r.string(data);
            std::string& content = nodes_[handles_[first]].content;
            // Makes room first, since replace() throws for an offset past the end. Four bytes at
            // offset 8 of an empty file make it 12 long, the first 8 zero until another WRITE
            // fills them.
            if (content.size() < offset + data.size()) content.resize(offset + data.size());
            content.replace(offset, data.size(), data);
            // The minimum keeps the unsigned counter from wrapping: with 10 left, a WRITE of 32
            // bytes brings it to 0.
            if (write_bytes_left_) *write_bytes_left_ -= std::min(*write_bytes_left_, data.size());
            status(id, StatusCode::ok);
            return true;
        }
        case msg::close:
            handles_.erase(first);
            status(id, StatusCode::ok);
            return true;
        // The tree holds no links, so both requests have the same answer.
        case msg::stat:
        case msg::lstat: {
            auto it = nodes_.find(first);
            if (it == nodes_.end()) return status(id, StatusCode::no_such_file), true;
            send(std::move(PacketWriter(msg::attrs, id).attrs(attrs_of(it->second))).finish());
            return true;
        }
        case msg::setstat: {
            FileAttrs a;
            r.attrs(a);
            auto it = nodes_.find(first);
            if (it == nodes_.end()) return status(id, StatusCode::no_such_file), true;
            // The type bits are masked off because attrs_of() derives them from is_dir. Other
            // attributes in the request are ignored.
            if (a.permissions) it->second.mode = *a.permissions & 07777;
            status(id, StatusCode::ok);
            return true;
        }
        case msg::remove:
            status(id, nodes_.erase(first) ? StatusCode::ok : StatusCode::no_such_file);
            return true;
        case msg::mkdir:
            if (nodes_.contains(first)) return status(id, StatusCode::failure), true;
            nodes_[first] = Node{true, {}, 0755};
            status(id, StatusCode::ok);
            return true;
        case msg::rename:
        case msg::extended: {
            std::string from = first;
            // In an EXTENDED request the first string was the extension's name, so the old path is
            // the next one; in a plain RENAME it was already read.
            if (type == msg::extended) r.string(from);
            std::string to;
            r.string(to);
            auto it = nodes_.find(from);
            if (it == nodes_.end()) return status(id, StatusCode::no_such_file), true;
            // A plain RENAME refuses an existing target, while the extended form replaces it.
            if (type == msg::rename && nodes_.contains(to)) return status(id, StatusCode::failure), true;
            // Moved out before the erase, which destroys the node. Entries below a renamed folder
            // keep their old paths.
            Node moved = std::move(it->second);
            nodes_.erase(it);
            nodes_[to] = std::move(moved);
            status(id, StatusCode::ok);
            return true;
        }
        case msg::opendir: {
            auto it = nodes_.find(first);
            if (it == nodes_.end() || !it->second.is_dir) return status(id, StatusCode::no_such_file), true;
            const std::string h = "d" + std::to_string(next_handle_++);
            handles_[h] = first;
            listed_[h] = false;
            send(std::move(PacketWriter(msg::handle, id).string(h)).finish());
            return true;
        }
        case msg::readdir: {
            // The whole listing goes out in one packet, so the second READDIR on a handle ends it;
            // an empty folder first gives a packet of no names.
            if (listed_[first]) return status(id, StatusCode::eof), true;
            listed_[first] = true;
            send(name_packet(id, handles_[first]));
            return true;
        }
        default:
            status(id, StatusCode::op_unsupported);
            return true;
        }
    }

    Bytes name_packet(std::uint32_t id, const std::string& dir) {
        std::vector<Entry> entries;
        if (auto it = listings_.find(dir); it != listings_.end()) {
            entries = it->second;
        } else {
            const std::string prefix = dir == "/" ? "/" : dir + "/";
            for (const auto& [path, node] : nodes_) {
                // For "/a" the prefix is "/a/": "/a/b" is listed as "b", "/ab" does not match, and
                // "/a/b/c" leaves "b/c", which the slash test below drops. The length test keeps
                // the root out of its own listing.
                if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) continue;
                const std::string rest = path.substr(prefix.size());
                if (rest.find('/') == std::string::npos) entries.push_back(Entry{rest, node.is_dir, node.content.size()});
            }
        }
        PacketWriter w(msg::name, id);
        w.u32(static_cast<std::uint32_t>(entries.size()));
        for (const auto& e : entries) {
            FileAttrs a;
            a.size = e.size;
            a.permissions = e.is_dir ? 0040755u : 0100644u;
            // A version 3 entry has a short and a long name; both get the same bytes, unchecked,
            // so a set listing reaches the client as given.
            w.string(e.name).string(e.name).attrs(a);
        }
        return std::move(w).finish();
    }

    const bool posix_rename_;
    int fd_ = -1;
    std::shared_ptr<PipeStream> stream_;
    std::thread thread_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::optional<std::string> refused_prefix_;
    bool silent_ = false;
    std::optional<std::size_t> reads_left_;
    // Unset means no limit, whereas 0 makes serve() stall after the request at hand.
    std::optional<std::size_t> write_bytes_left_;
    std::map<std::string, Node> nodes_;
    std::map<std::string, std::vector<Entry>> listings_;
    std::map<std::string, std::string> handles_;
    std::map<std::string, bool> listed_;
    std::vector<Seen> seen_;
    std::uint32_t next_handle_ = 1;
};

}  // namespace parlowen::sftp::transfer_testing
