// The servers behind the usage scans and the image pastes, over a real sshd: the file operations
// of our SFTP client as RemoteFiles, a remote usage scan that agrees with the local scan of the
// same logs, the live connection tried first, and a paste uploaded and cleared. The server's
// SFTP starts in a folder of its own, which the scans and pastes take for the home folder.
#include "sftp/remote_files_adapter.hpp"
#include "support/paths.hpp"

#include "core/text.hpp"
#include "paste/paste.hpp"
#include "secrets/credentials.hpp"
#include "sshd_support.hpp"
#include "usage/log_line.hpp"
#include "usage/usage.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace parlowen::sftp {
namespace {

using namespace testing;
using nlohmann::json;
using usage::UsageTotals;
using usage::WallTime;

// Runs the SFTP file operations, usage scans and paste commands against one server that the suite
// starts once and the tests share. SetUp saves it as "srv" with its password, registers the remote
// servers with a new app and takes them back from the app's services; the tests then wait for each
// asynchronous step with run_on. TearDown empties the server's start folder, so files do not pass
// from one test to the next. Usage tests copy fixture logs there, give them fixed times and scan
// as of kNow, which keeps the totals independent of the real date.
const fs::path kFixtures = parlowen::testing::source_dir() / "tests/fixtures/usage";

// Also called for kNow during static initialisation, when no test is running that could report a
// failure, so a malformed stamp aborts the program. The fraction is cut to what WallTime can hold.
WallTime at(const std::string& rfc3339) {
    const auto i = usage::detail::parse_rfc3339(rfc3339);
    if (!i) std::abort();  // a fixture's own time stamp
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(i->seconds) +
                                                                   std::chrono::nanoseconds(i->nanos)));
}

// The time the usage fixtures are written for.
const WallTime kNow = at("2025-06-15T12:00:00Z");

// Unwraps a result inside an expression, where ASSERT cannot be used. The exception ends the test,
// and the message names the step that failed.
template <class T>
T must(Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error());
    return std::move(r).value();
}

// Converts char to unsigned bytes: "\x89" becomes 137 even where char is signed.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

class RemoteAdapter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves sshd_ null, which SetUp takes as the sign to skip and TearDown as the sign that
        // there is nothing to clean.
        if (!test_user_exists()) return;
        // The folder comes before the server because the server's configuration names its path.
        start_dir_ = std::make_unique<RemoteDir>();
        sshd_ = std::make_unique<Sshd>();
        // The fixture's "Subsystem sftp" cannot be redefined; a forced internal-sftp with a start
        // folder serves the subsystem request instead.
        sshd_->set_extra_config("ForceCommand internal-sftp -d " + start_dir_->path().string() + "\n");
        // The extra configuration takes effect with the restart. With ed25519 as the sole host
        // key, the tests know which fingerprint will be pinned.
        sshd_->restart({HostKeyType::ed25519});
    }
    static void TearDownTestSuite() {
        // The reverse of the setup: the server goes before the folder its sessions start in.
        sshd_.reset();
        start_dir_.reset();
    }

    void SetUp() override {
        if (!sshd_) GTEST_SKIP() << "the test account is missing (scripts/test-users.sh)";
        ensure_keyring();
        home.save_servers({saved_server("srv", sshd_->port())});
        // The password is stored under the same id as the saved server, so that connecting by
        // "srv" finds both.
        ASSERT_TRUE(secrets::write_secret("srv", test_password).ok());
        register_remote_servers(app);
        servers = app.services().remote_servers;
        ASSERT_NE(servers, nullptr);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after SetUp has skipped the test, so the null check is
        // needed here too.
        if (!sshd_) return;
        (void)secrets::delete_secret("srv");
        // Empties the folder but keeps it, since the running server starts the next test's
        // sessions there.
        for (const auto& e : fs::directory_iterator(start())) fs::remove_all(e.path());
    }

    static const fs::path& start() { return start_dir_->path(); }

    template <class A>
    app::CommandResult call(app::AsyncBody<A> body, A args) {
        return call_async(app, body, std::move(args));
    }

    ConfigHome home;
    core::Runtime& runtime = test_runtime();
    FakeHost host;
    app::App app{runtime, host};
    // Declared after the app, so this share of the servers is released before the app is
    // destroyed.
    std::shared_ptr<usage::RemoteServers> servers;

    static inline std::unique_ptr<RemoteDir> start_dir_;
    static inline std::unique_ptr<Sshd> sshd_;
};

