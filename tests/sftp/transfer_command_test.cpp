// sftp_upload and sftp_download through their command bodies, on a session of the manager.
#include "sftp/transfer_commands.hpp"

#include "sshd_support.hpp"

#include <gtest/gtest.h>

namespace parlowen::sftp {
namespace {

using namespace testing;
using app::ArgValue;

class TransferCommands : public SshdSuite {};

TEST_F(TransferCommands, UploadAndDownloadOnASession) {
    for (const auto body : {cmd_sftp_upload, cmd_sftp_download}) {
        auto r = call(body, {ArgValue(std::string("no-such-id")), ArgValue(std::string("/a")), ArgValue(std::string("/b"))});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "no such sftp session");
    }

    const std::string id = open_session();
    // This side's files sit beside the server's: one machine plays both.
    fs::create_directory(dir.path() / "here");
    const fs::path here = dir.path() / "here";
    write_file(here / "notes.txt", "twelve bytes");
    auto up = call(cmd_sftp_upload,
                   {ArgValue(id), ArgValue((here / "notes.txt").string()), ArgValue(dir.remote("notes.txt"))});
    ASSERT_TRUE(up.ok()) << up.error();
    EXPECT_EQ(up.json_text(), "null");
    auto down = call(cmd_sftp_download,
                     {ArgValue(id), ArgValue(dir.remote("notes.txt")), ArgValue((here / "back.txt").string())});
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

}  // namespace
}  // namespace parlowen::sftp
