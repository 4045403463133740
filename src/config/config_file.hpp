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
// before it is written (write_made_ids); `derived_ids`, when given, receives these ids, and
// `text` the text that was read (empty when there is no file). Takes no lock: callers that go
// on to write hold config_lock() first. Errors: "read {path}: {cause}", "parse {path}: {cause}".
Result<Config> read_config_file(std::set<std::string>* derived_ids = nullptr, std::string* text = nullptr);

// Writes the ids that read_config_file made for `config` (`made`) into servers.toml, whose
// text that read saw is `text`, and leaves every other byte of the file as it was: the user
// saved nothing, so comments, layout and keys we do not know stay. The edited text is read back
// and must give `config`; should it not (an entry written in a form the edit cannot reach), the
// file is written whole instead, since an id that is not stored cannot be kept. Takes no lock.
Status write_made_ids(const Config& config, std::string_view text, const std::set<std::string>& made);

// Renders the Config and replaces servers.toml atomically. Takes no lock; callers hold it.
Status write_config_file(const Config& config);

// Writes `bytes` to a fresh temporary file beside `target` (a name no file has, created
// exclusively with O_NOFOLLOW), fsyncs it, renames it over the target and fsyncs the folder
// (core::replace_file). A failure leaves the target as it was and removes the temporary file;
// no file but our own temporary one is ever removed. An existing target keeps its mode; a new
// one is made 0600. A symbolic link at `target` stays: the file it leads to
// (core::link_destination) is the one replaced, through a temporary file beside that file.
// Errors name the target as given: "write {target}: {cause}", "sync {target}: {cause}",
// "replace {target}: {cause}", followed by " ({name} is a link to {file})" when a link led
// elsewhere.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Held across every read-modify-write of servers.toml and known_hosts. Not re-entrant.
std::mutex& config_lock();

// Appends a Folder for each server folder name that is not listed yet (blank names excepted),
// in server order. True when something was appended. Never touches the file.
bool add_missing_folders(Config& config);

// A new UUID v4, 36 lower-case hyphenated characters, from getrandom(). A failing random source
// ends the process: an id we cannot make unique must never be written.
std::string new_record_id();

}  // namespace parlowen::config
