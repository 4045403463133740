// Remote quick edit over a real sshd: the copy and its private folder, the watcher's upload after
// a save (on a manual clock), the session's end with a save still pending, and the failures of
// sftp_edit_open.
#include "sftp/edit.hpp"

#include "support/env_var.hpp"
#include "support/eventually.hpp"
#include "sshd_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

namespace parlowen::sftp {
namespace {

using namespace testing;

class RecordingOpener final : public DefaultAppOpener {
public:
    Status open(const fs::path& file) override {
        std::lock_guard lock(mu);
        opened.push_back(file);
        if (refuse) return fail("no application is registered for this type");
        return {};
    }
    std::mutex mu;
    std::vector<fs::path> opened;
    bool refuse = false;
};

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// A save as an editor makes it: new content and a modification time that surely differs.
void save(const fs::path& copy, const std::string& text) {
    write_file(copy, text);
    static std::time_t when = 1600000000;
    when += 10;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
}

class RemoteEdit : public SshdSuite {
protected:
    void SetUp() override {
        SshdSuite::SetUp();
        if (IsSkipped()) return;
        runtime_dir = dir.path().parent_path() / (dir.path().filename().string() + "-run");
        fs::create_directory(runtime_dir);
        fs::permissions(runtime_dir, fs::perms(0700));
        env = std::make_unique<EnvVar>("XDG_RUNTIME_DIR", runtime_dir.c_str());
        opener = std::make_shared<RecordingOpener>();
        app.services().app_opener = opener;
    }
    void TearDown() override {
        env.reset();
        std::error_code ec;
        if (!runtime_dir.empty()) fs::remove_all(runtime_dir, ec);
    }

    // A remote file of the test account.
    std::string remote_file(const std::string& name, const std::string& text, unsigned mode) {
        const fs::path p = dir.path() / name;
        write_file(p, text);
        RemoteDir::give_to_test_user(p);
        fs::permissions(p, fs::perms(mode));
        return p.string();
    }

    app::CommandResult edit(const std::string& id, const std::string& remote) {
        return call(cmd_sftp_edit_open, {.id = id, .path = remote});
    }
    fs::path edit_ok(const std::string& id, const std::string& remote) {
        auto r = edit(id, remote);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? fs::path(r.value().get<std::string>()) : fs::path();
    }

    // Moves the watchers' clock on in steps of 100 ms until `done`. Only the watchers use that
    // clock, and a cycle that finds nothing new changes nothing. A watcher that never gets there
    // fails the test (after ten minutes of its clock) rather than hanging it.
    template <class F>
    void pump_until(F done) {
        const auto give_up = watch_clock.now() + std::chrono::minutes(10);
        while (!done()) {
            ASSERT_LT(watch_clock.now(), give_up) << "the watcher never got there";
            watch_clock.advance(std::chrono::milliseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    FakeHost::Emitted pump_until_event(std::size_t n) {
        pump_until([&] { return event_count() >= n; });
        return events().at(n - 1);
    }
    std::string disconnect(const std::string& id) {
        auto r = call(cmd_sftp_disconnect, {.id = id});
        return r.ok() ? r.json_text() : r.error();
    }

    fs::path runtime_dir;
    std::unique_ptr<EnvVar> env;
    std::shared_ptr<RecordingOpener> opener;
};

TEST_F(RemoteEdit, SaveIsUploadedKeepingTheRemoteMode) {
    const std::string remote = remote_file("notes.txt", "v1", 0754);
    const std::string id = open_session();

    const fs::path copy = edit_ok(id, remote);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.filename(), "notes.txt");
    EXPECT_EQ(copy.parent_path().parent_path(), runtime_dir / "parlowen-edit");
    EXPECT_EQ(copy.parent_path().filename().string().size(), 36u);
    EXPECT_EQ(read_file(copy), "v1");
    EXPECT_EQ(mode_of(copy), 0600u) << "a document, never a program";
    EXPECT_EQ(mode_of(copy.parent_path()), 0700u);
    EXPECT_EQ(mode_of(runtime_dir / "parlowen-edit"), 0700u);
    {
        std::lock_guard lock(opener->mu);
        EXPECT_EQ(opener->opened, std::vector<fs::path>{copy});
    }

    save(copy, "v2 edited");
    const auto uploaded = pump_until_event(1);
    EXPECT_EQ(uploaded.target, "*");
    EXPECT_EQ(uploaded.event, "sftp-edit-uploaded");
    EXPECT_EQ(uploaded.payload.dump(), app::json({{"error", ""}, {"name", remote}}).dump());
    EXPECT_EQ(read_file(remote), "v2 edited");
    EXPECT_EQ(mode_of(remote), 0754u);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().string().find(".plpart"), std::string::npos) << "no partial stays: " << entry.path();
    }

    // An upload the server refuses is reported, and the copy is not sent again until it changes.
    fs::permissions(dir.path(), fs::perms(0555));
    save(copy, "v3");
    const auto refused = pump_until_event(2);
    EXPECT_EQ(refused.event, "sftp-edit-error");
    EXPECT_TRUE(refused.payload["error"].get<std::string>().starts_with("create remote: Permission denied"))
        << refused.payload.dump();
    EXPECT_EQ(refused.payload["name"], remote);
    fs::permissions(dir.path(), fs::perms(0755));
    EXPECT_EQ(read_file(remote), "v2 edited");

