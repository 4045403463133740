// The configuration commands of the page. Every change is one read-modify-write of servers.toml
// under config_lock(); nothing is kept in memory between commands, so hand edits made between
// two commands are picked up by the next one.
#pragma once

#include "command/commands.hpp"
#include "config/records.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::config {

// ---- command bodies (app::SyncBody) and their arguments ----

// A record argument is read by the record's own reader in the body.
struct SaveServerArgs {
    app::json server;  // Server
    void describe(auto& arg) { arg("server", server); }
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
    void describe(auto& arg) { arg("folders", folders); }
};
struct OpenConfigArgs {
    bool reveal = false;
    void describe(auto& arg) { arg("reveal", reveal); }
};
struct SaveSettingsArgs {
    app::json settings;  // Settings
    void describe(auto& arg) { arg("settings", settings); }
};
struct SaveSnippetsArgs {
    app::json snippets;  // a list of Snippet
    void describe(auto& arg) { arg("snippets", snippets); }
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
// id the file lacks, and then writes nothing and removes no secret.
Result<Server> save_server(Server server);
Status delete_server(const std::string& id);
// Writes the file when any of `ids` names an entry whose id was made from its content, so that
// the id stays when the entry is edited by hand: called before anything is kept under an entry's
// id (a secret, a tab to restore). Other ids, and ids no entry has, change nothing.
Status save_server_ids(const std::vector<std::string>& ids);
Status save_server_order(const std::vector<std::string>& ids);
Status save_folders(const std::vector<std::string>& names);
Status save_settings(const Settings& settings);
Status save_snippets(std::vector<Snippet> snippets);

// What open_config hands a file or folder to: the default application for it.
using ConfigOpener = Status (*)(const std::filesystem::path& path);
// The file is opened when it exists and `reveal` is false; otherwise (revealing, or no file
// yet) the folder that holds it is opened. Nothing is created.
Status open_config(bool reveal, ConfigOpener open);

// The path text for the page: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace parlowen::config
