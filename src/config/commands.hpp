// The configuration commands of the page. Every change is one read-modify-write of servers.toml
// under config_lock(); nothing is kept in memory between commands, so hand edits made between
// two commands are picked up by the next one.
#pragma once

#include "command/commands.hpp"
#include "config/records.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::config {

// ---- command bodies (app::SyncBody) and their arguments ----

// A record argument is read by the record's own reader in the body.
struct SaveServerArgs {
    app::json server;                 // Server
    std::optional<app::json> base;    // Server: the entry as the page showed it, if it had one
    void describe(auto& arg) { arg("server", server); arg("base", base); }
};
struct DeleteServerArgs {
    std::string id;
    void describe(auto& arg) { arg("id", id); }
};
struct SaveServerIdsArgs {
    std::vector<std::string> ids;
    void describe(auto& arg) { arg("ids", ids); }
};
struct SaveServerOrderArgs {
    std::vector<std::string> ids;
    void describe(auto& arg) { arg("ids", ids); }
};
struct SaveFoldersArgs {
    std::vector<std::string> folders;
    std::optional<app::json> group;   // GroupChange: a group renamed or deleted with the list
    std::optional<std::vector<std::string>> base;  // the list as the page showed it
    void describe(auto& arg) { arg("folders", folders); arg("group", group); arg("base", base); }
};
struct OpenConfigArgs {
    bool reveal = false;
    void describe(auto& arg) { arg("reveal", reveal); }
};
struct SaveSettingsArgs {
    app::json settings;              // Settings
    std::optional<app::json> base;   // Settings: as the page last read or saved them
    void describe(auto& arg) { arg("settings", settings); arg("base", base); }
};
struct SaveSnippetsArgs {
    app::json snippets;              // a list of Snippet
    std::optional<app::json> base;   // a list of Snippet: the list as the page showed it
    void describe(auto& arg) { arg("snippets", snippets); arg("base", base); }
};

app::CommandResult cmd_load_config(app::CallContext& ctx);
app::CommandResult cmd_save_server(app::CallContext& ctx, SaveServerArgs& args);
app::CommandResult cmd_delete_server(app::CallContext& ctx, DeleteServerArgs& args);
app::CommandResult cmd_save_server_ids(app::CallContext& ctx, SaveServerIdsArgs& args);
app::CommandResult cmd_save_server_order(app::CallContext& ctx, SaveServerOrderArgs& args);
app::CommandResult cmd_save_folders(app::CallContext& ctx, SaveFoldersArgs& args);
app::CommandResult cmd_config_path(app::CallContext& ctx);
app::CommandResult cmd_open_config(app::CallContext& ctx, OpenConfigArgs& args);
app::CommandResult cmd_save_settings(app::CallContext& ctx, SaveSettingsArgs& args);
app::CommandResult cmd_save_snippets(app::CallContext& ctx, SaveSnippetsArgs& args);

// delete_server removes the server's stored secret through this hook: secrets::delete_secret
// unless a test puts a fake in its place; null removes nothing.
using DeleteSecretHook = Status (*)(std::string_view server_id);
void set_delete_secret_hook(DeleteSecretHook hook);

// ---- the operations behind the bodies, on decoded values ----

// The load_config reply as JSON text, in the fixed member order of the JSON forms.
Result<std::string> load_config_text();
// The saved server, with its new id when it came without one. A server whose id is not in the
// file (it was edited or removed by hand since the page read it) is neither added nor saved:
// "CONFIG_CHANGED:{id}: no server in {path} has this id". delete_server answers the same for an
// id the file lacks, and then writes nothing and removes no secret. With `base`, the entry as
// the page showed it, the page's copy of every field goes back only while the file still holds
// that entry as it was; an entry changed by hand since is left alone:
// "CONFIG_CHANGED:{id}: the server with this id in {path} was changed since the list was read".
Result<Server> save_server(Server server, const std::optional<Server>& base = std::nullopt);
Status delete_server(const std::string& id);
// Writes the file when any of `ids` names an entry whose id was made from its content, so that
// the id stays when the entry is edited by hand: called before anything is kept under an entry's
// id (a secret, a tab to restore). Other ids, and ids no entry has, change nothing.
Status save_server_ids(const std::vector<std::string>& ids);
Status save_server_order(const std::vector<std::string>& ids);
// A group renamed (`new_name` set) or deleted (its entries leave it) together with the new
// list of groups. `members` are the group's entries as the page showed them.
struct GroupChange {
    std::string name;
    std::optional<std::string> new_name;
    std::vector<Server> members;
};
// The `group` argument: {"name": string, "newName": string or null, "members": [Server, ...]}.
Result<GroupChange> read_group_change_json_value(const app::json& value);

// Writes the folder list and, with a group change, every entry of the group in the same single
// write, or nothing: when the entries the file has in the group are not exactly `members` as
// they were shown (one was edited, removed or added by hand), nothing is written:
// "CONFIG_CHANGED:{name}: the servers of this group in {path} were changed since the list was read".
// With `base`, the list as the page showed it (load_config's list, the groups its entries name
// included), the list is written only while the file still shows that list; otherwise nothing is:
// "CONFIG_CHANGED:folders: the groups in {path} were changed since the list was read".
Status save_folders(const std::vector<std::string>& names, const std::optional<GroupChange>& group = std::nullopt,
                    const std::optional<std::vector<std::string>>& base = std::nullopt);
// Without `base` the settings are written as given. With `base`, the settings the page last
// read or saved, only the fields in which `settings` differs from `base` are written, onto the
// settings as the file holds them now: a field edited by hand since keeps the hand's value
// unless the page changed that field too.
Status save_settings(const Settings& settings, const std::optional<Settings>& base = std::nullopt);
// With `base`, the list as the page showed it, the list is written only while the file still
// holds exactly that list; otherwise nothing is written:
// "CONFIG_CHANGED:snippets: the snippets in {path} were changed since the list was read".
Status save_snippets(std::vector<Snippet> snippets, const std::optional<std::vector<Snippet>>& base = std::nullopt);

// What open_config hands a file or folder to: the default application for it.
using ConfigOpener = Status (*)(const std::filesystem::path& path);
// The file is opened when it exists and `reveal` is false; otherwise (revealing, or no file
// yet) the folder that holds it is opened. Nothing is created.
Status open_config(bool reveal, ConfigOpener open);

// The path text for the page: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace parlowen::config