    // Disconnecting ends the watcher; the failed save is tried once more on the way out.
    EXPECT_EQ(disconnect(id), "null");
    const auto last = pump_until_event(3);
    EXPECT_EQ(last.event, "sftp-edit-uploaded");
    EXPECT_EQ(read_file(remote), "v3");
    pump_until([&] { return !fs::exists(copy.parent_path()); });
    EXPECT_EQ(event_count(), 3u);
}

// Of two names that read alike, the one that is not UTF-8 is edited through its raw path: the
// copy holds its content, under a name the editor can show, and a save reaches that file alone.
TEST_F(RemoteEdit, ANameThatIsNotUtf8) {
    const std::string bad = remote_file("bad\xff.txt", std::string(23, 'b'), 0644);
    const std::string look_alike = remote_file("bad\xEF\xBF\xBD.txt", std::string(31, 'g'), 0644);
    const std::string id = open_session();

    auto r = call(cmd_sftp_edit_open, {.id = id, .path = {look_alike, bad}});
    ASSERT_TRUE(r.ok()) << r.error();
    const fs::path copy = r.value().get<std::string>();
    EXPECT_EQ(copy.filename(), "bad\xEF\xBF\xBD.txt");
    EXPECT_EQ(read_file(copy), std::string(23, 'b'));

    save(copy, "edited");
    const auto uploaded = pump_until_event(1);
    EXPECT_EQ(uploaded.event, "sftp-edit-uploaded");
    EXPECT_EQ(read_file(bad), "edited");
    EXPECT_EQ(read_file(look_alike), std::string(31, 'g'));
    EXPECT_EQ(disconnect(id), "null");
    pump_until([&] { return !fs::exists(copy.parent_path()); });
}

TEST_F(RemoteEdit, SessionEndUploadsAPendingSave) {
    struct Case {
        const char* what;
        bool pending;
        bool writable;
        const char* event;  // nullptr: none
    };
    const Case cases[] = {
        {"pending save", true, true, "sftp-edit-uploaded"},
        {"pending save refused", true, false, "sftp-edit-error"},
        {"nothing pending", false, true, nullptr},
    };
    for (const auto& c : cases) {
        const std::string remote = remote_file("doc.md", "old", 0644);
        const std::string id = open_session();
        const fs::path copy = edit_ok(id, remote);
        ASSERT_FALSE(copy.empty()) << c.what;
        std::weak_ptr<ssh::Connection> carried = run_on(runtime, get_sftp_session(*manager, id)).value()->connection();
        if (c.pending) save(copy, "saved just before closing");
        if (!c.writable) fs::permissions(dir.path(), fs::perms(0555));
        const std::size_t before = event_count();

        ASSERT_EQ(disconnect(id), "null");
        const bool kept = c.pending && !c.writable;
        // The watcher has ended (it leaves the registry just before it removes the copy).
        pump_until([&] { return manager->edits().snapshot().empty() && (kept || !fs::exists(copy)); });
        fs::permissions(dir.path(), fs::perms(0755));
        if (c.event) {
            ASSERT_EQ(event_count(), before + 1) << c.what;
            EXPECT_EQ(events().back().event, c.event) << c.what;
            EXPECT_EQ(events().back().payload["name"], remote);
        } else {
            EXPECT_EQ(event_count(), before) << c.what;
        }
        // A save that did not reach the server keeps its copy, and the error says where.
        EXPECT_EQ(fs::exists(copy), kept) << c.what;
        if (kept) {
            EXPECT_EQ(read_file(copy), "saved just before closing");
            const std::string error = events().back().payload["error"].get<std::string>();
            EXPECT_TRUE(error.ends_with(" (the edited copy is kept at " + copy.string() + ")")) << error;
        }
        EXPECT_EQ(read_file(remote), c.pending && c.writable ? "saved just before closing" : "old") << c.what;
        EXPECT_TRUE(carried.expired()) << c.what << ": the SSH connection closes after the last upload";
    }
}

// Quitting uploads the saves that the watchers have not uploaded yet, whatever their pace, and
// says which did not reach the server; those keep their copies.
TEST_F(RemoteEdit, QuittingUploadsPendingSaves) {
    const std::string saved = remote_file("saved.txt", "old", 0644);
    const std::string untouched = remote_file("untouched.txt", "same", 0644);
    const fs::path locked_dir = dir.path() / "locked";
    fs::create_directory(locked_dir);
    const std::string locked = remote_file("locked/refused.txt", "old", 0644);
    RemoteDir::give_to_test_user(locked_dir);
    const std::string id = open_session();
    const fs::path saved_copy = edit_ok(id, saved);
    const fs::path untouched_copy = edit_ok(id, untouched);
    const fs::path locked_copy = edit_ok(id, locked);
    fs::permissions(locked_dir, fs::perms(0555));
    save(saved_copy, "saved a moment before quitting");
    save(locked_copy, "not allowed there");

    const auto failures = finish_edits_before_quit(manager->edits(), runtime, std::chrono::seconds(30));
    fs::permissions(locked_dir, fs::perms(0755));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].starts_with(locked + " was not uploaded: create remote: Permission denied")) << failures[0];
    EXPECT_TRUE(failures[0].ends_with(" (the edited copy is kept at " + locked_copy.string() + ")")) << failures[0];
    EXPECT_EQ(read_file(saved), "saved a moment before quitting");
    EXPECT_EQ(read_file(untouched), "same");
    EXPECT_EQ(read_file(locked), "old");
    EXPECT_FALSE(fs::exists(saved_copy.parent_path()));
    EXPECT_FALSE(fs::exists(untouched_copy.parent_path()));
    EXPECT_EQ(read_file(locked_copy), "not allowed there");