TEST_F(RemoteAdapter, FileOperationsOverSftp) {
    auto connection = must(run_on(runtime, servers->connect("srv")), "connect");
    auto sftp = must(run_on(runtime, connection->open_sftp()), "open_sftp");
    // The server answers with links resolved, so the local path must be resolved too before the
    // two are compared.
    const std::string base = fs::canonical(start()).string();
    EXPECT_EQ(must(run_on(runtime, sftp->canonical(".")), "canonical"), base);

    // Several pipelined writes at a running offset; a second create truncates.
    ASSERT_TRUE(run_on(runtime, sftp->make_dir(base + "/d")).ok());
    std::string content;
    // Stops at the first line that reaches 600 KiB (614400 bytes), which gives 614405 bytes. The
    // numbered lines differ from each other, so a block that is lost or lands in the wrong place
    // shows up in the comparison.
    for (int i = 0; content.size() < 600 * 1024; ++i) content += "line " + std::to_string(i) + "\n";
    const std::string path = base + "/d/f.bin";
    for (const std::string& text : {std::string("stale bytes that must go, and more of them"), content}) {
        auto writer = must(run_on(runtime, sftp->create_file(path)), "create_file");
        const auto bytes = bytes_of(text);
        // In steps of 200 KiB the large text takes three full writes of 204800 bytes and a last
        // one of 5; the short text fits in one.
        for (std::size_t at = 0; at < bytes.size(); at += 200 * 1024) {
            const std::size_t n = std::min<std::size_t>(200 * 1024, bytes.size() - at);
            ASSERT_TRUE(run_on(runtime, writer->write(std::span(bytes).subspan(at, n))).ok());
        }
        ASSERT_TRUE(run_on(runtime, writer->flush()).ok());
        ASSERT_TRUE(run_on(runtime, writer->close()).ok());
    }
    ASSERT_EQ(read_file(start() / "d/f.bin"), content);

    struct Read {
        std::uint64_t offset;
        std::size_t max;
        std::string want;
    };
    const std::size_t size = content.size();
    // The cases are the whole file with the largest possible limit, a long stretch from the
    // middle, a read that runs past the end (100 bytes asked for at 614395, 10 returned), a start
    // beyond the end, and a limit of zero. The last two give empty text and no error.
    const std::vector<Read> reads = {
        {0, std::numeric_limits<std::size_t>::max(), content},
        {1000, 300 * 1024, content.substr(1000, 300 * 1024)},
        {size - 10, 100, content.substr(size - 10)},
        {size + 5, 10, ""},
        {7, 0, ""},
    };
    for (const auto& r : reads) {
        auto got = run_on(runtime, sftp->read_file(path, r.offset, r.max));
        ASSERT_TRUE(got.ok()) << got.error();
        // Compares inside EXPECT_TRUE so that a mismatch prints sizes and not two texts of 600
        // KiB.
        EXPECT_TRUE(*got == r.want) << "offset " << r.offset << " max " << r.max << ": " << got->size() << " bytes";
    }

    auto listed = must(run_on(runtime, sftp->list_dir(base)), "list_dir");
    // Looked up by name, because a listing has no promised order and may hold other entries.
    auto entry = std::find_if(listed.begin(), listed.end(), [](const auto& e) { return e.name == "d"; });
    ASSERT_NE(entry, listed.end());
    EXPECT_TRUE(entry->attrs.is_dir());
    listed = must(run_on(runtime, sftp->list_dir(base + "/d")), "list_dir");
    entry = std::find_if(listed.begin(), listed.end(), [](const auto& e) { return e.name == "f.bin"; });
    ASSERT_NE(entry, listed.end());
    EXPECT_FALSE(entry->attrs.is_dir());
    EXPECT_EQ(entry->attrs.size, size);
    struct stat st {};
    ASSERT_EQ(::stat((start() / "d/f.bin").c_str(), &st), 0);
    // SFTP version 3 carries times as 32-bit seconds, so the local time is narrowed to match.
    EXPECT_EQ(entry->attrs.mtime, static_cast<std::uint32_t>(st.st_mtime));

    // Errors are the client's texts.
    EXPECT_EQ(run_on(runtime, sftp->read_file(base + "/none", 0, 10)).error(), "No such file");
    EXPECT_EQ(run_on(runtime, sftp->list_dir(base + "/none")).error(), "No such file");
    // Making a folder that exists must fail, but the wording is left open here.
    EXPECT_FALSE(run_on(runtime, sftp->make_dir(base + "/d")).ok());
    ASSERT_TRUE(run_on(runtime, sftp->remove_file(path)).ok());
    EXPECT_FALSE(fs::exists(start() / "d/f.bin"));
    EXPECT_EQ(run_on(runtime, sftp->remove_file(path)).error(), "No such file");

    // Releasing the SFTP session leaves the SSH connection to its holder: a new one opens on it.
    sftp.reset();
    auto again = must(run_on(runtime, connection->open_sftp()), "open_sftp again");
    EXPECT_EQ(must(run_on(runtime, again->canonical(".")), "canonical"), base);
}

