// SFTP sessions over a real sshd: connecting, the session table, listings and the remote
// commands with their error texts; and the step limit against a server that stops answering.
#include "sftp/remote_commands.hpp"
#include "sftp/session.hpp"

#include "core/task_harness.hpp"
#include "secrets/credentials.hpp"
#include "sftp/dir_entry.hpp"
#include "sftp/client/support.hpp"
#include "sshd_support.hpp"
#include "support/disconnecting_server.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace parlowen::sftp {
namespace {

using namespace testing;
using app::json;

std::string text_of(const app::CommandResult& r) { return r.ok() ? r.json_text() : "error: " + r.error(); }

void set_mtime(const fs::path& p, std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class SftpSession : public SshdSuite {};

TEST_F(SftpSession, ListingOrderPathsAndAttributes) {
    for (const char* name : {"b.txt", "A", "a", "ab", "_x", "é"}) write_file(dir.path() / name, "12345");
    fs::create_directory(dir.path() / "Docs");
    fs::create_directory_symlink(dir.path() / "Docs", dir.path() / "lnk");
    set_mtime(dir.path() / "ab", 1700000000);
    const std::string id = open_session();

    auto listed = call(cmd_sftp_list, {.id = id, .path = dir.path().string()});
    ASSERT_TRUE(listed.ok()) << listed.error();
    const auto rows = json::parse(listed.json_text());
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r["name"]);
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], "Docs");
    EXPECT_EQ(names[1], "_x");
    EXPECT_EQ((std::set<std::string>{names[2], names[3]}), (std::set<std::string>{"A", "a"}));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 4, names.end()),
              (std::vector<std::string>{"ab", "b.txt", "lnk", "é"}));
    EXPECT_EQ(rows[4].dump(), json({{"name", "ab"},
                                    {"path", dir.remote("ab")},
                                    {"isDir", false},
                                    {"size", 5},
                                    {"mtime", 1700000000}})
                                  .dump());
    EXPECT_EQ(rows[6]["isDir"], false) << "a link to a folder is not a folder";
    // The reply keeps the listing's key order.
    EXPECT_EQ(listed.json_text().rfind("[{\"name\":\"Docs\",\"path\":", 0), 0u) << listed.json_text();

    // A trailing "/" on the folder gives the same paths, never "//".
    auto slashed = call(cmd_sftp_list, {.id = id, .path = dir.path().string() + "/"});
    ASSERT_TRUE(slashed.ok());
    EXPECT_EQ(slashed.json_text(), listed.json_text());

    auto root = call(cmd_sftp_list, {.id = id, .path = "/"});
    ASSERT_TRUE(root.ok()) << root.error();
    EXPECT_NE(root.json_text().find("\"path\":\"/tmp\""), std::string::npos);
    EXPECT_EQ(root.json_text().find("\"name\":\".\""), std::string::npos);
    EXPECT_EQ(root.json_text().find("\"name\":\"..\""), std::string::npos);
}

