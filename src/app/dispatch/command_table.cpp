/*
 * Binds each command name to a typed entry function, a mode, an argument list and two flags, all
 * fixed at compile time. The sync and async helpers derive a row from the body's function type,
 * and the ordered and sensitive wrappers adjust a finished row. A host looks a row up by name and
 * then calls the entry that fits its mode; that entry decodes the arguments, runs the body and
 * answers. The same rows also produce the JSON contract, so the lookup and the contract cannot
 * drift apart.
 */
#include "app/command_table.hpp"
#include "app/dispatch/command_entry.hpp"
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

namespace parlowen::app {

namespace {

// Answers null when there is no starting folder, so the page can tell that apart from a path.
CommandResult take_initial_cwd(CallContext& ctx) {
    auto value = ctx.app.initial_cwd().take();
    if (!value) return json(nullptr);
    return json(std::move(*value));
}

// A row names the command and its body; the body's form (a task or not) must match the row's
// mode, and its argument struct gives the arguments.
template <auto Body>
constexpr CommandSpec sync(std::string_view name) {
    // BodyForm reads the mode off the body's signature, so a row with the wrong helper stops the
    // build. A signature that fits none of its specializations does not compile either.
    static_assert(entry::BodyForm<decltype(Body)>::mode == Mode::Sync,
                  "a synchronous row needs a body that answers at once");
    // run_async stays null here, so callers must check the mode before calling an entry. The
    // argument list comes from the same struct that the entry decodes into, which keeps the two in
    // step.
    return CommandSpec{.name = name, .mode = Mode::Sync, .run_sync = &entry::run_sync<Body>,
                       .args = &arg_specs<entry::ArgsOf<Body>>};
}
template <auto Body>
constexpr CommandSpec async(std::string_view name) {
    static_assert(entry::BodyForm<decltype(Body)>::mode == Mode::Async,
                  "an asynchronous row needs a body that is a task");
    // The mirror case: run_sync stays null. The entry takes the request by value, because the task
    // may still be running after its starter has returned.
    return CommandSpec{.name = name, .mode = Mode::Async, .run_async = &entry::run_async<Body>,
                       .args = &arg_specs<entry::ArgsOf<Body>>};
}
// Works on a copy and returns it, so it can wrap a row inside the constant table. It just sets the
// mark: run_async does not read it, so keeping the order falls to whoever starts the tasks.
constexpr CommandSpec ordered(CommandSpec spec) {
    spec.ordered = true;
    return spec;
}
// take_args reads this mark and wipes the strings of a JSON body after decoding, even when
// decoding fails. A new command that receives a password or stored secret needs this wrapper.
constexpr CommandSpec sensitive(CommandSpec spec) {
    spec.sensitive = true;
    return spec;
}

// Rows have static storage, which matters because an asynchronous entry holds its row by reference
// across suspension. Names must be unique, since lookup stops at the first match. Row order is
// also the order of the written contract. The disconnect is ordered along with send and resize, so
// it cannot overtake keystrokes sent before it.
constexpr CommandSpec kCommands[] = {
    // Shell integration
    sync<take_initial_cwd>("take_initial_cwd"),
    sync<cmd_save_text_file>("save_text_file"),
    sync<cmd_set_context_menu>("set_context_menu"),
    sync<cmd_context_menu_installed>("context_menu_installed"),
    sync<cmd_set_taskbar_badge>("set_taskbar_badge"),
    // Configuration
    sync<config::cmd_load_config>("load_config"),
    sync<config::cmd_save_server>("save_server"),
    sync<config::cmd_delete_server>("delete_server"),
    sync<config::cmd_save_server_ids>("save_server_ids"),
    sync<config::cmd_save_server_order>("save_server_order"),
    sync<config::cmd_save_folders>("save_folders"),
    sync<config::cmd_import_ssh_config>("import_ssh_config"),
    sync<config::cmd_config_path>("config_path"),
    sync<config::cmd_open_config>("open_config"),
    sync<config::cmd_save_settings>("save_settings"),
    sync<config::cmd_save_snippets>("save_snippets"),
    // Terminal sessions
    async<local::cmd_local_connect>("local_connect"),
    ordered(async<session::cmd_ssh_send>("ssh_send")),
    async<session::cmd_ssh_ack>("ssh_ack"),
    ordered(async<session::cmd_ssh_resize>("ssh_resize")),
    ordered(async<session::cmd_ssh_disconnect>("ssh_disconnect")),
    sensitive(async<ssh::cmd_ssh_connect>("ssh_connect")),
    sync<ssh::cmd_forget_host_key>("forget_host_key"),
    // SFTP and local files
    async<sftp::cmd_open_sftp_window>("open_sftp_window"),
    async<sftp::cmd_sftp_connect>("sftp_connect"),
    async<sftp::cmd_sftp_list>("sftp_list"),
    async<sftp::cmd_sftp_download>("sftp_download"),
    async<sftp::cmd_sftp_upload>("sftp_upload"),
    async<sftp::cmd_sftp_mkdir>("sftp_mkdir"),
    async<sftp::cmd_sftp_remove>("sftp_remove"),
    async<sftp::cmd_sftp_rename>("sftp_rename"),
    async<sftp::cmd_sftp_disconnect>("sftp_disconnect"),
    async<sftp::cmd_sftp_edit_open>("sftp_edit_open"),
    sync<sftp::cmd_local_list>("local_list"),
    sync<sftp::cmd_local_home>("local_home"),
    sync<sftp::cmd_local_drives>("local_drives"),
    sync<sftp::cmd_local_special_dirs>("local_special_dirs"),
    sync<sftp::cmd_local_mkdir>("local_mkdir"),
    sync<sftp::cmd_local_trash>("local_trash"),
    sync<sftp::cmd_local_reveal>("local_reveal"),
    sync<sftp::cmd_local_rename>("local_rename"),
    // Secrets and export
    sensitive(sync<secrets::cmd_set_secret>("set_secret")),
    sync<secrets::cmd_has_secret>("has_secret"),
    sync<secrets::cmd_copy_secret>("copy_secret"),
    sensitive(async<bundle::cmd_export_bundle>("export_bundle")),
    sensitive(async<bundle::cmd_import_bundle>("import_bundle")),
    // Agent support
    async<usage::cmd_usage_today>("usage_today"),
    async<usage::cmd_usage_remote>("usage_remote"),
    async<webhook::cmd_send_webhook>("send_webhook"),
    async<paste::cmd_upload_clipboard_image>("upload_clipboard_image"),
    async<paste::cmd_upload_image_bytes>("upload_image_bytes"),
    async<paste::cmd_upload_local_image>("upload_local_image"),
    async<paste::cmd_clear_paste_images>("clear_paste_images"),
};

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const CommandSpec> all_commands() { return kCommands; }

// Compares whole names, case included, and gives null for an unknown one; callers must test for
// that before using the row.
const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// ordered_json keeps members in the order they are inserted, whereas the default json type would
// sort them and put "args" first.
std::string command_table_json() {
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (const CommandSpec& c : kCommands) {
        // Starting from an explicit array makes a command without arguments come out as [] and not
        // as null.
        nlohmann::ordered_json args = nlohmann::ordered_json::array();
        for (const ArgSpec& a : c.args()) args.push_back({{"key", a.key}, {"kind", kind_name(a.kind)}});
        // The nested braces become an object because each inner pair starts with a string. The
        // ssh_send row, for example, gives mode "async", ordered true and sensitive false.
        commands.push_back({{"name", c.name},
                            {"mode", c.mode == Mode::Sync ? "sync" : "async"},
                            {"ordered", c.ordered},
                            {"sensitive", c.sensitive},
                            {"args", std::move(args)}});
    }
    nlohmann::ordered_json table = {{"commands", std::move(commands)}};
    return table.dump(2);
}

}  // namespace parlowen::app