    // The watchers leave the edits alone from now on.
    pump_until([&] { return watch_clock.sleepers() == 0; });
    EXPECT_TRUE(fs::exists(locked_copy));
    EXPECT_EQ(event_count(), 0u);
}

// A server that no longer answers holds up quitting only for the time given; the save it did
// not take keeps its copy.
TEST_F(RemoteEdit, QuittingGivesUpOnAServerThatStoppedAnswering) {
    const std::string remote = remote_file("slow.txt", "old", 0644);
    const std::string id = open_session();
    const fs::path copy = edit_ok(id, remote);
    save(copy, "new");
    sshd().freeze();
    const auto failures = finish_edits_before_quit(manager->edits(), runtime, std::chrono::milliseconds(500));
    // Read while the server still sleeps: once it wakes, the upload that quitting gave up on
    // goes on by itself.
    EXPECT_EQ(read_file(copy), "new");
    EXPECT_EQ(read_file(remote), "old");
    sshd().thaw();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], remote + " was not uploaded: it did not finish in time before quitting (the edited copy is kept at " +
                               copy.string() + ")");

    // Nothing may still run on the test's clock and runtime when the fixture takes them away:
    // the late upload ends (its folder goes), and the watcher, woken, leaves the edit to
    // quitting. Then only the registry and this test hold the edit.
    const auto entries = manager->edits().snapshot();
    ASSERT_EQ(entries.size(), 1u);
    const auto give_up = std::chrono::steady_clock::now() + parlowen::testing::kHangGuard;
    while (fs::exists(copy.parent_path()) || entries[0].use_count() > 2) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the late upload or the watcher never ended";
        watch_clock.advance(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(RemoteEdit, TwoEditsAndADeletedCopy) {
    const std::string remote = remote_file("same.txt", "x", 0644);
    const std::string id = open_session();
    const fs::path first = edit_ok(id, remote);
    const fs::path second = edit_ok(id, remote);
    ASSERT_FALSE(first.empty() || second.empty());
    EXPECT_NE(first.parent_path(), second.parent_path());

    // A copy that is gone for three checks in a row ends its watcher, which deletes its folder;
    // the other edit goes on.
    fs::remove(second);
    pump_until([&] { return !fs::exists(second.parent_path()); });
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(disconnect(id), "null");
    pump_until([&] { return !fs::exists(first.parent_path()); });
    EXPECT_EQ(event_count(), 0u);
    EXPECT_EQ(read_file(remote), "x");
}

TEST_F(RemoteEdit, OpenFailures) {
    const std::string remote = remote_file("a.txt", "x", 0644);
    const std::string id = open_session();

    EXPECT_EQ(edit("never-issued", remote).error(), "no such sftp session");
    EXPECT_EQ(edit(id, dir.remote("missing.txt")).error(), "open remote: No such file");
    // A folder is no file to edit, with or without a final "/".
    EXPECT_EQ(edit(id, dir.path().string() + "/").error(), "not a regular file: " + dir.path().filename().string());

    opener->refuse = true;
    auto refused = edit(id, remote);
    EXPECT_EQ(refused.error(), "open editor: no application is registered for this type");
    // The copy stays for the user; no watcher runs for it.
    std::size_t copies = 0;
    for (const auto& e : fs::recursive_directory_iterator(runtime_dir / "parlowen-edit")) {
        if (e.path().filename() == "a.txt") ++copies;
    }
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(watch_clock.sleepers(), 0u);
}

TEST_F(RemoteEdit, EditRootMustBePrivate) {
    const fs::path root = runtime_dir / "parlowen-edit";
    fs::create_directory(root);
    fs::permissions(root, fs::perms(0755));
    auto made = edit_root();
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(mode_of(root), 0700u) << "our own folder is made private again";

    fs::remove(root);
    fs::create_directory_symlink(dir.path(), root);
    auto linked = edit_root();
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error(), root.string() + " is not a private folder of this user");

    fs::remove(root);
    fs::create_directory(root);
    RemoteDir::give_to_test_user(root);
    EXPECT_FALSE(edit_root().ok()) << "another user's folder is never used";

    const std::string id = open_session();
    EXPECT_EQ(edit(id, remote_file("b.txt", "x", 0644)).error(), "temp dir: " + root.string() + " is not a private folder of this user");
}

}  // namespace
}  // namespace parlowen::sftp
