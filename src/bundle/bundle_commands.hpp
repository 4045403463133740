// The encrypted export of this installation's setup, and its import: the commands
// export_bundle and import_bundle and the work they run on the blocking pool. What the file
// and its document hold is in bundle_file.hpp and bundle_document.hpp.
#pragma once

#include "command/commands.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parlowen::bundle {

struct ExportSummary {
    std::uint32_t servers = 0;  // every saved server, those without an id included
    std::uint32_t secrets = 0;
    std::uint32_t keys = 0;
};

struct ImportSummary {
    std::uint32_t added = 0;
    std::uint32_t updated = 0;
    std::uint32_t secrets = 0;  // stored successfully
    std::uint32_t keys = 0;     // key files written
    // Why the credential store refused a secret (its first refusal), when it refused any.
    std::optional<std::string> secrets_error;
};

// {"servers":..,"secrets":..,"keys":..} and
// {"added":..,"updated":..,"secrets":..,"keys":..,"secretsError":text or null}.
std::string summary_json(const ExportSummary& summary);
std::string summary_json(const ImportSummary& summary);

// Writes the export file at `path`: the groups, servers and snippets of servers.toml, every
// stored secret of a saved server, the key files when asked for, and known_hosts. The file is
// written beside the target and renamed over it, so a failure never destroys an earlier file.
// Errors, in order: "master password must not be empty"; read_config_file's; "key derivation
// failed: {}"; "encryption failed"; "write {path}: {cause}". A secret or key file that cannot
// be read is left out without a word.
Result<ExportSummary> write_bundle_file(std::string_view path, std::string_view password, bool include_keys);

// Decrypts the file and merges it in: key files into keys/ beside servers.toml, servers,
// groups and snippets into servers.toml (under config_lock), secrets into the store, host keys
// into known_hosts. Nothing is written before the whole document has been read and every key
// file's name and data checked. Errors, in order: "read {path}: {cause}"; "not a Parlowen
// export file"; "key derivation failed: {}"; "wrong master password (or corrupted file)";
// "invalid bundle: {}"; "invalid key data: {}"; "unsafe key file name in bundle: {}";
// "create keys dir: {}"; "write key {path}: {cause}"; read_config_file's and
// write_config_file's; merge_known_hosts's.
Result<ImportSummary> apply_bundle_file(std::string_view path, std::string_view password);

struct ExportBundleArgs {
    std::string path;
    std::string password;  // wiped by the body once taken
    bool include_keys = false;
    void describe(auto& arg) { arg("path", path); arg("password", password); arg("includeKeys", include_keys); }
};
// -> ExportSummary.
core::Task<app::CommandResult> cmd_export_bundle(app::CallContext ctx, ExportBundleArgs args);

struct ImportBundleArgs {
    std::string path;
    std::string password;  // wiped by the body once taken
    void describe(auto& arg) { arg("path", path); arg("password", password); }
};
// -> ImportSummary.
core::Task<app::CommandResult> cmd_import_bundle(app::CallContext ctx, ImportBundleArgs args);

}  // namespace parlowen::bundle