TEST_F(SftpSession, RemoteCommandsAndTheirErrors) {
    fs::create_directory(dir.path() / "full");
    write_file(dir.path() / "full" / "f", "x");
    write_file(dir.path() / "one", "1");
    write_file(dir.path() / "two", "2");
    write_file(dir.path() / "four", "4");
    const std::string id = open_session();
    const auto mkdir = [&](const char* name) { return call(cmd_sftp_mkdir, {.id = id, .path = dir.remote(name)}); };
    const auto remove = [&](const char* name, bool is_dir) {
        return call(cmd_sftp_remove, {.id = id, .path = dir.remote(name), .is_dir = is_dir});
    };
    const auto rename = [&](const char* from, const char* to, std::optional<bool> overwrite = std::nullopt) {
        return call(cmd_sftp_rename, {.id = id, .from = dir.remote(from), .to = dir.remote(to), .overwrite = overwrite});
    };

    struct Case {
        const char* what;
        std::function<app::CommandResult()> run;
        std::string expect;  // the reply's JSON, or "error: " and the text (a prefix when it ends in ": ")
    };
    const std::vector<Case> cases = {
        {"mkdir", [&] { return mkdir("new"); }, "null"},
        {"mkdir existing", [&] { return mkdir("new"); }, "error: mkdir: \"new\" already exists"},
        {"mkdir onto a file", [&] { return mkdir("four"); }, "error: mkdir: \"four\" already exists"},
        {"mkdir without parent", [&] { return mkdir("no/such"); }, "error: mkdir: No such file"},
        // Nothing is removed recursively; the server's plain "Failure" is told for what it is.
        {"rmdir non-empty", [&] { return remove("full", true); }, "error: rmdir: the folder is not empty"},
        {"rmdir missing", [&] { return remove("nothing", true); }, "error: rmdir: No such file"},
        {"rmdir of a file", [&] { return remove("one", true); }, "error: rmdir: "},
        {"rmdir", [&] { return remove("new", true); }, "null"},
        {"remove", [&] { return remove("one", false); }, "null"},
        {"remove missing", [&] { return remove("one", false); }, "error: remove: No such file"},
        // Not asked to replace: the taken name is told for what it is.
        {"rename onto existing", [&] { return rename("two", "full/f"); }, "error: rename: \"f\" already exists"},
        {"rename onto existing, not asked", [&] { return rename("two", "full/f", false); },
         "error: rename: \"f\" already exists"},
        {"rename", [&] { return rename("two", "three"); }, "null"},
        {"rename onto existing, asked", [&] { return rename("four", "three", true); }, "null"},
    };
    for (const auto& c : cases) {
        const std::string got = text_of(c.run());
        if (c.expect.ends_with(": ")) {
            EXPECT_TRUE(got.starts_with(c.expect) && got.size() > c.expect.size()) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.expect) << c.what;
        }
    }
    EXPECT_FALSE(fs::exists(dir.path() / "new"));
    EXPECT_TRUE(fs::exists(dir.path() / "full" / "f")) << "nothing is removed recursively";
    EXPECT_FALSE(fs::exists(dir.path() / "one"));
    EXPECT_FALSE(fs::exists(dir.path() / "four"));
    EXPECT_EQ(read_file(dir.path() / "three"), "4") << "replaced when asked";
    EXPECT_EQ(read_file(dir.path() / "full" / "f"), "x") << "never replaced unasked";
}

// Two names that read alike: one is not UTF-8 and the listing shows it with U+FFFD, the other
// holds U+FFFD itself. Every command on a row reaches that row's file, never the other's.
TEST_F(SftpSession, NamesThatAreNotUtf8ActOnTheRowPicked) {
    const std::string bad = "bad\xff.txt";
    const std::string look_alike = "bad\xEF\xBF\xBD.txt";
    const std::string shown = look_alike;
    write_file(dir.path() / bad, std::string(23, 'b'));
    write_file(dir.path() / look_alike, std::string(31, 'g'));
    fs::create_directory(dir.path() / "sub\xfe");
    RemoteDir::give_to_test_user(dir.path() / "sub\xfe");
    write_file(dir.path() / "sub\xfe" / "inner.txt", "in");
    const std::string id = open_session();

    // The rows called `shown`: the look-alike's first, then the raw one's.
    const auto rows_named = [&](const std::string& name) {
        auto listed = call(cmd_sftp_list, {.id = id, .path = dir.path().string()});
        EXPECT_TRUE(listed.ok()) << listed.error();
        std::vector<json> found;
        for (const auto& r : json::parse(listed.json_text())) {
            if (r["name"] == name) found.push_back(r);
        }
        std::sort(found.begin(), found.end(),
                  [](const json& a, const json& b) { return !a.contains("pathRaw") && b.contains("pathRaw"); });
        return found;
    };
    auto rows = rows_named(shown);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].dump(), json({{"name", shown}, {"path", dir.remote(look_alike)}, {"isDir", false}, {"size", 31},
                                    {"mtime", rows[0]["mtime"]}})
                                  .dump());
    ASSERT_TRUE(rows[1].contains("nameRaw") && rows[1].contains("pathRaw")) << rows[1];
    EXPECT_EQ(rows[1]["path"], dir.remote(look_alike)) << "the text alone cannot tell the two apart";
    EXPECT_EQ(rows[1]["size"], 23);

    // Rename, then delete, the row that is not UTF-8, with the raw path it came with.
    const json raw = rows[1];
    EXPECT_EQ(text_of(call(cmd_sftp_rename,
                           page_args<SftpRenameArgs>({{"id", id},
                                                      {"from", raw["path"]},
                                                      {"to", dir.remote("renamed.txt")},
                                                      {"fromRaw", raw["pathRaw"]}}))),
              "null");
    EXPECT_EQ(read_file(dir.path() / "renamed.txt"), std::string(23, 'b'));
    EXPECT_EQ(read_file(dir.path() / look_alike), std::string(31, 'g'));

    write_file(dir.path() / bad, std::string(23, 'b'));
    rows = rows_named(shown);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(text_of(call(cmd_sftp_remove, page_args<SftpRemoveArgs>({{"id", id},
                                                                       {"path", rows[1]["path"]},
                                                                       {"isDir", false},
                                                                       {"pathRaw", rows[1]["pathRaw"]}}))),
              "null");
    EXPECT_FALSE(fs::exists(dir.path() / bad));
    EXPECT_EQ(read_file(dir.path() / look_alike), std::string(31, 'g')) << "the other file is still there";

    // A folder whose name is not UTF-8 is listed through its raw path; its rows carry it on.
    const auto folder = rows_named("sub\xEF\xBF\xBD");
    ASSERT_EQ(folder.size(), 1u);
    ASSERT_TRUE(folder[0].contains("pathRaw"));
    auto inside = call(cmd_sftp_list, page_args<RemotePathArgs>(
                                          {{"id", id}, {"path", folder[0]["path"]}, {"pathRaw", folder[0]["pathRaw"]}}));
    ASSERT_TRUE(inside.ok()) << inside.error();
    const json inner = json::parse(inside.json_text());
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0]["name"], "inner.txt");
    EXPECT_FALSE(inner[0].contains("nameRaw"));
    EXPECT_EQ(inner[0]["pathRaw"], *raw_form(dir.remote("sub\xfe/inner.txt")));
    EXPECT_EQ(text_of(call(cmd_sftp_mkdir, {.id = id, .path = {"x", dir.remote("sub\xfe/made")}})), "null");
    EXPECT_TRUE(fs::is_directory(dir.path() / "sub\xfe" / "made"));
}

