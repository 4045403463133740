// sftp_upload and sftp_download through their command bodies, on a session of the manager.
#include "sftp/transfer_commands.hpp"

#include "core/unicode.hpp"
#include "sftp/edit.hpp"
#include "sshd_support.hpp"

#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

namespace parlowen::sftp {
namespace {

using namespace testing;

class TransferCommands : public SshdSuite {};

TEST_F(TransferCommands, UploadAndDownloadOnASession) {
    for (const auto& r : {call(cmd_sftp_upload, {.id = "no-such-id", .local = "/a", .remote = "/b"}),
                          call(cmd_sftp_download, {.id = "no-such-id", .remote = "/a", .local = "/b"})}) {
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "no such sftp session");
    }

    const std::string id = open_session();
    // This side's files sit beside the server's: one machine plays both.
    fs::create_directory(dir.path() / "here");
    const fs::path here = dir.path() / "here";
    write_file(here / "notes.txt", "twelve bytes");
    auto up = call(cmd_sftp_upload,
                   {.id = id, .local = (here / "notes.txt").string(), .remote = dir.remote("notes.txt")});
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(up.json_text(), "null");
    auto down = call(cmd_sftp_download,
                     {.id = id, .remote = dir.remote("notes.txt"), .local = (here / "back.txt").string()});
    ASSERT_TRUE(down.ok()) << down.error();
    EXPECT_EQ(read_file(here / "back.txt"), "twelve bytes");

    std::vector<nlohmann::json> done;
    for (const auto& e : events()) {
        if (e.event == "sftp-file-done") {
            EXPECT_EQ(e.target, "*");  // every window; each keeps its own id's
            done.push_back(e.payload);
        }
    }
    ASSERT_EQ(done.size(), 2u);
    for (const auto& d : done) {
        EXPECT_EQ(d["id"], id);
        EXPECT_EQ(d["name"], "notes.txt");
        EXPECT_EQ(d["size"], 12);
        EXPECT_EQ(d["ok"], true);
        EXPECT_EQ(d["error"], "");
    }
}

// Two remote names that read alike here, one of them not UTF-8, come down one after the other
// into one local folder: each brings its own content, the one whose name had to change takes a
// free name and says so, and no local file is replaced by it. A local folder with the same two
// names goes up with the names' exact bytes.
TEST_F(TransferCommands, NamesThatAreNotUtf8) {
    const std::string bad = "bad\xff.txt";
    const std::string look_alike = "bad\xEF\xBF\xBD.txt";
    fs::create_directory(dir.path() / "remote");
    write_file(dir.path() / "remote" / bad, std::string(23, 'b'));
    write_file(dir.path() / "remote" / look_alike, std::string(31, 'g'));
    fs::create_directory(dir.path() / "here");
    const fs::path here = dir.path() / "here";
    write_file(here / look_alike, "the user's own file");
    const std::string id = open_session();
    const auto down = [&](const std::string& remote, const fs::path& local) {
        return call(cmd_sftp_download, {.id = id, .remote = {core::lossy_utf8(remote), remote}, .local = local.string()});
    };

    // The row that is not UTF-8 first: the user's file of that name stays.
    auto first = down(dir.remote("remote/" + bad), here / look_alike);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(read_file(here / look_alike), "the user's own file");
    EXPECT_EQ(read_file(here / "bad\xEF\xBF\xBD (2).txt"), std::string(23, 'b'));
    // The look-alike's own name replaces the file of that name, as any download does.
    auto second = down(dir.remote("remote/" + look_alike), here / look_alike);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(read_file(here / look_alike), std::string(31, 'g'));
    EXPECT_EQ(read_file(here / "bad\xEF\xBF\xBD (2).txt"), std::string(23, 'b'));

    std::vector<nlohmann::json> done;
    for (const auto& e : events()) {
        if (e.event == "sftp-file-done") done.push_back(e.payload);
    }
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0]["name"], look_alike);
    EXPECT_EQ(done[0]["savedAs"], (here / "bad\xEF\xBF\xBD (2).txt").string());
    EXPECT_FALSE(done[1].contains("savedAs"));

    // The whole folder: the tree below it is named the same way.
    auto tree = down(dir.remote("remote"), here / "tree");
    ASSERT_TRUE(tree.ok()) << tree.error();
    std::set<std::pair<std::string, std::string>> got;
    for (const auto& e : fs::directory_iterator(here / "tree")) got.emplace(e.path().filename(), read_file(e.path()));
    EXPECT_EQ(got, (std::set<std::pair<std::string, std::string>>{{look_alike, std::string(31, 'g')},
                                                                  {"bad\xEF\xBF\xBD (2).txt", std::string(23, 'b')}}))
        << "whichever came first, neither took the other's place";

    // Up again from a local folder: the server gets both names exactly.
    fs::create_directory(here / "up");
    write_file(here / "up" / bad, "1");
    write_file(here / "up" / look_alike, "22");
    auto up = call(cmd_sftp_upload, {.id = id, .local = (here / "up").string(), .remote = dir.remote("up")});
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(read_file(dir.path() / "up" / bad), "1");
    EXPECT_EQ(read_file(dir.path() / "up" / look_alike), "22");
}

