// The local paste folder: created on the first upload, emptied of files (never folders).
#include "paste/paste.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace parlowen::paste {
namespace {

namespace fs = std::filesystem;

using parlowen::testing::TempDir;

TEST(LocalPaste, FolderIsUnderHome) {
    testing::EnvVar home("HOME", "/home/someone");
    EXPECT_EQ(local_paste_dir()->string(), "/home/someone/.parlowen/pastes");
}

TEST(LocalPaste, StoreCreatesBothLevelsAndReplacesASameName) {
    TempDir home("paste-test");
    const fs::path folder = home.path() / ".parlowen" / "pastes";
    const std::vector<std::uint8_t> one{1, 2, 3}, two{4};
    // Neither .parlowen nor pastes exists at this point, so the store has to create both.
    auto stored = store_local(folder, "paste-x.png", one);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, (folder / "paste-x.png").string());
    ASSERT_TRUE(store_local(folder, "paste-x.png", two));
    // The second content is shorter than the first, so this also proves truncation: writing over
    // the old bytes alone would leave 04 02 03.
    EXPECT_EQ(testing::read_file(folder / "paste-x.png"), "\x04");
}

TEST(LocalPaste, StoreFailuresNameTheStep) {
    TempDir home("paste-test");
    // A regular file in the place of the parent makes the folder impossible to create, so the
    // error comes from the first step.
    testing::write_file(home.path() / ".parlowen", "a file where the folder should be");
    EXPECT_EQ(store_local(home.path() / ".parlowen" / "pastes", "a.png", {}).error(),
              "create dir: Not a directory (os error 20)");
    // Here the folder exists and the target name is itself a directory, so creation passes and the
    // write is what fails.
    fs::create_directories(home.path() / "p" / "a.png");
    EXPECT_EQ(store_local(home.path() / "p", "a.png", {}).error(), "write: Is a directory (os error 21)");
}

TEST(LocalPaste, ClearRemovesFilesOnly) {
    TempDir home("paste-test");
    const fs::path folder = home.path() / "pastes";
    EXPECT_EQ(clear_local(folder), 0u);  // missing
    fs::create_directories(folder / "keep");
    testing::write_file(folder / "keep" / "inner.png", "x");
    testing::write_file(folder / "a.png", "x");
    testing::write_file(folder / ".hidden", "x");
    testing::write_file(home.path() / "target.png", "x");
    fs::create_symlink(home.path() / "target.png", folder / "link.png");
    fs::create_directory_symlink(folder / "keep", folder / "dirlink");
    fs::create_symlink(home.path() / "missing", folder / "dangling");
    // Three of six entries go. A link is judged by what it points at: link.png leads to a regular
    // file and is removed, while dirlink leads to a folder and dangling to nothing, so both stay.
    EXPECT_EQ(clear_local(folder), 3u);  // a.png, .hidden, link.png
    EXPECT_TRUE(fs::exists(folder / "keep" / "inner.png"));
    EXPECT_TRUE(fs::exists(home.path() / "target.png"));  // a link goes, never what it points at
    EXPECT_TRUE(fs::is_symlink(folder / "dirlink"));
    // is_symlink looks at the link itself; exists would follow it and report false even though the
    // link is still there.
    EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
}

}  // namespace
}  // namespace parlowen::paste