TEST_F(RemoteAdapter, ConnectErrorsAreUnchanged) {
    auto missing = run_on(runtime, servers->connect("nope"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "server not found");
    // The failed attempt must not leave an entry behind that a later lookup would take for a live
    // connection.
    EXPECT_EQ(servers->find_live("nope"), nullptr);
}

// The local scan's totals, counted the same way, and the remote scan's over the real server.
void expect_same(const UsageTotals& want, const UsageTotals& got, const std::string& what) {
    EXPECT_EQ(want.input, got.input) << what;
    EXPECT_EQ(want.output, got.output) << what;
    EXPECT_EQ(want.cache_read, got.cache_read) << what;
    EXPECT_EQ(want.cache_write, got.cache_write) << what;
    EXPECT_EQ(want.messages, got.messages) << what;
    EXPECT_EQ(want.found, got.found) << what;
    // Costs are floating-point sums, and adding in another order can change the last digits. The
    // allowance is relative: for a cost of 2 it is 2e-12, and for a cost of 0 the values must be
    // equal.
    EXPECT_NEAR(want.cost_usd, got.cost_usd, std::abs(want.cost_usd) * 1e-12) << what;
}

// Turns a case's expected totals into the type the scans return. A field added to UsageTotals
// needs a line here and one in expect_same, or the fixtures will not check it.
UsageTotals totals_of(const json& j) {
    UsageTotals t;
    t.input = j["input"];
    t.output = j["output"];
    t.cache_read = j["cacheRead"];
    t.cache_write = j["cacheWrite"];
    t.cost_usd = j["costUsd"];
    t.messages = j["messages"];
    t.found = j["found"];
    return t;
}

// Copies a fixture's logs to <home>/.claude/projects with the case's modification times.
json place_fixture(const fs::path& home, const std::string& name) {
    const fs::path dir = kFixtures / name;
    const json expected = json::parse(read_file(dir / "expected.json"));
    const fs::path projects = home / ".claude" / "projects";
    // The cases use the same place one after another, and logs left from the one before would be
    // counted again.
    fs::remove_all(home / ".claude");
    fs::create_directories(projects.parent_path());
    fs::copy(dir / "projects", projects, fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(projects)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), projects).string();
        // A copied file carries the real time of the copy, so each one is stamped anew. Without an
        // entry in the case it gets 11:00, one hour before kNow.
        WallTime mtime = kNow - std::chrono::hours(1);
        // The keys of "mtimes" are paths relative to the projects folder.
        if (expected.contains("mtimes") && expected["mtimes"].contains(rel)) mtime = at(expected["mtimes"][rel]);
        const auto i = usage::detail::to_instant(mtime);
        const timespec times[2] = {{i.seconds, i.nanos}, {i.seconds, i.nanos}};
        // Throws rather than asserts, because this function returns a value.
        if (::utimensat(AT_FDCWD, e.path().c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
    }
    return expected;
}

TEST_F(RemoteAdapter, RemoteUsageScanAgreesWithTheLocalScan) {
    for (const auto& c : fs::directory_iterator(kFixtures)) {
        const std::string name = c.path().filename().string();
        const json expected = place_fixture(start(), name);
        auto remote = run_on(runtime, usage::usage_remote(*servers, core::system_clock(), "srv", kNow));
        ASSERT_TRUE(remote.ok()) << name << ": " << remote.error();
        // The local scan reads the same folder for each case, so results cached from the previous
        // one have to go first.
        usage::reset_usage_cache();
        const UsageTotals local = usage::scan_local_usage(start(), kNow);
        // The two scans differ by design only where the case says so (folder depth, a key held
        // by a line of zeros).
        if (expected["local"] == expected["remote"]) expect_same(local, *remote, name + " (local scan)");
        const json& want = expected["remote"];
        // A case gives its remote totals either as an object or as a string that itself holds
        // JSON; the string is parsed once more.
        const UsageTotals remote_want = want.is_string() ? totals_of(json::parse(want.get<std::string>())) : totals_of(want);
        expect_same(remote_want, *remote, name);
    }
    fs::remove_all(start() / ".claude");
    auto none = run_on(runtime, usage::usage_remote(*servers, core::system_clock(), "srv", kNow));
    ASSERT_TRUE(none.ok()) << none.error();
    // A home without logs is a valid answer with zero totals, not an error.
    EXPECT_EQ(*none, UsageTotals{}) << "no logs folder: found is false";
}

TEST_F(RemoteAdapter, UsageTriesTheLiveConnectionFirst) {
    place_fixture(start(), "line_rules");
    const std::string id = "live-only";  // not a saved server: only its live connection reaches it
    auto connected = must(run_on(runtime, ssh::connect_with_timeout(sshd_params(*sshd_))), "connect");
    // Registering does not keep the connection open: the test's own handle does, as the end of the
    // test shows.
    ssh::register_live_connection(id, connected.handle);

    auto live = run_on(runtime, usage::usage_remote(*servers, core::system_clock(), id, kNow));
    ASSERT_TRUE(live.ok()) << live.error();
    EXPECT_EQ(live->messages, 10u);
    EXPECT_TRUE(connected.handle->is_open()) << "the scan's SFTP session closed only its channel";

    // Drops the test's handle and with it the connection. The id now has neither a live connection
    // nor a saved server, so the scan falls through to the lookup error.
    connected = ssh::SshConnection();
    auto gone = run_on(runtime, usage::usage_remote(*servers, core::system_clock(), id, kNow));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "server not found");
}

