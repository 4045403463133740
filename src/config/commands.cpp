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

// The entry is still there but was edited by hand since the page read it: the page's copy holds
// the old value of every field the user did not touch, and writing it would undo the edit.
Error changed_in_file(const std::string& id) {
    return fail("CONFIG_CHANGED:" + id + ": the server with this id in " + config_file_path().string() +
                " was changed since the list was read");
}

}  // namespace

Result<Server> save_server(Server server, const std::optional<Server>& base) {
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
        if (base && *same != *base) return changed_in_file(server.id);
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
    std::string text;
    auto config = read_config_file(&derived, &text);
    if (!config) return std::move(config).take_error();
    // Only an id made from an entry's content needs writing; a file whose named entries all
    // have their ids already (the usual case) is left as it is, comments and all.
    if (std::none_of(ids.begin(), ids.end(), [&](const std::string& id) { return derived.contains(id); })) return {};
    return write_made_ids(*config, text, derived);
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

Result<GroupChange> read_group_change_json_value(const app::json& value) {
    if (!value.is_object()) return fail(app::invalid_type(value, "struct GroupChange"));
    GroupChange group;
    // Members in byte order of their keys, as every record argument is read; a missing key is
    // told after the values that are there.
    const auto members = value.find("members");
    if (members != value.end()) {
        if (!members->is_array()) return fail(app::invalid_type(*members, "a sequence"));
        for (const app::json& m : *members) {
            auto server = read_server_json_value(m);
            if (!server) return std::move(server).take_error();
            group.members.push_back(std::move(*server));
        }
    }
    const auto name = value.find("name");
    if (name != value.end()) {
        if (!name->is_string()) return fail(app::invalid_type(*name, "a string"));
        group.name = name->get<std::string>();
    }
    if (const auto renamed = value.find("newName"); renamed != value.end() && !renamed->is_null()) {
        if (!renamed->is_string()) return fail(app::invalid_type(*renamed, "a string"));
        group.new_name = renamed->get<std::string>();
    }
    if (members == value.end()) return fail("missing field `members`");
    if (name == value.end()) return fail("missing field `name`");
    return group;
}

namespace {

// Whether the file's entries in the group are exactly the members the page showed, each as it
// was shown. Entries are matched by id, in whatever order.
bool group_as_shown(const std::vector<Server*>& in_file, const std::vector<Server>& shown) {
    if (in_file.size() != shown.size()) return false;
    std::set<const Server*> matched;
    for (const Server& m : shown) {
        const auto it = std::find_if(in_file.begin(), in_file.end(), [&](const Server* s) { return s->id == m.id; });
        if (it == in_file.end() || **it != m || !matched.insert(*it).second) return false;
    }
    return true;
}

}  // namespace

Status save_folders(const std::vector<std::string>& names, const std::optional<GroupChange>& group,
                    const std::optional<std::vector<std::string>>& base) {
    // next_folder_name: blank names and repeats are dropped; kept names stay exactly as given.
    std::vector<Folder> folders;
    std::set<std::string> taken;
    for (const auto& name : names) {
        if (core::is_blank(name) || !taken.insert(name).second) continue;
        folders.push_back(Folder{name});
    }
    Lock lock(config_lock());
    auto config = read_config_file();
    if (!config) return std::move(config).take_error();
    if (base) {
        // Compared with the list as load_config shows it; the groups added here are replaced
        // with the rest below.
        add_missing_folders(*config);
        std::vector<std::string> shown;
        for (const Folder& f : config->folders) shown.push_back(f.name);
        // A group added, removed or moved by hand would be undone by the page's list.
        if (shown != *base)
            return fail("CONFIG_CHANGED:folders: the groups in " + config_file_path().string() +
                        " were changed since the list was read");
    }
    if (group) {
        // The entries move with the list in one write: written one by one, an entry that was
        // changed by hand would stay behind under the old name, and the group would come back
        // beside the renamed one at the next load.
        std::vector<Server*> in_group;
        for (Server& s : config->servers)
            if (s.folder && *s.folder == group->name) in_group.push_back(&s);
        if (!group_as_shown(in_group, group->members))
            return fail("CONFIG_CHANGED:" + group->name + ": the servers of this group in " +
                        config_file_path().string() + " were changed since the list was read");
        for (Server* s : in_group) s->folder = group->new_name;
    }
    config->folders = std::move(folders);
    return write_config_file(*config);
}

namespace {

// Every field of Settings, for the merge of save_settings.
template <auto... Field>
struct SettingsFields {
    static_assert(sizeof...(Field) == settings_field_count, "every field of Settings is listed");
    // The fields in which `next` differs from `base` are copied onto `on_disk`.
    static void apply_changed(Settings& on_disk, const Settings& next, const Settings& base) {
        ((next.*Field != base.*Field ? void(on_disk.*Field = next.*Field) : void()), ...);
    }
};
using EverySetting = SettingsFields<
    &Settings::theme, &Settings::font, &Settings::font_size, &Settings::scrollback, &Settings::cursor_style,
    &Settings::cursor_blink, &Settings::copy_on_select, &Settings::line_height, &Settings::letter_spacing,
    &Settings::link_click, &Settings::term_pad_bottom, &Settings::right_click, &Settings::default_shell,
    &Settings::restore_sessions, &Settings::startup_mode, &Settings::pinned_servers, &Settings::keybinds,
    &Settings::auto_reconnect, &Settings::visual_bell, &Settings::agent_detect, &Settings::notify_enabled,
    &Settings::notify_agents_only, &Settings::paste_upload, &Settings::webhook_url,
    &Settings::webhook_delay_min, &Settings::webhook_repeat_min, &Settings::remote_usage,
    &Settings::quick_approve, &Settings::confirm_quit, &Settings::paste_warn_multiline,
    &Settings::word_separator>;

}  // namespace

Status save_settings(const Settings& settings, const std::optional<Settings>& base) {
    return modify_config([&](Config& c) {
        // The page saves its whole copy at every change in the settings window; a field edited
        // by hand since it read them is still the old value there, and only what the user
        // changed in the page goes onto the file's settings.
        if (base) EverySetting::apply_changed(c.settings, settings, *base);
        else c.settings = settings;
    });
}

Status save_snippets(std::vector<Snippet> snippets, const std::optional<std::vector<Snippet>>& base) {
    Lock lock(config_lock());
    auto config = read_config_file();
    if (!config) return std::move(config).take_error();
    // The page's list would drop a snippet added by hand and undo one edited by hand.
    if (base && config->snippets != *base)
        return fail("CONFIG_CHANGED:snippets: the snippets in " + config_file_path().string() +
                    " were changed since the list was read");
    for (auto& s : snippets)
        if (s.id.empty()) s.id = new_record_id();
    config->snippets = std::move(snippets);
    return write_config_file(*config);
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
    std::optional<Server> base;
    if (args.base) {
        auto shown = read_server_json_value(*args.base);
        if (!shown) return fail(app::invalid_args("base", ctx.command, shown.error()));
        base = std::move(*shown);
    }
    auto saved = save_server(std::move(*server), base);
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

app::CommandResult cmd_save_folders(app::CallContext& ctx, SaveFoldersArgs& args) {
    std::optional<GroupChange> group;
    if (args.group) {
        auto read = read_group_change_json_value(*args.group);
        if (!read) return fail(app::invalid_args("group", ctx.command, read.error()));
        group = std::move(*read);
    }
    return reply_null(save_folders(args.folders, group, args.base));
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
    std::optional<Settings> base;
    if (args.base) {
        auto read = read_settings_json_value(*args.base);
        if (!read) return fail(app::invalid_args("base", ctx.command, read.error()));
        base = std::move(*read);
    }
    return reply_null(save_settings(*settings, base));
}

app::CommandResult cmd_save_snippets(app::CallContext& ctx, SaveSnippetsArgs& args) {
    auto snippets = read_snippets_json_value(args.snippets);
    if (!snippets) return fail(app::invalid_args("snippets", ctx.command, snippets.error()));
    std::optional<std::vector<Snippet>> base;
    if (args.base) {
        auto read = read_snippets_json_value(*args.base);
        if (!read) return fail(app::invalid_args("base", ctx.command, read.error()));
        base = std::move(*read);
    }
    return reply_null(save_snippets(std::move(*snippets), base));
}

}  // namespace parlowen::config