// A name that is not UTF-8 reads longer here (each bad byte becomes three), and a free name
// longer still: near 255 bytes it is cut to fit, its extension kept, and the download says where
// it went. In a folder, such a name leaves the names of its neighbours to them, even where the
// neighbour is a file and it a folder, made while the tree is listed, before any file came.
TEST_F(TransferCommands, ChangedNamesFitAndLeaveTheirNeighboursAlone) {
    std::string e127;
    for (int i = 0; i < 127; ++i) e127 += "\xC3\xA9";  // 'é': 254 bytes
    const std::string bad = "\xEF\xBF\xBD";
    const std::string long_bad = e127 + "\xff";                      // 255 bytes on the server
    const std::string long_txt = e127.substr(0, 250) + "\xff.txt";  // 255 as well
    fs::create_directories(dir.path() / "long");
    write_file(dir.path() / "long" / long_bad, "no extension");
    write_file(dir.path() / "long" / long_txt, "text");
    fs::create_directories(dir.path() / "mixed" / "x\xff");
    write_file(dir.path() / "mixed" / ("x" + bad), "the file of the valid name");
    write_file(dir.path() / "mixed" / "x\xff" / "inner", "inside the folder of the changed name");
    const fs::path here = dir.path() / "here";
    fs::create_directory(here);
    const std::string id = open_session();
    const auto down = [&](const std::string& remote, const fs::path& local) {
        return call(cmd_sftp_download, {.id = id, .remote = {core::lossy_utf8(remote), remote}, .local = local.string()});
    };
    const auto saved_as = [&] {
        std::vector<std::string> out;
        for (const auto& e : events()) {
            if (e.event == "sftp-file-done" && e.payload.contains("savedAs")) out.push_back(e.payload["savedAs"]);
        }
        return out;
    };

    // Each twice: the second takes a numbered name, cut shorter still.
    for (const auto& name : {long_bad, long_bad, long_txt, long_txt}) {
        auto r = down(dir.remote("long/" + name), here / core::lossy_utf8(name));
        ASSERT_TRUE(r.ok()) << r.error();
    }
    const std::string e125 = e127.substr(0, 250), e123 = e127.substr(0, 246);
    const std::vector<std::string> names = {e127, e125 + " (2)", e125 + ".txt", e123 + " (2).txt"};
    std::vector<std::string> expected;
    for (const auto& name : names) expected.push_back((here / name).string());
    EXPECT_EQ(saved_as(), expected);
    EXPECT_EQ(read_file(here / names[0]), "no extension");
    EXPECT_EQ(read_file(here / names[1]), "no extension");
    EXPECT_EQ(read_file(here / names[2]), "text");
    EXPECT_EQ(read_file(here / names[3]), "text");

    auto tree = call(cmd_sftp_download, {.id = id, .remote = dir.remote("mixed"), .local = (here / "mixed").string()});
    ASSERT_TRUE(tree.ok()) << tree.error();
    EXPECT_EQ(read_file(here / "mixed" / ("x" + bad)), "the file of the valid name");
    EXPECT_EQ(read_file(here / "mixed" / ("x" + bad + " (2)") / "inner"), "inside the folder of the changed name");
}

// Pipes, devices and sockets are never opened, alone, through a link or inside a folder: a
// pipe's open would hold up the server's one worker, and every later request with it.
TEST_F(TransferCommands, OnlyRegularFilesAreOpened) {
    fs::create_directory(dir.path() / "mixed");
    ASSERT_EQ(::mkfifo((dir.path() / "mixed" / "fifo").c_str(), 0666), 0);
    fs::create_symlink("fifo", dir.path() / "mixed" / "to-fifo");
    write_file(dir.path() / "mixed" / "plain.txt", "plain");
    fs::create_directory(dir.path() / "here");
    const fs::path here = dir.path() / "here";
    ASSERT_EQ(::mkfifo((here / "local-fifo").c_str(), 0666), 0);
    const std::string id = open_session();

    auto fifo = call(cmd_sftp_download, {.id = id, .remote = dir.remote("mixed/fifo"), .local = (here / "f").string()});
    EXPECT_EQ(fifo.ok() ? "null" : fifo.error(), "not a regular file: fifo");
    auto linked =
        call(cmd_sftp_download, {.id = id, .remote = dir.remote("mixed/to-fifo"), .local = (here / "f").string()});
    EXPECT_EQ(linked.ok() ? "null" : linked.error(), "not a regular file: to-fifo");
    auto edit = call(cmd_sftp_edit_open, {.id = id, .path = dir.remote("mixed/fifo")});
    EXPECT_EQ(edit.ok() ? "null" : edit.error(), "not a regular file: fifo");
    auto folder = call(cmd_sftp_download, {.id = id, .remote = dir.remote("mixed"), .local = (here / "m").string()});
    ASSERT_FALSE(folder.ok());
    EXPECT_TRUE(folder.error().starts_with("2 file(s) failed — not a regular file: ")) << folder.error();
    EXPECT_EQ(read_file(here / "m" / "plain.txt"), "plain");
    EXPECT_FALSE(fs::exists(here / "m" / "fifo"));
    auto up = call(cmd_sftp_upload, {.id = id, .local = (here / "local-fifo").string(), .remote = dir.remote("x")});
    EXPECT_EQ(up.ok() ? "null" : up.error(), "not a regular file: local-fifo");

    // The server still answers at once.
    auto listed = call(cmd_sftp_list, {.id = id, .path = dir.remote("mixed")});
    EXPECT_TRUE(listed.ok()) << listed.error();
}

}  // namespace
}  // namespace parlowen::sftp