// The scans' and the pastes' own connections pin keys like any other: each new pin is told to
// the main window.
TEST_F(RemoteAdapter, KeysPinnedByScansAndPastesAreTold) {
    const json told = {{"host", Sshd::host()},
                       {"port", sshd_->port()},
                       {"fingerprint", sshd_->host_key_fingerprint(HostKeyType::ed25519)}};
    const auto first_keys = [&] {
        // Events may be emitted from the runtime's threads, so the list is read under the host's
        // lock.
        std::lock_guard lock(host.mu);
        std::vector<json> found;
        for (const auto& e : host.emitted) {
            if (e.event == "ssh-first-key" && e.target == "main") found.push_back(e.payload);
        }
        return found;
    };
    auto scanned = run_on(runtime, usage::usage_remote(*servers, core::system_clock(), "srv", kNow));
    ASSERT_TRUE(scanned.ok()) << scanned.error();
    // Comparing the whole list also catches a key that is told twice for one connection.
    EXPECT_EQ(first_keys(), std::vector<json>{told});

    // Without the known-hosts file the server's key counts as new again, so the paste command's
    // own connection must pin it and tell of it a second time.
    fs::remove(home.known_hosts());
    auto cleared = call(paste::cmd_clear_paste_images, {.server_id = "srv"});
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    EXPECT_EQ(first_keys(), (std::vector<json>{told, told}));

    auto again = call(paste::cmd_clear_paste_images, {.server_id = "srv"});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(first_keys().size(), 2u) << "a known key is not told again";
}

TEST_F(RemoteAdapter, PasteUploadAndClear) {
    // Starts with the PNG signature, whose bytes include one above 0x7f, a carriage return and
    // line feeds: changes to text encoding or line ends on the way would show.
    const std::string png = "\x89PNG\r\n\x1a\n-not-really-an-image";
    const std::string encoded = core::base64_encode(bytes_of(png));
    auto uploaded = call(paste::cmd_upload_image_bytes, {.server_id = "srv", .b64 = encoded, .ext = "png"});
    ASSERT_TRUE(uploaded.ok()) << uploaded.error();
    // The reply is a JSON string holding the path on the server. The server runs on this machine,
    // so the test can open that path directly.
    const std::string path = json::parse(uploaded.json_text()).get<std::string>();
    const std::string folder = fs::canonical(start()).string() + "/.parlowen/pastes/";
    EXPECT_TRUE(path.starts_with(folder + "paste-") && path.ends_with(".png")) << path;
    EXPECT_EQ(read_file(path), png);

    auto cleared = call(paste::cmd_clear_paste_images, {.server_id = "srv"});
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    // The reply counts the removed images, here the one just uploaded. The folder itself stays for
    // the next paste.
    EXPECT_EQ(cleared.json_text(), "1");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace parlowen::sftp
