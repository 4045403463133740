#include "app/command_table.hpp"
#include "app/shell_commands.hpp"
#include "bundle/bundle_commands.hpp"
#include "config/commands.hpp"
#include "config/ssh_import.hpp"
#include "local/local.hpp"
#include "paste/paste.hpp"
#include "secrets/commands.hpp"
#include "session/commands.hpp"
#include "sftp/edit.hpp"
#include "sftp/local_files.hpp"
#include "sftp/remote_commands.hpp"
#include "sftp/transfer_commands.hpp"
#include "sftp/window.hpp"
#include "ssh/commands.hpp"
#include "ssh/session.hpp"
#include "usage/usage.hpp"
#include "webhook/webhook.hpp"

#include <initializer_list>

namespace parlowen::app {

namespace {

using K = ArgKind;

CommandResult take_initial_cwd(CallContext& ctx, Args&) {
    auto value = ctx.app.initial_cwd().take();
    if (!value) return json(nullptr);
    return json(std::move(*value));
}

// A command's arguments in decoding order, counted as they are listed.
struct ArgList {
    std::array<ArgSpec, 5> specs{};
    std::size_t count = 0;
};

constexpr ArgList list_of(std::initializer_list<ArgSpec> specs) {
    ArgList out;
    for (const ArgSpec& s : specs) out.specs.at(out.count++) = s;
    return out;
}

constexpr ArgList none{};
constexpr ArgList a(ArgSpec x) { return list_of({x}); }
constexpr ArgList a(ArgSpec x, ArgSpec y) { return list_of({x, y}); }
constexpr ArgList a(ArgSpec x, ArgSpec y, ArgSpec z) { return list_of({x, y, z}); }
constexpr ArgList a(ArgSpec x, ArgSpec y, ArgSpec z, ArgSpec w) { return list_of({x, y, z, w}); }
constexpr ArgList a(ArgSpec x, ArgSpec y, ArgSpec z, ArgSpec w, ArgSpec v) { return list_of({x, y, z, w, v}); }

constexpr CommandSpec sync(std::string_view name, ArgList args, SyncBody body) {
    return CommandSpec{name, Mode::Sync, args.specs, args.count, body, nullptr, false, false};
}
constexpr CommandSpec async(std::string_view name, ArgList args, AsyncBody body, bool ordered = false) {
    return CommandSpec{name, Mode::Async, args.specs, args.count, nullptr, body, ordered, false};
}
constexpr CommandSpec sensitive(CommandSpec spec) {
    spec.sensitive = true;
    return spec;
}

constexpr std::array<CommandSpec, 52> kCommands{{
    // Shell integration
    sync("take_initial_cwd", none, take_initial_cwd),
    sync("save_text_file", a({"path", K::String}, {"contents", K::String}), cmd_save_text_file),
    sync("set_context_menu", a({"enabled", K::Bool}), cmd_set_context_menu),
    sync("context_menu_installed", none, cmd_context_menu_installed),
    sync("set_taskbar_badge", a({"count", K::U32}), cmd_set_taskbar_badge),
    // Configuration
    sync("load_config", none, config::cmd_load_config),
    sync("save_server", a({"server", K::Record}), config::cmd_save_server),
    sync("delete_server", a({"id", K::String}), config::cmd_delete_server),
    sync("save_server_order", a({"ids", K::StringList}), config::cmd_save_server_order),
    sync("save_folders", a({"folders", K::StringList}), config::cmd_save_folders),
    sync("import_ssh_config", none, config::cmd_import_ssh_config),
    sync("config_path", none, config::cmd_config_path),
    sync("open_config", a({"reveal", K::Bool}), config::cmd_open_config),
    sync("save_settings", a({"settings", K::Record}), config::cmd_save_settings),
    sync("save_snippets", a({"snippets", K::Record}), config::cmd_save_snippets),
    // Terminal sessions
    async("local_connect", a({"params", K::Record}), local::cmd_local_connect),
    async("ssh_send", a({"sessionId", K::String}, {"b64", K::String}), session::cmd_ssh_send, true),
    async("ssh_ack", a({"sessionId", K::String}, {"bytes", K::U64}), session::cmd_ssh_ack),
    async("ssh_resize", a({"sessionId", K::String}, {"cols", K::U32}, {"rows", K::U32}), session::cmd_ssh_resize, true),
    async("ssh_disconnect", a({"sessionId", K::String}), session::cmd_ssh_disconnect, true),
    sensitive(async("ssh_connect", a({"params", K::Record}), ssh::cmd_ssh_connect)),
    sync("forget_host_key", a({"host", K::String}, {"port", K::U16}), ssh::cmd_forget_host_key),
    // SFTP and local files
    async("open_sftp_window", a({"serverId", K::String}), sftp::cmd_open_sftp_window),
    async("sftp_connect", a({"serverId", K::String}), sftp::cmd_sftp_connect),
    // A path's "…Raw" companion is the exact bytes of a name that is not UTF-8 (sftp/dir_entry.hpp).
    async("sftp_list", a({"id", K::String}, {"path", K::String}, {"pathRaw", K::OptString}), sftp::cmd_sftp_list),
    async("sftp_download", a({"id", K::String}, {"remote", K::String}, {"local", K::String}, {"remoteRaw", K::OptString},
                             {"localRaw", K::OptString}),
          sftp::cmd_sftp_download),
    async("sftp_upload", a({"id", K::String}, {"local", K::String}, {"remote", K::String}, {"localRaw", K::OptString},
                           {"remoteRaw", K::OptString}),
          sftp::cmd_sftp_upload),
    async("sftp_mkdir", a({"id", K::String}, {"path", K::String}, {"pathRaw", K::OptString}), sftp::cmd_sftp_mkdir),
    async("sftp_remove", a({"id", K::String}, {"path", K::String}, {"isDir", K::Bool}, {"pathRaw", K::OptString}),
          sftp::cmd_sftp_remove),
    async("sftp_rename", a({"id", K::String}, {"from", K::String}, {"to", K::String}, {"fromRaw", K::OptString},
                           {"toRaw", K::OptString}),
          sftp::cmd_sftp_rename),
    async("sftp_disconnect", a({"id", K::String}), sftp::cmd_sftp_disconnect),
    async("sftp_edit_open", a({"id", K::String}, {"path", K::String}, {"pathRaw", K::OptString}), sftp::cmd_sftp_edit_open),
    sync("local_list", a({"path", K::String}, {"pathRaw", K::OptString}), sftp::cmd_local_list),
    sync("local_home", none, sftp::cmd_local_home),
    sync("local_drives", none, sftp::cmd_local_drives),
    sync("local_special_dirs", none, sftp::cmd_local_special_dirs),
    sync("local_mkdir", a({"path", K::String}, {"pathRaw", K::OptString}), sftp::cmd_local_mkdir),
    sync("local_trash", a({"path", K::String}, {"pathRaw", K::OptString}), sftp::cmd_local_trash),
    sync("local_reveal", a({"path", K::String}, {"pathRaw", K::OptString}), sftp::cmd_local_reveal),
    sync("local_rename", a({"from", K::String}, {"to", K::String}, {"fromRaw", K::OptString}, {"toRaw", K::OptString}),
         sftp::cmd_local_rename),
    // Secrets and export
    sensitive(sync("set_secret", a({"serverId", K::String}, {"secret", K::String}), secrets::cmd_set_secret)),
    sync("has_secret", a({"serverId", K::String}), secrets::cmd_has_secret),
    sync("copy_secret", a({"fromId", K::String}, {"toId", K::String}), secrets::cmd_copy_secret),
    sensitive(async("export_bundle", a({"path", K::String}, {"password", K::String}, {"includeKeys", K::Bool}), bundle::cmd_export_bundle)),
    sensitive(async("import_bundle", a({"path", K::String}, {"password", K::String}), bundle::cmd_import_bundle)),
    // Agent support
    async("usage_today", none, usage::cmd_usage_today),
    async("usage_remote", a({"serverId", K::String}), usage::cmd_usage_remote),
    async("send_webhook", a({"url", K::String}, {"text", K::String}), webhook::cmd_send_webhook),
    async("upload_clipboard_image", a({"serverId", K::OptString}), paste::cmd_upload_clipboard_image),
    async("upload_image_bytes", a({"serverId", K::OptString}, {"b64", K::String}, {"ext", K::String}), paste::cmd_upload_image_bytes),
    async("upload_local_image", a({"serverId", K::OptString}, {"path", K::String}), paste::cmd_upload_local_image),
    async("clear_paste_images", a({"serverId", K::OptString}), paste::cmd_clear_paste_images),
}};

}  // namespace

std::span<const CommandSpec> all_commands() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

}  // namespace parlowen::app
