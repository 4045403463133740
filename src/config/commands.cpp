#include "config/commands.hpp"

#include "config/config_file.hpp"
#include "config/json_forms.hpp"
#include "core/unicode.hpp"
#include "platform/opener.hpp"
#include "secrets/credentials.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unordered_map>

namespace parlowen::config {

namespace {

std::atomic<DeleteSecretHook> g_delete_secret{&secrets::delete_secret};

using Lock = std::lock_guard<std::mutex>;

// Reads, lets `change` edit the Config, writes; all under config_lock.
template <class Change>
Status modify_config(Change change) {
    Lock lock(config_lock());
    auto config = read_config_file();
    if (!config) return std::move(config).take_error();
    change(*config);
    return write_config_file(*config);
}

// The load_config and save_server replies are written by the fixed-form JSON writers and sent
// as they are, so the page gets the members in declaration order and the f32 forms unchanged.
app::CommandResult reply_from_text(Result<std::string> text) {
    if (!text) return std::move(text).take_error();
    return app::JsonText{std::move(*text)};
}

app::CommandResult reply_null(const Status& st) {
    if (!st) return fail(st.error());
    return app::json(nullptr);
}

}  // namespace

void set_delete_secret_hook(DeleteSecretHook hook) { g_delete_secret.store(hook); }

Result<std::string> load_config_text() {
    Config config;
    {
        Lock lock(config_lock());
        auto read = read_config_file();
        if (!read) return std::move(read).take_error();
        config = std::move(*read);
    }
    // A group that a server names is listed in the reply but not written: opening the page
    // must leave a hand-edited file (its comments, keys of later versions) as it is. The next
    // save the user makes writes it.
    add_missing_folders(config);
    return write_config_json(config);
}

namespace {

// The page names an entry by the id it read. One that is no longer in the file was edited or
// removed by hand since (an entry without a stored id has one made from its content): saving
// the page's copy would add it a second time, and deleting would rewrite the file for nothing.
// The head lets the page say so and read the file again.
Error not_in_file(const std::string& id) {
    return fail("CONFIG_CHANGED:" + id + ": no server in " + config_file_path().string() + " has this id");
}

}  // namespace

Result<Server> save_server(Server server) {
    Lock lock(config_lock());
    auto config = read_config_file();
    if (!config) return std::move(config).take_error();
    auto& servers = config->servers;
    auto same = servers.end();
    if (server.id.empty()) {
        server.id = new_record_id();
    } else {
        same = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.id == server.id; });
        if (same == servers.end()) return not_in_file(server.id);
    }
    if (same != servers.end()) {
        *same = server;
    } else {
        servers.push_back(server);
    }
    add_missing_folders(*config);
    if (auto st = write_config_file(*config); !st) return std::move(st).take_error();
    return server;
}

Status delete_server(const std::string& id) {
    Lock lock(config_lock());
    auto config = read_config_file();
    if (!config) return std::move(config).take_error();
    if (std::erase_if(config->servers, [&](const Server& s) { return s.id == id; }) == 0) return not_in_file(id);
    if (auto st = write_config_file(*config); !st) return st;
    // Still under the lock, so a save of the same id cannot slip in between. The outcome is not
    // reported: the server is gone either way, and a missing entry is the usual case.
    if (const DeleteSecretHook hook = g_delete_secret.load()) (void)hook(id);
    return {};
}

Status save_server_ids(const std::vector<std::string>& ids) {
    Lock lock(config_lock());
    std::set<std::string> derived;
    auto config = read_config_file(&derived);
    if (!config) return std::move(config).take_error();
    // Only an id made from an entry's content needs writing; a file whose named entries all
    // have their ids already (the usual case) is left as it is, comments and all.
    if (std::none_of(ids.begin(), ids.end(), [&](const std::string& id) { return derived.contains(id); })) return {};
    return write_config_file(*config);
}

Status save_server_order(const std::vector<std::string>& ids) {
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < ids.size(); ++i) position[ids[i]] = i;  // a repeated id keeps its last place
    return modify_config([&](Config& c) {
        // compare_server_order: ids not named go behind all named ones, keeping their order.
        auto pos = [&](const Server& s) {
            const auto it = position.find(s.id);
            return it == position.end() ? std::numeric_limits<std::size_t>::max() : it->second;
        };
        std::stable_sort(c.servers.begin(), c.servers.end(),
                         [&](const Server& a, const Server& b) { return pos(a) < pos(b); });
    });
}

Status save_folders(const std::vector<std::string>& names) {
    // next_folder_name: blank names and repeats are dropped; kept names stay exactly as given.
    std::vector<Folder> folders;
    std::set<std::string> taken;
    for (const auto& name : names) {
        if (core::is_blank(name) || !taken.insert(name).second) continue;
        folders.push_back(Folder{name});
    }
    return modify_config([&](Config& c) { c.folders = std::move(folders); });
}

Status save_settings(const Settings& settings) {
    return modify_config([&](Config& c) { c.settings = settings; });
}

Status save_snippets(std::vector<Snippet> snippets) {
    return modify_config([&](Config& c) {
        for (auto& s : snippets)
            if (s.id.empty()) s.id = new_record_id();
        c.snippets = std::move(snippets);
    });
}

std::string path_text(const std::filesystem::path& path) { return core::lossy_utf8(path.native()); }

Status open_config(bool reveal, ConfigOpener open) {
    const std::filesystem::path path = config_file_path();
    struct stat st;
    if (!reveal && ::stat(path.c_str(), &st) == 0) return open(path);
    return open(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
}

// ---- bodies ----

app::CommandResult cmd_load_config(app::CallContext&) { return reply_from_text(load_config_text()); }

app::CommandResult cmd_save_server(app::CallContext& ctx, SaveServerArgs& args) {
    auto server = read_server_json_value(args.server);
    if (!server) return fail(app::invalid_args("server", ctx.command, server.error()));
    auto saved = save_server(std::move(*server));
    if (!saved) return std::move(saved).take_error();
    return reply_from_text(write_server_json(*saved));
}

app::CommandResult cmd_delete_server(app::CallContext&, DeleteServerArgs& args) {
    return reply_null(delete_server(args.id));
}

app::CommandResult cmd_save_server_ids(app::CallContext&, SaveServerIdsArgs& args) {
    return reply_null(save_server_ids(args.ids));
}

app::CommandResult cmd_save_server_order(app::CallContext&, SaveServerOrderArgs& args) {
    return reply_null(save_server_order(args.ids));
}

app::CommandResult cmd_save_folders(app::CallContext&, SaveFoldersArgs& args) {
    return reply_null(save_folders(args.folders));
}

app::CommandResult cmd_config_path(app::CallContext&) {
    return app::json(path_text(config_file_path()));
}

app::CommandResult cmd_open_config(app::CallContext&, OpenConfigArgs& args) {
    return reply_null(open_config(args.reveal, platform::open_with_default_app));
}

app::CommandResult cmd_save_settings(app::CallContext& ctx, SaveSettingsArgs& args) {
    auto settings = read_settings_json_value(args.settings);
    if (!settings) return fail(app::invalid_args("settings", ctx.command, settings.error()));
    return reply_null(save_settings(*settings));
}

app::CommandResult cmd_save_snippets(app::CallContext& ctx, SaveSnippetsArgs& args) {
    auto snippets = read_snippets_json_value(args.snippets);
    if (!snippets) return fail(app::invalid_args("snippets", ctx.command, snippets.error()));
    return reply_null(save_snippets(std::move(*snippets)));
}

}  // namespace parlowen::config
