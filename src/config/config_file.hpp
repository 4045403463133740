// servers.toml as a file: where it lives, reading and writing it whole, atomic replacement of
// any file of ours (servers.toml, known_hosts), and the process-wide lock that serialises every
// read-modify-write of those files.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "core/result.hpp"

namespace parlowen::config {

// servers.toml beside the executable when one exists there, else
// $XDG_CONFIG_HOME/Parlowen/servers.toml (default ~/.config/Parlowen), creating that folder
// (0700). Computed anew on every call; never fails.
std::filesystem::path config_file_path();

// The folder part of config_file_path().
std::filesystem::path config_dir();

// The rule of config_file_path() with the executable's folder given (nullopt: unknown), so the
// portable-location rule can be exercised without moving the test binary.
std::filesystem::path config_file_path_for(const std::optional<std::filesystem::path>& exe_dir);

// Reads servers.toml; a missing file reads as the default Config. A server without an id, or
// with an id an earlier server has, gets an id made from its content (the same at every read
// of an unchanged file), so that every command reaches exactly one entry; the next write saves
// it. Such an id changes when the entry is edited by hand, so nothing may be kept under it
// before it is written (save_server_ids); `derived_ids`, when given, receives these ids. Takes
// no lock: callers that go on to write hold config_lock() first. Errors:
// "read {path}: {cause}", "parse {path}: {cause}".
Result<Config> read_config_file(std::set<std::string>* derived_ids = nullptr);

// Renders the Config and replaces servers.toml atomically. Takes no lock; callers hold it.
Status write_config_file(const Config& config);

// Writes `bytes` to `target` with its extension replaced by "tmp" (opened O_NOFOLLOW|O_EXCL,
// 0600), fsyncs it, renames it over the target and fsyncs the folder (core::replace_file); a
// failure leaves the target as it was; the temporary file is removed, except after a failed
// rename, when it holds the only copy of the new content. A symbolic link at `target` stays:
// the file it leads to (core::link_destination) is the one replaced, and the temporary file is
// named after that file, beside it. Errors: "write {tmp}: {cause}", "sync {tmp}: {cause}",
// "replace {file}: {cause}", where a cause met behind a link says where the link leads;
// "write {target}: {cause}" when the link cannot be followed.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The temporary name used by write_file_atomic: servers.toml -> servers.tmp,
// known_hosts -> known_hosts.tmp, .profile -> .profile.tmp.
std::filesystem::path temp_path_for(const std::filesystem::path& target);

// Held across every read-modify-write of servers.toml and known_hosts. Not re-entrant.
std::mutex& config_lock();

// Appends a Folder for each server folder name that is not listed yet (blank names excepted),
// in server order. True when something was appended. Never touches the file.
bool add_missing_folders(Config& config);

// A new UUID v4, 36 lower-case hyphenated characters, from getrandom(). A failing random source
// ends the process: an id we cannot make unique must never be written.
std::string new_record_id();

}  // namespace parlowen::config