// A server that stops answering (its one worker waits in open() on a pipe that nobody writes
// to) is reported by the step limit of the window's session, after 20 s, as "{step}: timed out":
// the client's own reply limit does not cut in first.
TEST_F(SftpSession, AServerThatStopsAnsweringFailsTheStepAfterItsLimit) {
    const fs::path pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    // The window's session, its limits measured on a clock of the test's.
    auto slow = std::make_shared<SftpManager>(watch_clock);
    app.services().sftp_sessions = slow;
    auto opened = run_on(runtime, connect_session(*slow, sshd_params(sshd())));
    ASSERT_TRUE(opened.ok()) << opened.error();
    auto held = run_on(runtime, get_sftp_session(*slow, opened->id));
    ASSERT_TRUE(held.ok());
    SftpClient& client = held.value()->client();

    auto stuck = start_on(runtime, client.open(pipe.string(), open_flags::read));
    ASSERT_TRUE(eventually([&] { return watch_clock.sleepers() >= 1; }));
    const std::size_t before = watch_clock.sleepers();
    app::CallContext ctx{app, "sftp_list", "sftp-test"};
    auto listing = start_on(runtime, cmd_sftp_list(ctx, {.id = opened->id, .path = dir.path().string()}));
    ASSERT_TRUE(eventually([&] { return watch_clock.sleepers() > before; }));

    watch_clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(listing.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "failed after 10 s: " << text_of(listing.get());
    watch_clock.advance(std::chrono::seconds(10));
    ASSERT_EQ(listing.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(text_of(listing.get()), "error: read_dir: timed out");

    // A writer lets the server's open() return, and the session goes on.
    int writer = -1;
    ASSERT_TRUE(eventually([&] { return (writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    auto handle = stuck.get();
    ::close(writer);
    ASSERT_TRUE(handle.ok()) << handle.failure().text;
    client.close_detached(*handle);
    auto again = run_on(runtime, list_remote(**held, dir.path().string()));
    EXPECT_TRUE(again.ok()) << again.error();
    held = fail("dropped");
    run_on(runtime, slow->remove(opened->id));
    app.services().sftp_sessions = manager;
}

TEST_F(SftpSession, UnknownAndDisconnectedIds) {
    const std::string id = open_session();
    auto upper = id;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_EQ(id.size(), 36u);

    for (const std::string& bad : {std::string("never-issued"), upper}) {
        EXPECT_EQ(text_of(call(cmd_sftp_list, {.id = bad, .path = "/"})),
                  "error: no such sftp session");
        EXPECT_EQ(text_of(call(cmd_sftp_mkdir, {.id = bad, .path = "/x"})),
                  "error: no such sftp session");
        EXPECT_EQ(text_of(call(cmd_sftp_remove, {.id = bad, .path = "/x", .is_dir = false})),
                  "error: no such sftp session");
        EXPECT_EQ(text_of(call(cmd_sftp_rename, {.id = bad, .from = "/x", .to = "/y"})),
                  "error: no such sftp session");
    }

    // A command that holds the session keeps it usable after the disconnect; the SSH connection
    // goes with the last holder.
    auto held = run_on(runtime, get_sftp_session(*manager, id));
    ASSERT_TRUE(held.ok());
    std::weak_ptr<ssh::Connection> carried = held.value()->connection();
    ASSERT_FALSE(carried.expired());
    EXPECT_EQ(text_of(call(cmd_sftp_disconnect, {.id = id})), "null");
    EXPECT_EQ(text_of(call(cmd_sftp_disconnect, {.id = id})), "null");
    EXPECT_EQ(text_of(call(cmd_sftp_list, {.id = id, .path = "/"})), "error: no such sftp session");
    auto still = run_on(runtime, list_remote(**held, dir.path().string()));
    EXPECT_TRUE(still.ok()) << still.error();
    EXPECT_EQ(run_on(runtime, manager->size()), 0u);
    EXPECT_FALSE(carried.expired());
    held = fail("dropped");
    EXPECT_TRUE(carried.expired());
}


TEST_F(SftpSession, ConnectSavedServer) {
    ensure_keyring();
    home.save_servers({saved_server("srv", sshd().port())});
    ASSERT_TRUE(secrets::write_secret("srv", test_password).ok());

    EXPECT_EQ(text_of(call(cmd_sftp_connect, {.server_id = "nope"})), "error: server not found");
    EXPECT_EQ(run_on(runtime, manager->size()), 0u);

    auto r = call(cmd_sftp_connect, {.server_id = "srv"});
    (void)secrets::delete_secret("srv");
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string text = r.json_text();
    const auto reply = json::parse(text);
    ASSERT_TRUE(reply["id"].is_string());
    EXPECT_EQ(text, "{\"id\":\"" + reply["id"].get<std::string>() + "\",\"home\":\"/home/parlowen-test\"}");
    auto session = run_on(runtime, get_sftp_session(*manager, reply["id"]));
    EXPECT_TRUE(session.ok());

    // The profile was fresh: the key this connect pinned is told to the main window, as an
    // interactive session tells it; the next connect knows the key and tells nothing.
    const auto first_keys = [&] {
        std::vector<FakeHost::Emitted> found;
        for (auto& e : events()) {
            if (e.event == "ssh-first-key") found.push_back(e);
        }
        return found;
    };
    auto told = first_keys();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].target, "main");
    EXPECT_EQ(told[0].payload, json({{"host", Sshd::host()},
                                     {"port", sshd().port()},
                                     {"fingerprint", sshd().host_key_fingerprint(HostKeyType::ed25519)}}));
    ASSERT_TRUE(secrets::write_secret("srv", test_password).ok());
    auto again = call(cmd_sftp_connect, {.server_id = "srv"});
    (void)secrets::delete_secret("srv");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(first_keys().size(), 1u);
}

// What a server says in refusing reaches the window's status in words, without its control
// bytes: one that opens no session (OpenSSH over its MaxSessions), and one that hangs up before
// the key exchange with escape sequences in its message.
TEST_F(SftpSession, ARefusingServerIsToldInWords) {
    ensure_keyring();
    Sshd refusing;
    refusing.set_extra_config("MaxSessions 0\n");
    refusing.restart({HostKeyType::ed25519});
    DisconnectingServer evil("EVIL \x1b]52;c;UFdORUQtQ0xJUA==\x07\x1b[2J");
    home.save_servers({saved_server("refusing", refusing.port()), saved_server("evil", evil.port(), "agent")});
    ASSERT_TRUE(secrets::write_secret("refusing", test_password).ok());
    struct Case {
        const char* server;
        std::string error;
    };
    const Case cases[] = {
        {"refusing",
         "error: sftp setup: open channel failed: the server refused to open a session (not allowed, or too many "
         "sessions)"},
        {"evil", "error: connect failed: Received SSH_MSG_DISCONNECT: 2:EVIL \\033]52;c;UFdORUQtQ0xJUA==\\007\\033[2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(text_of(call(cmd_sftp_connect, {.server_id = c.server})), c.error);
    }
    (void)secrets::delete_secret("refusing");
    EXPECT_EQ(run_on(runtime, manager->size()), 0u);
}

TEST_F(SftpSession, SetupOnAClosedConnection) {
    auto connected = run_on(runtime, ssh::connect_with_timeout(sshd_params(sshd())));
    ASSERT_TRUE(connected.ok()) << connected.error();
    connected->handle->close();
    auto client = run_on(runtime, with_step_timeout("sftp setup", open_sftp(connected->handle)));
    ASSERT_FALSE(client.ok());
    EXPECT_TRUE(client.error().starts_with("sftp setup: open channel failed: ")) << client.error();
}

// The stream of an SFTP channel hands its writes to the connection without waiting for each:
// once the connection has ended, a later write reports it, and reading ends.
TEST_F(SftpSession, ChannelStreamAfterTheConnectionEnds) {
    auto connected = run_on(runtime, ssh::connect_with_timeout(sshd_params(sshd())));
    ASSERT_TRUE(connected.ok()) << connected.error();
    auto channel = run_on(runtime, connected->handle->open_session());
    ASSERT_TRUE(channel.ok()) << channel.error();
    auto stream = channel_stream(*channel, runtime.executor());
    const std::vector<std::uint8_t> bytes(100, 'x');
    EXPECT_TRUE(run_on(runtime, stream->write(bytes)).ok());
    connected->handle->close();
    Status written;
    for (int i = 0; i < 5 && written.ok(); ++i) written = run_on(runtime, stream->write(bytes));
    ASSERT_FALSE(written.ok());
    EXPECT_FALSE(written.error().empty());
    std::vector<std::uint8_t> into(16);
    auto read = run_on(runtime, stream->read_some(into));
    EXPECT_TRUE(!read.ok() || *read == 0);
}

core::Task<std::string> mkdir_text(app::App& app, std::string id) {
    app::CallContext ctx{app, "sftp_mkdir", "sftp-x"};
    RemotePathArgs args{.id = std::move(id), .path = "/d"};
    auto r = co_await cmd_sftp_mkdir(ctx, std::move(args));
    co_return text_of(r);
}

// sftp_mkdir on a session whose server reads the requests and never answers, on a manual
// clock: the reply once `limit` has passed (and none a second earlier).
std::string silent_mkdir(std::chrono::seconds request_limit, std::chrono::seconds limit) {
    sftp::testing::FakeSession fake;
    ClientOptions options;
    options.request_limit = request_limit;
    fake.start({}, std::nullopt, options);
    core::Runtime runtime{1, 1};
    FakeHost host;
    app::App app{runtime, host};
    auto manager = std::make_shared<SftpManager>(fake.clock);
    app.services().sftp_sessions = manager;
    auto inserted = fake.loop.start(
        manager->insert(std::make_shared<SftpConnection>(fake.client, ssh::SshConnection(), fake.clock)));
    fake.loop.settle();
    const std::string id = *inserted->value;

    auto out = fake.loop.start(mkdir_text(app, id));
    EXPECT_EQ(fake.take().size(), 1u);
    fake.clock.advance(limit - std::chrono::seconds(1));
    fake.loop.settle();
    EXPECT_FALSE(out->done);
    fake.clock.advance(std::chrono::seconds(1));
    fake.loop.settle();
    if (!out->done) return "still waiting";
    auto removed = fake.loop.start(manager->remove(id));
    fake.loop.settle();
    return *out->value;
}

// The same for a step whose request went out ahead, together with others (SentRequest): its 20 s
// count from its sending.
std::string silent_sent_open(std::chrono::seconds request_limit, std::chrono::seconds limit) {
    sftp::testing::FakeSession fake;
    ClientOptions options;
    options.request_limit = request_limit;
    fake.start({}, std::nullopt, options);
    auto out = fake.loop.start([](SftpClient& client) -> core::Task<std::string> {
        auto opened = co_await with_step_timeout("create remote", client.send_open("/f", open_flags::write));
        co_return opened ? std::string("ok") : opened.error();
    }(*fake.client));
    EXPECT_EQ(fake.take().size(), 1u);
    fake.clock.advance(limit - std::chrono::seconds(1));
    fake.loop.settle();
    EXPECT_FALSE(out->done);
    fake.clock.advance(std::chrono::seconds(1));
    fake.loop.settle();
    if (!out->done) return "still waiting";
    return *out->value;
}

TEST(SilentServer, StepLimitAndRequestLimit) {
    // A client's own 10 s limit comes first; with the window sessions' longer one, the 20 s step
    // limit does.
    EXPECT_EQ(silent_mkdir(std::chrono::seconds(10), std::chrono::seconds(10)), "error: mkdir: no reply within 10 s");
    EXPECT_EQ(silent_mkdir(window_request_limit, std::chrono::seconds(20)), "error: mkdir: timed out");
    EXPECT_EQ(silent_sent_open(std::chrono::seconds(10), std::chrono::seconds(10)), "create remote: no reply within 10 s");
    EXPECT_EQ(silent_sent_open(window_request_limit, std::chrono::seconds(20)), "create remote: timed out");
}

}  // namespace
}  // namespace parlowen::sftp
