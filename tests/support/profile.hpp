// A private profile for a test: the program's configuration (XDG_CONFIG_HOME) and, unless told
// otherwise, HOME and the other XDG folders point into a fresh temporary folder while the object
// lives; the old values come back afterwards and the folder is removed.
#pragma once

#include "support/env_var.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::testing {

class Profile {
public:
    struct Options {
        // HOME too (created), not only XDG_CONFIG_HOME.
        bool home = true;
        // XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR (0700) too, each created.
        bool other_xdg = false;
    };

    explicit Profile(std::string_view stem = "parlowen-profile") : Profile(stem, Options{}) {}
    Profile(std::string_view stem, Options options) : root_(stem), options_(options) { use(""); }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // Makes `name` the current installation, a folder of its own below the root ("" is the root
    // itself); switching is what "another machine" means to a test.
    void use(const std::string& name) {
        env_.clear();
        current_ = name;
        const std::filesystem::path base = installation();
        std::filesystem::create_directories(base);
        env_.push_back(std::make_unique<EnvVar>("XDG_CONFIG_HOME", (base / "xdg").c_str()));
        if (options_.home) {
            std::filesystem::create_directories(base / "home");
            env_.push_back(std::make_unique<EnvVar>("HOME", (base / "home").c_str()));
        }
        if (options_.other_xdg) {
            for (auto [name_of, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CACHE_HOME", "cache"},
                                          std::pair{"XDG_RUNTIME_DIR", "run"}}) {
                std::filesystem::create_directories(base / folder);
                env_.push_back(std::make_unique<EnvVar>(name_of, (base / folder).c_str()));
            }
            std::filesystem::permissions(base / "run", std::filesystem::perms::owner_all);
        }
    }

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path installation() const { return current_.empty() ? root() : root() / current_; }
    std::filesystem::path home() const { return installation() / "home"; }
    std::filesystem::path xdg_config() const { return installation() / "xdg"; }
    // Where the program keeps servers.toml, known_hosts and keys/.
    std::filesystem::path config_dir() const { return xdg_config() / "Parlowen"; }
    std::filesystem::path data_dir() const { return installation() / "data"; }
    std::filesystem::path runtime_dir() const { return installation() / "run"; }

private:
    TempDir root_;
    Options options_;
    std::string current_;
    std::vector<std::unique_ptr<EnvVar>> env_;
};

}  // namespace parlowen::testing
