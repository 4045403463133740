// A private configuration home for one test (a testing::Profile): XDG_CONFIG_HOME and HOME
// point into a fresh temp folder, and are restored afterwards.
#pragma once

#include "support/files.hpp"
#include "support/profile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace parlowen::config::testing {

namespace fs = std::filesystem;

using parlowen::testing::read_file;
using parlowen::testing::mode_of;
using parlowen::testing::write_file;

inline ino_t inode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override {
        profile_.emplace("parlowen-config");
        root = profile_->root();
        // A servers.toml beside the test program would take precedence over the per-user one.
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        ASSERT_FALSE(fs::exists(fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path() / "servers.toml"));
    }
    void TearDown() override { profile_.reset(); }

    fs::path folder() const { return profile_->config_dir(); }
    fs::path file() const { return folder() / "servers.toml"; }

    fs::path root;

private:
    std::optional<parlowen::testing::Profile> profile_;
};

}  // namespace parlowen::config::testing
