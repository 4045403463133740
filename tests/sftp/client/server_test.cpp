// The client against OpenSSH's sftp-server over pipes, on a multi-threaded runtime.
#include "sftp/client/client.hpp"
#include "sftp/client/pipeline.hpp"
#include "sftp/client/support.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace parlowen::sftp {
namespace {

namespace fs = std::filesystem;
namespace asio = core::asio;
using parlowen::testing::read_file;
using parlowen::testing::write_file;
using parlowen::testing::run_on;
using testing::SftpServerProcess;

// A view, not a copy: the string must outlive it. In `co_await c.write(*h, 0, as_bytes("hello
// world"))` the temporary string lives until the whole expression is done, which includes the
// wait.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string as_string(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::vector<std::string> names_of(const std::vector<NameEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.filename);
    // A folder is listed in no promised order, so names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

class MemorySource final : public UploadSource {
public:
    MemorySource(const std::string& bytes, std::size_t most) : bytes_(bytes), most_(most) {}
    core::Task<Result<std::size_t>> read(std::span<std::uint8_t> into) override {
        // The smallest of the room given, the cap and what is left. A read shortened by the cap is
        // not the end; that is reached when `at_` equals the size and n is 0.
        const std::size_t n = std::min({into.size(), most_, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, n, into.data());
        at_ += n;
        co_return n;
    }

private:
    // Held by reference so that the 8 MiB of content are not copied for each case; the string must
    // outlive the source.
    const std::string& bytes_;
    std::size_t most_;  // a short read now and then, as from a pipe
    std::size_t at_ = 0;
};

class MemorySink final : public DownloadSink {
public:
    core::Task<Status> write(std::span<const std::uint8_t> bytes) override {
        bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        co_return Status();
    }
    std::string bytes_;
};

class SftpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp_.emplace("parlowen-sftp");
        dir_ = temp_->path();
    }
    void TearDown() override {
        // The order matters: the client talks over the server's stream, and the server works
        // inside the temporary folder, so each goes before what it depends on.
        client_.reset();
        server_.reset();
        temp_.reset();
    }

