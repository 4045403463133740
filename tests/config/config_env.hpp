// A private configuration home for one test: XDG_CONFIG_HOME and HOME point into a fresh temp
// folder, and are restored afterwards.
#pragma once

#include "support/files.hpp"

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
using parlowen::testing::write_file;

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

inline ino_t inode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
}

class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("parlowen-config-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
        save_env("XDG_CONFIG_HOME", old_xdg);
        save_env("HOME", old_home);
        ::setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
        // A servers.toml beside the test program would take precedence over the per-user one.
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(n, 0);
        ASSERT_FALSE(fs::exists(fs::path(std::string(exe, static_cast<std::size_t>(n))).parent_path() / "servers.toml"));
    }
    void TearDown() override {
        restore_env("XDG_CONFIG_HOME", old_xdg);
        restore_env("HOME", old_home);
        fs::remove_all(root);
    }

    fs::path folder() const { return root / "xdg" / "Parlowen"; }
    fs::path file() const { return folder() / "servers.toml"; }

    fs::path root;

private:
    static void save_env(const char* name, std::optional<std::string>& into) {
        if (const char* v = std::getenv(name)) into = v;
    }
    static void restore_env(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> old_xdg, old_home;
};

}  // namespace parlowen::config::testing
