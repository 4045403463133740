// Installations for the bundle tests: each profile is its own configuration home (its
// servers.toml, keys folder and known_hosts) and home folder, inside one temporary root that is
// removed afterwards. Switching profiles is what "another machine" means here; the secret store
// is the test binary's private keyring, shared by all profiles.
#pragma once

#include "support/files.hpp"
#include "support/profile.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace parlowen::testing {

namespace fs = std::filesystem;

class BundleProfiles : public ::testing::Test {
protected:
    void SetUp() override {
        profiles_.emplace("parlowen-bundle");
        use("a");
    }
    void TearDown() override { profiles_.reset(); }

    // Makes `name` the current installation (created empty on first use).
    void use(const std::string& name) { profiles_->use(name); }

    fs::path config_dir() const { return profiles_->config_dir(); }
    fs::path servers_toml() const { return config_dir() / "servers.toml"; }
    fs::path known_hosts() const { return config_dir() / "known_hosts"; }
    fs::path keys_dir() const { return config_dir() / "keys"; }
    fs::path home() const { return profiles_->home(); }
    // A place for export files, outside every profile.
    fs::path out(const std::string& name) const { return profiles_->root() / name; }

private:
    std::optional<Profile> profiles_;
};

}  // namespace parlowen::testing
