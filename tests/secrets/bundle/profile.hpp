// Installations for the bundle tests: each profile is its own configuration home (its
// servers.toml, keys folder and known_hosts) and home folder, inside one temporary root that is
// removed afterwards. Switching profiles is what "another machine" means here; the secret store
// is the test binary's private keyring, shared by all profiles.
#pragma once

#include "support/env_var.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace parlowen::testing {

namespace fs = std::filesystem;

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

class BundleProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("parlowen-bundle-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
        use("a");
    }
    void TearDown() override {
        xdg_.reset();
        home_.reset();
        fs::remove_all(root_);
    }

    // Makes `name` the current installation (created empty on first use).
    void use(const std::string& name) {
        const fs::path base = root_ / name;
        fs::create_directories(base / "home");
        xdg_.reset();
        home_.reset();
        xdg_ = std::make_unique<EnvVar>("XDG_CONFIG_HOME", (base / "xdg").c_str());
        home_ = std::make_unique<EnvVar>("HOME", (base / "home").c_str());
        current_ = name;
    }

    fs::path config_dir() const { return root_ / current_ / "xdg" / "Parlowen"; }
    fs::path servers_toml() const { return config_dir() / "servers.toml"; }
    fs::path known_hosts() const { return config_dir() / "known_hosts"; }
    fs::path keys_dir() const { return config_dir() / "keys"; }
    fs::path home() const { return root_ / current_ / "home"; }
    // A place for export files, outside every profile.
    fs::path out(const std::string& name) const { return root_ / name; }

private:
    fs::path root_;
    std::string current_;
    std::unique_ptr<EnvVar> xdg_, home_;
};

}  // namespace parlowen::testing