    // Called by the tests and not by SetUp, because some need other arguments for the server, such
    // as "-R". It returns after the handshake, so the limits and extensions are known from then
    // on.
    void start(std::vector<std::string> server_args = {}) {
        server_.emplace(runtime_.executor(), dir_, std::move(server_args));
        auto started = run_on(runtime_, SftpClient::start(server_->stream));
        ASSERT_TRUE(started.ok()) << started.error();
        client_ = std::move(started.value());
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    core::Runtime runtime_{2, 1};  // first in, last out: the tasks below run on it
    std::optional<parlowen::testing::TempDir> temp_;
    fs::path dir_;
    std::optional<SftpServerProcess> server_;
    std::shared_ptr<SftpClient> client_;
};

TEST_F(SftpServerTest, HandshakeRecordsExtensionsAndTakesTheRequestSizeFromLimits) {
    start();
    auto& c = *client_;
    EXPECT_EQ(c.version(), 3u);
    for (auto name : {extension::posix_rename, extension::fsync, extension::limits, extension::statvfs,
                      extension::hardlink}) {
        EXPECT_TRUE(c.has_extension(name)) << name;
    }
    ASSERT_TRUE(c.limits().has_value());
    ASSERT_GT(c.limits()->max_read, 0u);
    // OpenSSH offers 255 KiB, which is within our ceiling: taken as it is.
    EXPECT_EQ(c.read_size(), c.limits()->max_read);
    EXPECT_EQ(c.write_size(), c.limits()->max_write);
    // Shows that the size came from the server's limits: had the client fallen back on its
    // default, the two would be equal.
    EXPECT_NE(c.read_size(), ClientOptions{}.default_request_size);
}

TEST_F(SftpServerTest, FileRequests) {
    start();
    write_file(dir_ / "old", "old");
    // The coroutine uses the captures of a temporary lambda. That holds because `run_on` returns
    // after the task is finished, and the temporary lives until the end of this statement.
    run_on(runtime_, [&]() -> core::Task<void> {
        auto& c = *client_;
        FileAttrs mode;
        mode.permissions = 0640;
        auto h = co_await c.open(path("f"), open_flags::write | open_flags::create | open_flags::truncate, mode);
        // Inside a coroutine the checks are EXPECT followed by `co_return`: ASSERT uses a plain
        // `return`, which does not compile there.
        EXPECT_TRUE(h.ok()) << h.error();
        if (!h) co_return;
        EXPECT_TRUE((co_await c.write(*h, 0, as_bytes("hello world"))).ok());
        // Overwrites the last five of the eleven bytes: "hello world" becomes "hello there" and
        // the size stays 11, which shows that the offset is honoured.
        EXPECT_TRUE((co_await c.write(*h, 6, as_bytes("there"))).ok());
        auto attrs = co_await c.fstat(*h);
        EXPECT_TRUE(attrs.ok() && attrs->size == 11u && attrs->is_regular());
        FileAttrs narrower;
        narrower.permissions = 0600;
        EXPECT_TRUE((co_await c.fsetstat(*h, narrower)).ok());
        EXPECT_TRUE((co_await c.fsync(*h)).ok());
        EXPECT_TRUE((co_await c.close(*h)).ok());

        auto r = co_await c.open(path("f"), open_flags::read);
        EXPECT_TRUE(r.ok()) << r.error();
        if (!r) co_return;
        // Asks for more than there is and gets the 11 bytes, not an error.
        auto data = co_await c.read(*r, 0, 100);
        EXPECT_TRUE(data.ok() && as_string(data->bytes()) == "hello there");
        auto tail = co_await c.read(*r, 6, 3);
        EXPECT_TRUE(tail.ok() && as_string(tail->bytes()) == "the");
        auto end = co_await c.read(*r, 11, 100);
        EXPECT_TRUE(end.ok() && end->empty());  // the end of the file is empty data, not an error
        EXPECT_TRUE((co_await c.close(*r)).ok());

        // Closing twice: the server no longer knows the handle.
        EXPECT_FALSE((co_await c.close(*r)).ok());
    }());
    EXPECT_EQ(read_file(dir_ / "f"), "hello there");
    struct stat st {};
    // Looks at the disk without going through the client. The mode must be the 0600 set by
    // `fsetstat`, not the 0640 of the open; the mask drops the file type that `st_mode` also
    // carries.
    ASSERT_EQ(::stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SftpServerTest, PathRequests) {
    start();
    write_file(dir_ / "a", "A");
    write_file(dir_ / "b", "B");
    run_on(runtime_, [&]() -> core::Task<void> {
        auto& c = *client_;
        FileAttrs mode;
        mode.permissions = 0750;
        EXPECT_TRUE((co_await c.mkdir(path("d"), mode)).ok());
        auto d = co_await c.stat(path("d"));
        EXPECT_TRUE(d.ok() && d->is_dir() && (*d->permissions & 0777) == 0750);

        FileAttrs times;
        // The two times differ, so access and modification time sent in the wrong order would show
        // up in `mtime`.
        times.times = FileAttrs::Times{1000000000, 1234567890};
        EXPECT_TRUE((co_await c.setstat(path("a"), times)).ok());
        auto a = co_await c.lstat(path("a"));
        EXPECT_TRUE(a.ok() && a->times && a->times->mtime == 1234567890u && a->size == 1u);

        auto home = co_await c.realpath(".");
        // The server resolves links on the way, and a temporary folder may lie behind one, so the
        // expected path is made canonical too. That "." gives this folder shows that the server
        // was started in it.
        EXPECT_TRUE(home.ok() && *home == fs::canonical(dir_).string());
        auto up = co_await c.realpath(path("d") + "/..");
        EXPECT_TRUE(up.ok() && *up == fs::canonical(dir_).string());

        // The target is free here. A plain rename onto an existing file is refused, as
        // ErrorsCarryTheServersStatus shows, so replacing b takes `posix_rename`.
        EXPECT_TRUE((co_await c.rename(path("a"), path("c"))).ok());
        EXPECT_TRUE((co_await c.posix_rename(path("c"), path("b"))).ok());  // replaces b
        // The name b now belongs to the file that began as a, so this one removal leaves neither
        // of the two files.
        EXPECT_TRUE((co_await c.remove(path("b"))).ok());
        EXPECT_TRUE((co_await c.rmdir(path("d"))).ok());
    }());
    EXPECT_FALSE(fs::exists(dir_ / "a"));
    EXPECT_FALSE(fs::exists(dir_ / "b"));
    EXPECT_FALSE(fs::exists(dir_ / "c"));
    EXPECT_FALSE(fs::exists(dir_ / "d"));
}

TEST_F(SftpServerTest, FoldersAndLinks) {
    start();
    write_file(dir_ / "a", "12345");
    fs::create_directory(dir_ / "sub");
    run_on(runtime_, [&]() -> core::Task<void> {
        auto& c = *client_;
        // The target is stored as the text "a" and resolved from the folder of the link, so it
        // leads to the five-byte file beside it.
        EXPECT_TRUE((co_await c.symlink("a", path("link"))).ok());
        auto target = co_await c.readlink(path("link"));
        EXPECT_TRUE(target.ok() && *target == "a");
        // `lstat` describes the link itself; `stat` below follows it and finds the regular file of
        // 5 bytes.
        auto l = co_await c.lstat(path("link"));
        EXPECT_TRUE(l.ok() && l->is_symlink());
        auto s = co_await c.stat(path("link"));
        EXPECT_TRUE(s.ok() && s->is_regular() && s->size == 5u);

        auto listed = co_await c.list_dir(dir_.string());
        EXPECT_TRUE(listed.ok()) << listed.error();
        if (!listed) co_return;
        EXPECT_EQ(names_of(*listed), (std::vector<std::string>{".", "..", "a", "link", "sub"}));
        for (const auto& e : *listed) {
            SCOPED_TRACE(e.filename);
            EXPECT_EQ(e.attrs.is_dir(), e.filename == "sub" || e.filename == "." || e.filename == "..");
            // The attributes in a listing are those of the link, not of its target, so a caller
            // can tell links apart without asking again.
            EXPECT_EQ(e.attrs.is_symlink(), e.filename == "link");
            if (e.filename == "a") {
                EXPECT_EQ(e.attrs.size, 5u);
            }
        }

        // A listing is bounded in memory: past its limit it stops with an error and the folder
        // is closed (the session goes on).
        for (int i = 0; i < 200; ++i) write_file(dir_ / ("many-" + std::to_string(i)), "");
        // Room for 100 entries with a name of 7 characters and a second string of 40, while the
        // folder holds 205, so the listing has to stop partway. The size comes from
        // `listing_bytes`, so the test follows that function if it changes.
        const std::size_t limit = 100 * listing_bytes(NameEntry{std::string(7, 'x'), std::string(40, 'x'), {}});
        auto capped = co_await c.list_dir(dir_.string(), limit);
        EXPECT_FALSE(capped.ok());
        if (!capped) {
            EXPECT_EQ(capped.error(), "the folder has too many entries to list (more than " + std::to_string(limit) + " bytes)");
        }
        // 200 new files and the five entries seen before: ".", "..", "a", "link" and "sub". Asked
        // on the same session, it also shows that the capped listing left it usable.
        auto whole = co_await c.list_dir(dir_.string());
        EXPECT_TRUE(whole.ok() && whole->size() == 205u);

        // By hand: the entries come in batches until an empty one.
        auto h = co_await c.opendir(dir_.string());
        EXPECT_TRUE(h.ok());
        if (!h) co_return;
        std::vector<NameEntry> all;
        for (;;) {
            auto batch = co_await c.readdir(*h);
            EXPECT_TRUE(batch.ok());
            // A failed batch ends the loop as well, since it would otherwise be read as a list of
            // names.
            if (!batch || batch->empty()) break;
            all.insert(all.end(), batch->begin(), batch->end());
        }
        EXPECT_EQ(all.size(), 205u);
        // A handle from `opendir` belongs to the caller, who has to close it; `list_dir` does this
        // by itself.
        EXPECT_TRUE((co_await c.close(*h)).ok());
    }());
    EXPECT_EQ(fs::read_symlink(dir_ / "link"), fs::path("a"));  // the target went where OpenSSH wants it
}

struct ErrorCase {
    const char* what;
    StatusCode code;
    const char* text;
};

TEST_F(SftpServerTest, ErrorsCarryTheServersStatus) {
    start();
    // The inner folder makes "full" impossible to remove with `rmdir`.
    fs::create_directories(dir_ / "full" / "inner");
    write_file(dir_ / "x", "x");
    write_file(dir_ / "y", "y");
    // Filled inside the coroutine and checked after it, where ASSERT can be used.
    std::vector<std::pair<ErrorCase, SftpResult<void>>> got;
    run_on(runtime_, [&]() -> core::Task<void> {
        auto& c = *client_;
        // Turns results with different value types into one type, so that they fit in the same
        // vector. The value is dropped and the error is moved over unchanged; calls that already
        // return `SftpResult<void>` need no conversion.
        auto as_void = [](auto r) -> SftpResult<void> {
            if (r) return {};
            return std::move(r).take_error();
        };
        got.emplace_back(ErrorCase{"stat missing", StatusCode::no_such_file, "No such file"},
                         as_void(co_await c.stat(path("missing"))));
        got.emplace_back(ErrorCase{"open missing", StatusCode::no_such_file, "No such file"},
                         as_void(co_await c.open(path("missing"), open_flags::read)));
        got.emplace_back(ErrorCase{"list missing", StatusCode::no_such_file, "No such file"},
                         as_void(co_await c.list_dir(path("missing"))));
        got.emplace_back(ErrorCase{"remove missing", StatusCode::no_such_file, "No such file"},
                         co_await c.remove(path("missing")));
        // Version 3 of the protocol has no status for a folder that is not empty or a name already
        // taken, so both come back as the general failure.
        got.emplace_back(ErrorCase{"rmdir not empty", StatusCode::failure, "Failure"},
                         co_await c.rmdir(path("full")));
        got.emplace_back(ErrorCase{"rename onto a file", StatusCode::failure, "Failure"},
                         co_await c.rename(path("x"), path("y")));
    }());
    for (auto& [expected, result] : got) {
        SCOPED_TRACE(expected.what);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(is_status(result, expected.code));
        EXPECT_EQ(result.error(), expected.text);
    }
    // The refused calls must also have changed nothing: the folder keeps its content and y was not
    // overwritten by x.
    EXPECT_TRUE(fs::exists(dir_ / "full" / "inner"));
    EXPECT_EQ(read_file(dir_ / "y"), "y");
}

TEST_F(SftpServerTest, ReadOnlyServerDeniesChanges) {
    // "-R" puts sftp-server in read-only mode. The file x is therefore written straight to the
    // disk, not through the client.
    start({"-R"});
    write_file(dir_ / "x", "x");
    std::vector<SftpResult<void>> got;
    run_on(runtime_, [&]() -> core::Task<void> {
        auto& c = *client_;
        got.push_back(co_await c.mkdir(path("d")));
        got.push_back(co_await c.remove(path("x")));
        auto h = co_await c.open(path("new"), open_flags::write | open_flags::create);
        // An open that succeeds gives an empty, successful result, which the loop below then
        // reports as a failure; the handle itself is of no interest.
        got.push_back(h ? SftpResult<void>{} : SftpResult<void>(std::move(h).take_error()));
    }());
    for (auto& r : got) {
        ASSERT_FALSE(r.ok());
        EXPECT_TRUE(is_status(r, StatusCode::permission_denied));
        EXPECT_EQ(r.error(), "Permission denied");
    }
    EXPECT_TRUE(fs::exists(dir_ / "x"));
}

struct PipelineCase {
    const char* name;
    PipelineOptions options;
    std::size_t source_most;  // the most one source read gives
    bool hint;
};

TEST_F(SftpServerTest, LargeFileRoundTripPipelined) {
    start();
    // 8388731 bytes. In requests of 7000 that is 1198 full ones and a last one of 2731, so the end
    // falls inside a request.
    std::string content(8 * 1024 * 1024 + 123, '\0');
    std::mt19937 rng(7);
    for (auto& ch : content) ch = static_cast<char>(rng());
    // The first case leaves the request size to the session. In the second neither size divides
    // the other: a source read of 100000 is 14 requests of 7000 and 2000 bytes over. It also has
    // no size hint, so the download must find the end by itself.
    const PipelineCase cases[] = {
        {"server's sizes", {}, 1 << 20, true},
        {"small odd requests, 32 in flight", {7000, 32}, 100000, false},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.name);
        // Clears the file of the case before, so that old content cannot pass for a good upload.
        // For the first case there is nothing to remove, which is not an error.
        fs::remove(dir_ / "big");
        std::vector<std::uint64_t> up_progress;
        std::vector<std::uint64_t> down_progress;
        MemorySink sink;
        run_on(runtime_, [&]() -> core::Task<void> {
            auto& c = *client_;
            auto h = co_await c.open(path("big"), open_flags::write | open_flags::create | open_flags::truncate);
            EXPECT_TRUE(h.ok());
            if (!h) co_return;
            MemorySource source(content, pc.source_most);
            TransferOptions up;
            up.pipeline = pc.options;
            up.progress = [&](std::uint64_t done) { up_progress.push_back(done); };
            auto sent = co_await upload(c, *h, source, up);
            EXPECT_TRUE(sent.ok()) << sent.error();
            EXPECT_EQ(sent.ok() ? *sent : 0, content.size());
            EXPECT_TRUE((co_await c.close(*h)).ok());

            auto r = co_await c.open(path("big"), open_flags::read);
            EXPECT_TRUE(r.ok());
            if (!r) co_return;
            TransferOptions down;
            down.pipeline = pc.options;
            if (pc.hint) down.size_hint = content.size();
            down.progress = [&](std::uint64_t done) { down_progress.push_back(done); };
            auto got = co_await download(c, *r, sink, down);
            EXPECT_TRUE(got.ok()) << got.error();
            EXPECT_EQ(got.ok() ? *got : 0, content.size());
            EXPECT_TRUE((co_await c.close(*r)).ok());
        }());
        // Read from the disk, so the upload is judged apart from the download: an error that both
        // directions share could cancel itself out in the sink.
        EXPECT_TRUE(read_file(dir_ / "big") == content);
        EXPECT_TRUE(sink.bytes_ == content);
        for (auto* progress : {&up_progress, &down_progress}) {
            ASSERT_GE(progress->size(), 2u);
            EXPECT_EQ(progress->front(), 0u);
            EXPECT_EQ(progress->back(), content.size());
            // Progress may repeat a value but must not go back, even when replies arrive out of
            // order.
            EXPECT_TRUE(std::is_sorted(progress->begin(), progress->end()));
        }
    }
}

TEST_F(SftpServerTest, ManyTasksShareOneSession) {
    start();
    constexpr int tasks = 48;
    std::atomic<int> good{0};
    // The tasks use this lambda's captures, so it has a name and stays alive until all the futures
    // are waited for. The index is a parameter, copied into each task's frame; captured by
    // reference it would change under the running tasks.
    auto one = [&](int i) -> core::Task<void> {
        auto& c = *client_;
        const std::string name = path("t" + std::to_string(i));
        // The length and letter depend on the index: task 0 writes 1 byte of 'a', task 47 writes
        // 47001 of 'v'. Lengths differ between all tasks, so the size check also notices data that
        // went to another task's file.
        const std::string body(static_cast<std::size_t>(i) * 1000 + 1, static_cast<char>('a' + i % 26));
        auto h = co_await c.open(name, open_flags::write | open_flags::create);
        if (!h) co_return;
        // Small requests make the tasks interleave on the session: 47001 bytes in pieces of 512
        // are 92 requests, with up to 8 of them in flight per task.
        RemoteWriter w(c, *h, PipelineOptions{512, 8});
        auto wrote = co_await w.write(as_bytes(body));
        // Comes before the close, so that no write is still on its way when the server drops the
        // handle.
        auto flushed = co_await w.flush();
        auto closed = co_await c.close(*h);
        auto attrs = co_await c.stat(name);
        // Atomic because the tasks end on different threads. A task that fails anywhere does not
        // count, so the total falls short of 48.
        if (wrote && flushed && closed && attrs && attrs->size == body.size()) good.fetch_add(1);
    };
    std::vector<std::future<void>> running;
    // All tasks are started before the first is waited for; waiting inside this loop would run
    // them one after another.
    for (int i = 0; i < tasks; ++i) {
        running.push_back(asio::co_spawn(runtime_.executor(), one(i), asio::use_future));
    }
    // `get` also throws again whatever exception a task ended with.
    for (auto& f : running) f.get();
    EXPECT_EQ(good.load(), tasks);
}

TEST_F(SftpServerTest, ServerGoneFailsRequestsWithoutKillingUs) {
    start();
    // Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the process.
    // That the checks below run at all is part of the test.
    server_->kill();
    auto first = run_on(runtime_, client_->stat("."));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.failure().kind, ErrorKind::closed);
    auto later = run_on(runtime_, client_->stat("."));
    ASSERT_FALSE(later.ok());
    // The session keeps the reason it closed, so a later request reports the same error as the one
    // that met the dead server.
    EXPECT_EQ(later.error(), first.error());
    EXPECT_TRUE(client_->is_closed());
}

}  // namespace
}  // namespace parlowen::sftp
