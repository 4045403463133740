// The user's OpenSSH world: importing the hosts of ~/.ssh/config as saved servers, and turning
// a stored or typed private-key path into the path of a file.
#pragma once

#include "command/commands.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::config {

// import_ssh_config -> {"added": servers added, "skipped": Host and Match blocks that added
// none}, or "no home dir", "read config: {cause}", or the error of read_config_file /
// write_config_file unchanged.
app::CommandResult cmd_import_ssh_config(app::CallContext& ctx);

struct SshImportCounts {
    std::uint32_t added = 0;
    // Blocks that name no single host (only patterns, only negated names, Match) or whose
    // name is saved already.
    std::uint32_t skipped = 0;
    bool operator==(const SshImportCounts&) const = default;
};

// Adds a server for every Host alias of ~/.ssh/config whose name is not saved yet; writes
// servers.toml only when it added one.
Result<SshImportCounts> import_ssh_config();

// One Host or Match line of an OpenSSH client configuration and the lines that follow it.
struct SshHostBlock {
    std::string alias;  // first pattern that is neither negated nor a wildcard; empty for Match
    std::string host_name;
    std::string user;
    std::optional<std::string> identity_file;
    std::uint16_t port = 22;

    bool operator==(const SshHostBlock&) const = default;
};

// The Host and Match blocks of `text` (valid UTF-8) in file order, each line read as OpenSSH
// reads it ("key value", "key=value", "key = value", quoted arguments, trailing comments).
// Only HostName, User, Port and IdentityFile are taken, the first argument of each; Include
// is not followed.
std::vector<SshHostBlock> parse_ssh_config(std::string_view text);

// The file a key path stands for: "~/" or "~\" under the home folder; an absolute path as it
// is; else the first that exists of the path itself (against the working folder), beside the
// executable, in the configuration folder; else the trimmed text. Never fails; changes nothing.
std::filesystem::path resolve_key_path(std::string_view path);

// resolve_key_path with the folders given (none: not known); config_dir is asked for only when
// the earlier places fail.
struct KeyPathPlaces {
    std::optional<std::string> home;
    std::optional<std::filesystem::path> exe_dir;
    std::filesystem::path (*config_dir)();
};
std::filesystem::path resolve_key_path_in(std::string_view path, const KeyPathPlaces& places);

}  // namespace parlowen::config
