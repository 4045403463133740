#include "config/commands.hpp"

#include "../app/fake_host.hpp"
#include "config/config_file.hpp"
#include "config/json_forms.hpp"
#include "config_env.hpp"
#include "support/call_command.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <regex>
#include <set>

namespace parlowen::config {
namespace {

namespace fs = std::filesystem;

using app::json;
using testing::inode_of;
using testing::read_file;
using testing::write_file;

// What the delete hook saw.
std::mutex g_deleted_mu;
std::vector<std::string> g_deleted;
Status record_delete(std::string_view id) {
    std::lock_guard l(g_deleted_mu);
    g_deleted.emplace_back(id);
    return fail("keyring delete: no service");  // a failure must not reach the reply
}

class ConfigCommands : public testing::ConfigHome {
protected:
    void SetUp() override {
        ConfigHome::SetUp();
        g_deleted.clear();
        set_delete_secret_hook(record_delete);
    }
    void TearDown() override {
        set_delete_secret_hook(nullptr);
        ConfigHome::TearDown();
    }

    template <class A>
    app::CommandResult run(app::SyncBody<A> body, const std::string& command, A args) {
        return parlowen::testing::call_sync(app, body, std::move(args), command);
    }
    app::CommandResult run(app::CommandResult (*body)(app::CallContext&), const std::string& command) {
        return parlowen::testing::call_sync(app, body, command);
    }
    json load() {
        auto r = run(cmd_load_config, "load_config");
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? json::parse(r.json_text()) : json();
    }
    // Writes a file holding servers a, b, c, d (in that order) and returns their ids.
    void seed_servers(const std::string& extra = "") {
        fs::create_directories(folder());
        std::string text;
        for (const char* id : {"a", "b", "c", "d"})
            text += "[[servers]]\nid = '" + std::string(id) + "'\nname = 'n" + id + "'\n" + extra;
        write_file(file(), text);
    }
    std::vector<std::string> server_ids() {
        auto c = read_config_file();
        EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
        std::vector<std::string> ids;
        if (c.ok())
            for (const auto& s : c->servers) ids.push_back(s.id);
        return ids;
    }
    // While the answer lives, every replacement of servers.toml fails part-way, as on a full disk.
    static parlowen::testing::FileSizeLimit block_writes() { return parlowen::testing::FileSizeLimit(0); }

    core::Runtime runtime{1, 1};
    parlowen::testing::FakeHost host;
    app::App app{runtime, host};
};

TEST_F(ConfigCommands, LoadWithoutAFileAnswersDefaultsAndWritesNothing) {
    auto r = run(cmd_load_config, "load_config");
    ASSERT_TRUE(r.ok());
    // Sent as written: members in declaration order, floats in their fixed form.
    EXPECT_EQ(r.json_text().rfind(R"({"version":1,"settings":{"theme":"tokyo-night","font":"JetBrains Mono",)", 0), 0u);
    EXPECT_NE(r.json_text().find(R"("lineHeight":1.0,)"), std::string::npos);
    const json c = load();
    EXPECT_EQ(c["version"], 1);
    EXPECT_EQ(c["folders"], json::array());
    EXPECT_EQ(c["servers"], json::array());
    EXPECT_EQ(c["snippets"], json::array());
    EXPECT_EQ(c["settings"]["theme"], "tokyo-night");
    EXPECT_EQ(c["settings"]["keybinds"], json::object());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigCommands, LoadListsFoldersThatServersNameButWritesNothing) {
    fs::create_directories(folder());
    // As people write it by hand: a comment, a key no reader knows, a group the list lacks.
    const std::string text = "# my servers\n[[folders]]\nname = 'A'\n[[servers]]\nid = 'x'\nname = 's'\n"
                             "folder = 'B'\nnickname = 'kept'\n";
    write_file(file(), text);
    const ino_t before = inode_of(file());
    const json c = load();
    EXPECT_EQ(c["folders"], json::parse(R"([{"name":"A"},{"name":"B"}])"));
    EXPECT_EQ(read_file(file()), text);
    EXPECT_EQ(inode_of(file()), before);

    // A load does not need to write at all, so one that could not write still answers.
    {
        const auto blocked = block_writes();
        EXPECT_EQ(load()["folders"], json::parse(R"([{"name":"A"},{"name":"B"}])"));
    }
    EXPECT_EQ(read_file(file()), text);

    // The user's next save writes the group with everything else.
    ASSERT_TRUE(run(cmd_save_server, "save_server", {json{{"name", "t"}}}).ok());
    EXPECT_EQ(read_config_file()->folders, (std::vector<Folder>{{"A"}, {"B"}}));
}

TEST_F(ConfigCommands, EntriesWithoutAnIdOrWithARepeatedOneAreEachReachedAlone) {
    fs::create_directories(folder());
    write_file(file(), "[[servers]]\nname = 'alpha'\nhost = 'h'\nuser = 'u'\n"
                       "[[servers]]\nname = 'beta'\nhost = 'h'\nuser = 'u'\n"
                       "[[servers]]\nname = 'gamma'\nhost = 'h'\nuser = 'u'\n"
                       "[[servers]]\nid = 'dup'\nname = 'one'\n"
                       "[[servers]]\nid = 'dup'\nname = 'two'\n"
                       "[[servers]]\nname = 'same'\n[[servers]]\nname = 'same'\n");
    const std::string text = read_file(file());
    auto ids_of = [](const json& c) {
        std::vector<std::string> ids;
        for (const auto& s : c["servers"]) ids.push_back(s["id"]);
        return ids;
    };
    const std::vector<std::string> ids = ids_of(load());
    ASSERT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids[3], "dup");  // the first holder keeps its id
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 7u);
    for (const auto& id : ids) EXPECT_TRUE(id == "dup" || id.size() == 36u) << id;
    // Reading the unchanged file again gives the same ids, and writes nothing.
    EXPECT_EQ(ids_of(load()), ids);
    EXPECT_EQ(read_file(file()), text);

    // Deleting beta removes beta only; the ids the page holds still reach the others.
    ASSERT_TRUE(run(cmd_delete_server, "delete_server", {ids[1]}).ok());
    auto c = read_config_file();
    ASSERT_TRUE(c.ok());
    std::vector<std::string> names;
    for (const auto& s : c->servers) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "gamma", "one", "two", "same", "same"}));
    EXPECT_EQ(server_ids(), (std::vector<std::string>{ids[0], ids[2], "dup", ids[4], ids[5], ids[6]}));

    // Editing the second "dup" edits it in place instead of the first.
    ASSERT_TRUE(run(cmd_save_server, "save_server", {json{{"id", ids[4]}, {"name", "two edited"}}}).ok());
    c = read_config_file();
    ASSERT_EQ(c->servers.size(), 6u);
    EXPECT_EQ(c->servers[2].name, "one");
    EXPECT_EQ(c->servers[3].name, "two edited");
}

TEST_F(ConfigCommands, SaveServerAppendsReplacesAndListsItsFolder) {
    seed_servers();
    auto r = run(cmd_save_server, "save_server", {json{{"name", "new"}, {"folder", "Team"}}});
    ASSERT_TRUE(r.ok()) << r.error();
    const json saved = json::parse(r.json_text());
    const std::string id = saved["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(r.json_text().rfind("{\"id\":\"" + id + "\",\"kind\":\"ssh\",\"name\":\"new\",\"folder\":\"Team\",", 0), 0u)
        << r.json_text();
    EXPECT_EQ(saved["port"], 22);
    EXPECT_EQ(server_ids(), (std::vector<std::string>{"a", "b", "c", "d", id}));
    EXPECT_EQ(read_config_file()->folders, std::vector<Folder>{{"Team"}});

    // Two servers sharing an id: only the first is replaced, in place.
    write_file(file(), "[[servers]]\nid = 'x'\nname = 'one'\n[[servers]]\nid = 'y'\nname = 'mid'\n"
                       "[[servers]]\nid = 'x'\nname = 'two'\n");
    r = run(cmd_save_server, "save_server", {json{{"id", "x"}, {"name", "changed"}}});
    ASSERT_TRUE(r.ok());
    auto c = read_config_file();
    ASSERT_TRUE(c.ok());
    ASSERT_EQ(c->servers.size(), 3u);
    EXPECT_EQ(c->servers[0].name, "changed");
    EXPECT_EQ(c->servers[1].name, "mid");
    EXPECT_EQ(c->servers[2].name, "two");

    // An id of spaces is an id.
    write_file(file(), "[[servers]]\nid = ' '\nname = 'sp'\n");
    r = run(cmd_save_server, "save_server", {json{{"id", " "}, {"name", "spaces"}}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(json::parse(r.json_text())["id"], " ");
    EXPECT_EQ(server_ids(), std::vector<std::string>{" "});
}

TEST_F(ConfigCommands, AnEntryChangedByHandSinceTheListWasReadIsNeitherCopiedNorRewritten) {
    fs::create_directories(folder());
    const std::string by_hand = "# kept by hand\n[[servers]]\nname = 'beta'\nhost = 'h'\n"
                                "[[servers]]\nid = 'kept'\nname = 'gamma'\n";
    write_file(file(), by_hand);
    const std::string beta = load()["servers"][0]["id"];

    // The name is changed by hand (so the id made from the entry's content changes), and the
    // entry with an id of its own is removed by hand, while the page still holds both.
    const std::string edited = "# kept by hand\n[[servers]]\nname = 'beta by hand'\nhost = 'h'\n";
    write_file(file(), edited);
    for (const std::string& id : {beta, std::string("kept")}) {
        auto saved = run(cmd_save_server, "save_server", {json{{"id", id}, {"name", "from the page"}}});
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), "CONFIG_CHANGED:" + id + ": no server in " + file().string() + " has this id");
        auto deleted = run(cmd_delete_server, "delete_server", {id});
        ASSERT_FALSE(deleted.ok());
        EXPECT_EQ(deleted.error(), saved.error());
    }
    EXPECT_EQ(read_file(file()), edited);
    EXPECT_TRUE(g_deleted.empty()) << "no secret is removed for an entry the file does not hold";
    EXPECT_EQ(load()["servers"].size(), 1u);
}

TEST_F(ConfigCommands, ACopyOlderThanTheFileIsNotWrittenBack) {
    fs::create_directories(folder());
    const std::string by_hand = "# mine\n[[servers]]\nid = 'web'\nname = 'web'\nhost = '10.0.0.5'\nuser = 'ops'\n";
    write_file(file(), by_hand);
    const json shown = load()["servers"][0];
    json moved = shown;
    moved["folder"] = "Lab";

    // The host was changed by hand after the page read the list: the page's copy, sent back
    // with the move, would undo it. Nothing is written.
    const std::string edited = std::regex_replace(by_hand, std::regex("10\\.0\\.0\\.5"), "10.9.9.9");
    write_file(file(), edited);
    auto stale = run(cmd_save_server, "save_server", {moved, shown});
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), "CONFIG_CHANGED:web: the server with this id in " + file().string() +
                                 " was changed since the list was read");
    EXPECT_EQ(read_file(file()), edited);

    // Against the entry as the file holds it now, the same change is made, and the hand edit stays.
    const json current = load()["servers"][0];
    moved = current;
    moved["folder"] = "Lab";
    auto saved = run(cmd_save_server, "save_server", {moved, current});
    ASSERT_TRUE(saved.ok()) << saved.error();
    auto c = read_config_file();
    ASSERT_EQ(c->servers.size(), 1u);
    EXPECT_EQ(c->servers[0].host, "10.9.9.9");
    EXPECT_EQ(c->servers[0].folder, std::optional<std::string>("Lab"));

    // A base that is no server is refused like the server itself; without one the copy is saved.
    auto bad = run(cmd_save_server, "save_server", {moved, json{{"host", "h"}}});
    EXPECT_EQ(bad.error(), "invalid args `base` for command `save_server`: missing field `name`");
    EXPECT_TRUE(run(cmd_save_server, "save_server", {json{{"id", "web"}, {"name", "w"}}, std::nullopt}).ok());
    EXPECT_EQ(read_config_file()->servers[0].name, "w");
}

TEST_F(ConfigCommands, AGroupIsRenamedOrDeletedWholeInOneWriteOrNotAtAll) {
    fs::create_directories(folder());
    const std::string by_hand = "# prod\n[[folders]]\nname = 'Prod'\n[[folders]]\nname = 'Lab'\n"
                                "[[servers]]\nid = 'web'\nname = 'web'\nhost = '10.0.0.5'\nfolder = 'Prod'\n"
                                "[[servers]]\nid = 'db'\nname = 'db'\nfolder = 'Prod'\n"
                                "[[servers]]\nname = 'noid'\nhost = '10.0.0.7'\nfolder = 'Prod'\n"
                                "[[servers]]\nid = 'lab'\nname = 'lab'\nfolder = 'Lab'\n";
    const auto group = [](const json& config, const json& new_name) {
        json members = json::array();
        for (const json& s : config["servers"])
            if (s["folder"] == "Prod") members.push_back(s);
        return json{{"name", "Prod"}, {"newName", new_name}, {"members", members}};
    };
    const auto rename = [&](const json& change) {
        return run(cmd_save_folders, "save_folders", {std::vector<std::string>{"Production", "Lab"}, change});
    };
    write_file(file(), by_hand);
    const json shown = load();

    // A member changed by hand (its host, with or without an id of its own), removed by hand, or
    // an entry added to the group by hand: the group the page shows is not the file's, and
    // nothing is written.
    const std::string edits[] = {
        std::regex_replace(by_hand, std::regex("10\\.0\\.0\\.7"), "10.9.9.7"),
        std::regex_replace(by_hand, std::regex("10\\.0\\.0\\.5"), "10.9.9.5"),
        std::regex_replace(by_hand, std::regex("\\[\\[servers\\]\\]\nid = 'db'\nname = 'db'\nfolder = 'Prod'\n"), ""),
        by_hand + "[[servers]]\nid = 'new'\nname = 'new'\nfolder = 'Prod'\n",
    };
    for (const std::string& edited : edits) {
        write_file(file(), edited);
        for (const json& new_name : {json("Production"), json(nullptr)}) {
            auto refused = rename(group(shown, new_name));
            ASSERT_FALSE(refused.ok()) << edited;
            EXPECT_EQ(refused.error(), "CONFIG_CHANGED:Prod: the servers of this group in " + file().string() +
                                           " were changed since the list was read");
            EXPECT_EQ(read_file(file()), edited);
        }
    }

    // As the file holds it, the group is renamed with all its members in one write.
    write_file(file(), edits[0]);
    const json current = load();
    auto renamed = rename(group(current, "Production"));
    ASSERT_TRUE(renamed.ok()) << renamed.error();
    auto c = read_config_file();
    EXPECT_EQ(c->folders, (std::vector<Folder>{{"Production"}, {"Lab"}}));
    std::vector<std::optional<std::string>> folders;
    for (const Server& s : c->servers) folders.push_back(s.folder);
    EXPECT_EQ(folders, (std::vector<std::optional<std::string>>{"Production", "Production", "Production", "Lab"}));
    EXPECT_EQ(c->servers[2].host, "10.9.9.7");
    EXPECT_EQ(load()["folders"].size(), 2u) << "no Prod comes back";

    // Deleted: its members leave it, in the same write.
    json members = json::array();
    const json after_rename = load();
    for (const json& s : after_rename["servers"])
        if (s["folder"] == "Production") members.push_back(s);
    auto deleted = run(cmd_save_folders, "save_folders",
                       {std::vector<std::string>{"Lab"}, json{{"name", "Production"}, {"members", members}}});
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    c = read_config_file();
    EXPECT_EQ(c->folders, std::vector<Folder>{{"Lab"}});
    folders.clear();
    for (const Server& s : c->servers) folders.push_back(s.folder);
    EXPECT_EQ(folders, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt, "Lab"}));

    const std::pair<json, std::string> bad[] = {
        {json(5), "invalid type: integer `5`, expected struct GroupChange"},
        {json{{"name", "Lab"}}, "missing field `members`"},
        {json{{"members", json::array()}}, "missing field `name`"},
        {json{{"name", "Lab"}, {"members", json::array({json::object()})}}, "missing field `name`"},
        {json{{"name", "Lab"}, {"newName", 1}, {"members", json::array()}}, "invalid type: integer `1`, expected a string"},
    };
    const std::string before = read_file(file());
    for (const auto& [value, detail] : bad)
        EXPECT_EQ(run(cmd_save_folders, "save_folders", {std::vector<std::string>{}, value}).error(),
                  "invalid args `group` for command `save_folders`: " + detail);
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(ConfigCommands, SaveServerIdsWritesOnlyIdsMadeFromContentAndNothingElse) {
    fs::create_directories(folder());
    // Kept by hand: comments, a line end of another system, a key we do not know, quoting and
    // settings the user chose to leave out; entries without an id, with an empty one and with a
    // repeated one.
    const std::string by_hand = "# kept by hand\n[[servers]]\nid = 'kept'\nname = 'alpha'\n\n"
                                "[[servers]] # no id\r\nname = 'beta'\r\nhost = 'h'\r\n"
                                "[[servers]]\nid = 'kept'\nname = 'alpha again'\nnickname = 'mine'\n"
                                "[[servers]]\nid = ''\nname = 'empty'\n\n[settings]\nfontSize = 13\n";
    write_file(file(), by_hand);
    const json loaded = load();
    const std::string beta = loaded["servers"][1]["id"];
    const std::string again = loaded["servers"][2]["id"];
    const std::string empty = loaded["servers"][3]["id"];

    // Ids the file holds already, and ids it does not hold at all, leave it untouched.
    for (const auto& ids : {std::vector<std::string>{"kept"}, std::vector<std::string>{"nobody"}, std::vector<std::string>{}}) {
        ASSERT_TRUE(run(cmd_save_server_ids, "save_server_ids", {ids}).ok());
        EXPECT_EQ(read_file(file()), by_hand);
    }

    // A made id is written, with every other made one, and no other byte changes.
    auto r = run(cmd_save_server_ids, "save_server_ids", {{"kept", beta}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(read_file(file()), "# kept by hand\n[[servers]]\nid = 'kept'\nname = 'alpha'\n\n"
                                 "[[servers]] # no id\r\nid = \"" + beta + "\"\r\nname = 'beta'\r\nhost = 'h'\r\n"
                                 "[[servers]]\nid = \"" + again + "\"\nname = 'alpha again'\nnickname = 'mine'\n"
                                 "[[servers]]\nid = \"" + empty + "\"\nname = 'empty'\n\n[settings]\nfontSize = 13\n");
    EXPECT_EQ(server_ids(), (std::vector<std::string>{"kept", beta, again, empty}));
    // From then on a hand edit keeps the id.
    write_file(file(), std::regex_replace(read_file(file()), std::regex("name = 'beta'"), "name = 'beta renamed'"));
    const json renamed = load();
    EXPECT_EQ(renamed["servers"][1]["name"], "beta renamed");
    EXPECT_EQ(renamed["servers"][1]["id"], beta);

    // Entries written inline or by position get theirs in place as well, after a byte-order mark too.
    write_file(file(), "\xEF\xBB\xBFservers = [{ name = 'a' }, ['', 'ssh', 'p'], { id = 'k', name = 'k' }]  # inline\n");
    const json inline_ids = load();
    const std::string a = inline_ids["servers"][0]["id"];
    const std::string p = inline_ids["servers"][1]["id"];
    ASSERT_TRUE(run(cmd_save_server_ids, "save_server_ids", {{a}}).ok());
    EXPECT_EQ(read_file(file()), "\xEF\xBB\xBFservers = [{ id = \"" + a + "\", name = 'a' }, [\"" + p +
                                     "\", 'ssh', 'p'], { id = 'k', name = 'k' }]  # inline\n");
    EXPECT_EQ(server_ids(), (std::vector<std::string>{a, p, "k"}));

    // Nothing is written over a file that cannot be read.
    write_file(file(), "version = \n");
    EXPECT_EQ(run(cmd_save_server_ids, "save_server_ids", {{beta}}).error().rfind("parse ", 0), 0u);
    EXPECT_EQ(read_file(file()), "version = \n");
}

TEST_F(ConfigCommands, ArgumentAndFileErrorsChangeNothing) {
    fs::create_directories(folder());
    write_file(file(), "version = \n");
    const std::string broken = read_file(file());

    auto bad_arg = run(cmd_save_server, "save_server", {json{{"host", "h"}}});
    ASSERT_FALSE(bad_arg.ok());
    EXPECT_EQ(bad_arg.error(), "invalid args `server` for command `save_server`: missing field `name`");

    auto parse = run(cmd_save_server, "save_server", {json{{"name", "n"}}});
    ASSERT_FALSE(parse.ok());
    EXPECT_EQ(parse.error().rfind("parse " + file().string() + ": TOML parse error", 0), 0u) << parse.error();
    for (auto r : {run(cmd_save_folders, "save_folders", {std::vector<std::string>{"A"}}),
                   run(cmd_delete_server, "delete_server", {std::string("a")}),
                   run(cmd_load_config, "load_config")})
        EXPECT_EQ(r.error(), parse.error());
    EXPECT_EQ(read_file(file()), broken);
    EXPECT_TRUE(g_deleted.empty());

    auto bad_settings = run(cmd_save_settings, "save_settings", {json{{"fontSize", "big"}}});
    ASSERT_FALSE(bad_settings.ok());
    EXPECT_EQ(bad_settings.error().rfind("invalid args `settings` for command `save_settings`: ", 0), 0u);
    auto bad_snippets = run(cmd_save_snippets, "save_snippets", {json::array({json::array()})});
    ASSERT_FALSE(bad_snippets.ok());
    EXPECT_EQ(bad_snippets.error().rfind("invalid args `snippets` for command `save_snippets`: ", 0), 0u);
}

TEST_F(ConfigCommands, DeleteServerKeepsOtherReferences) {
    seed_servers("jump = 'b'\n");
    ASSERT_TRUE(run(cmd_save_settings, "save_settings", {json{{"pinnedServers", {"b"}}}}).ok());

    auto r = run(cmd_delete_server, "delete_server", {std::string("b")});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(server_ids(), (std::vector<std::string>{"a", "c", "d"}));
    auto c = read_config_file();
    EXPECT_EQ(c->servers[0].jump, std::optional<std::string>("b"));
    EXPECT_EQ(c->settings.pinned_servers, std::vector<std::string>{"b"});
    EXPECT_EQ(g_deleted, std::vector<std::string>{"b"});

    // A failed write leaves the secret alone.
    {
        const auto blocked = block_writes();
        r = run(cmd_delete_server, "delete_server", {std::string("a")});
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(g_deleted.size(), 1u);
}

TEST_F(ConfigCommands, SaveServerOrder) {
    struct Case {
        std::vector<std::string> ids;
        std::vector<std::string> order;
    } cases[] = {
        {{"c", "a"}, {"c", "a", "b", "d"}},
        {{"a", "b", "a"}, {"b", "a", "c", "d"}},
        {{"zz", "d"}, {"d", "a", "b", "c"}},
        {{}, {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        seed_servers();
        const ino_t before = inode_of(file());
        auto r = run(cmd_save_server_order, "save_server_order", {c.ids});
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(server_ids(), c.order);
        EXPECT_NE(inode_of(file()), before);  // rewritten even when nothing moved
    }
}

TEST_F(ConfigCommands, SaveFoldersDropsBlanksAndRepeatsAndLeavesServersAlone) {
    seed_servers("folder = 'Kept'\n");
    auto r = run(cmd_save_folders, "save_folders",
                 {std::vector<std::string>{"Work", "  ", "Work", " Home ", "work", ""}});
    ASSERT_TRUE(r.ok()) << r.error();
    auto c = read_config_file();
    EXPECT_EQ(c->folders, (std::vector<Folder>{{"Work"}, {" Home "}, {"work"}}));
    EXPECT_EQ(c->servers[0].folder, std::optional<std::string>("Kept"));

    // The folder that a server still names returns at the next load, at the end.
    const json loaded = load();
    EXPECT_EQ(loaded["folders"].back()["name"], "Kept");
}

TEST_F(ConfigCommands, SaveSettingsReplacesTheWhole) {
    ASSERT_TRUE(run(cmd_save_settings, "save_settings", {json{{"fontSize", 20}, {"keybinds", {{"a", "b"}}}}}).ok());
    ASSERT_TRUE(run(cmd_save_settings, "save_settings", {json{{"theme", "x"}}}).ok());
    Settings want;
    want.theme = "x";
    EXPECT_EQ(read_config_file()->settings, want);
}

TEST_F(ConfigCommands, SettingsSavedAgainstABaseChangeOnlyWhatThePageChanged) {
    fs::create_directories(folder());
    const std::string by_hand = "# mine\n[settings]\ntheme = 'dawn'\nfontSize = 13\nlineHeight = 1.25\n"
                                "pinnedServers = ['a']\n";
    struct Case {
        const char* what;
        std::string edited;  // servers.toml after the hand edit
        json change;         // what the user changed in the page
        std::function<void(Settings&)> want;  // the settings the file then holds, from the edited ones
    };
    const Case cases[] = {
        {"a hand-edited size stays beside a theme changed in the page",
         std::regex_replace(by_hand, std::regex("fontSize = 13"), "fontSize = 18"), json{{"theme", "dusk"}},
         [](Settings& s) { s.theme = "dusk"; }},
        {"a hand-edited line height stays beside a pin added in the page",
         std::regex_replace(by_hand, std::regex("lineHeight = 1.25"), "lineHeight = 1.5"),
         json{{"pinnedServers", {"a", "b"}}}, [](Settings& s) { s.pinned_servers = {"a", "b"}; }},
        {"a field changed in both takes the page's value",
         std::regex_replace(by_hand, std::regex("theme = 'dawn'"), "theme = 'noon'"), json{{"theme", "dusk"}},
         [](Settings& s) { s.theme = "dusk"; }},
        {"a hand-added setting stays",
         by_hand + "copyOnSelect = true\n", json{{"fontSize", 15}}, [](Settings& s) { s.font_size = 15; }},
    };
    for (const Case& c : cases) {
        write_file(file(), by_hand);
        const json base = load()["settings"];
        write_file(file(), c.edited);
        Settings want = read_config_file()->settings;
        c.want(want);
        json next = base;
        next.update(c.change);
        auto r = run(cmd_save_settings, "save_settings", {next, base});
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(read_config_file()->settings, want) << c.what;
    }

    // Every field the page changed is applied, none left out.
    write_file(file(), by_hand);
    const json base = load()["settings"];
    Config changed;
    Settings& all = changed.settings;
    all.theme = "t"; all.font = "f"; all.font_size = 9; all.scrollback = 7; all.cursor_style = "block";
    all.cursor_blink = false; all.copy_on_select = true; all.line_height = 2.0f; all.letter_spacing = 1.5f;
    all.link_click = "ctrl"; all.term_pad_bottom = 3; all.right_click = "menu"; all.default_shell = "/bin/sh";
    all.restore_sessions = false; all.startup_mode = "blank"; all.pinned_servers = {"z"}; all.keybinds = {{"k", "v"}};
    all.auto_reconnect = false; all.visual_bell = true; all.agent_detect = false; all.notify_enabled = false;
    all.notify_agents_only = false; all.paste_upload = true; all.webhook_url = "http://127.0.0.1/h";
    all.webhook_delay_min = 4; all.webhook_repeat_min = 5; all.remote_usage = false; all.quick_approve = true;
    all.confirm_quit = false; all.paste_warn_multiline = true; all.word_separator = " ";
    const json next = json::parse(write_config_json(changed))["settings"];
    for (const auto& [key, value] : next.items()) EXPECT_NE(value, base[key]) << key << " is changed";
    ASSERT_TRUE(run(cmd_save_settings, "save_settings", {next, base}).ok());
    EXPECT_EQ(read_config_file()->settings, all);

    // Without a base the page's copy is written whole, and a base that is no settings is refused.
    write_file(file(), std::regex_replace(by_hand, std::regex("fontSize = 13"), "fontSize = 18"));
    ASSERT_TRUE(run(cmd_save_settings, "save_settings", {base}).ok());
    EXPECT_EQ(read_config_file()->settings.font_size, 13u);
    const std::string before = read_file(file());
    EXPECT_EQ(run(cmd_save_settings, "save_settings", {base, json{{"fontSize", "big"}}}).error(),
              "invalid args `base` for command `save_settings`: invalid type: string \"big\", expected u32");
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(ConfigCommands, ListsChangedByHandSinceTheyWereReadAreNotWrittenOver) {
    fs::create_directories(folder());
    const std::string by_hand = "# mine\n[[folders]]\nname = 'Prod'\n[[folders]]\nname = 'Lab'\n"
                                "[[servers]]\nid = 'web'\nname = 'web'\nfolder = 'Edge'\n"
                                "[[snippets]]\nid = 's1'\nname = 'up'\nbody = 'uptime'\n";
    write_file(file(), by_hand);
    const json shown = load();
    json folders_shown = json::array();
    for (const json& f : shown["folders"]) folders_shown.push_back(f["name"]);
    ASSERT_EQ(folders_shown, json({"Prod", "Lab", "Edge"})) << "a group an entry names is shown, not written";
    const json snippets_shown = shown["snippets"];

    const auto save_folders = [&](std::vector<std::string> names, const json& base, std::optional<json> group = {}) {
        return run(cmd_save_folders, "save_folders", {std::move(names), std::move(group), base.get<std::vector<std::string>>()});
    };
    const auto save_snippets = [&](const json& base) {
        json list = base;
        list.push_back(json{{"name", "new"}, {"body", "ls"}});
        return run(cmd_save_snippets, "save_snippets", {list, base});
    };
    const std::string folders_changed = "CONFIG_CHANGED:folders: the groups in " + file().string() +
                                        " were changed since the list was read";
    const std::string snippets_changed = "CONFIG_CHANGED:snippets: the snippets in " + file().string() +
                                         " were changed since the list was read";

    // A group or a snippet added, removed, reordered or edited by hand: the page's list would
    // undo it, and nothing is written.
    const std::string edits[] = {
        by_hand + "[[folders]]\nname = 'Empty'\n[[snippets]]\nname = 'mine'\nbody = 'df'\n",
        std::regex_replace(by_hand, std::regex("\\[\\[folders\\]\\]\nname = 'Lab'\n"), ""),
        std::regex_replace(by_hand, std::regex("name = 'Prod'\n\\[\\[folders\\]\\]\nname = 'Lab'"),
                           "name = 'Lab'\n[[folders]]\nname = 'Prod'"),
        std::regex_replace(by_hand, std::regex("'uptime'"), "'uptime -p'"),
        std::regex_replace(by_hand, std::regex("\\[\\[snippets\\]\\]\nid = 's1'\nname = 'up'\nbody = 'uptime'\n"), ""),
    };
    for (const std::string& edited : edits) {
        write_file(file(), edited);
        const json now = load();
        json folders_now = json::array();
        for (const json& f : now["folders"]) folders_now.push_back(f["name"]);
        if (folders_now != folders_shown) {
            EXPECT_EQ(save_folders({"Prod", "Lab", "Edge", "New"}, folders_shown).error(), folders_changed) << edited;
            // A group renamed along with a stale list is refused as well.
            json rename{{"name", "Lab"}, {"newName", "Test"}, {"members", json::array()}};
            EXPECT_EQ(save_folders({"Prod", "Test", "Edge"}, folders_shown, rename).error(), folders_changed) << edited;
        }
        if (now["snippets"] != snippets_shown) {
            EXPECT_EQ(save_snippets(snippets_shown).error(), snippets_changed) << edited;
        }
        EXPECT_EQ(read_file(file()), edited);
    }

    // Against the lists as the file holds them now, the changes are made and the hand edits stay.
    write_file(file(), edits[0]);
    const json current = load();
    json folders_now = json::array();
    for (const json& f : current["folders"]) folders_now.push_back(f["name"]);
    ASSERT_TRUE(save_folders({"Prod", "Lab", "Edge", "Empty", "New"}, folders_now).ok());
    ASSERT_TRUE(save_snippets(current["snippets"]).ok());
    auto c = read_config_file();
    EXPECT_EQ(c->folders, (std::vector<Folder>{{"Prod"}, {"Lab"}, {"Edge"}, {"Empty"}, {"New"}}));
    std::vector<std::string> names;
    for (const Snippet& s : c->snippets) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"up", "mine", "new"}));

    // A base that is no list is refused before anything is read.
    const std::string before = read_file(file());
    EXPECT_EQ(run(cmd_save_snippets, "save_snippets", {json::array(), json(5)}).error(),
              "invalid args `base` for command `save_snippets`: invalid type: integer `5`, expected a sequence");
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(ConfigCommands, SaveSnippetsGivesIdsOnlyToThoseWithout) {
    auto r = run(cmd_save_snippets, "save_snippets",
                 {json::parse(R"([{"name":"a","body":"1"},["", "b", "2", true],{"id":"keep","name":"c","body":"3"}])")});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    auto c = read_config_file();
    ASSERT_EQ(c->snippets.size(), 3u);
    EXPECT_EQ(c->snippets[0].id.size(), 36u);
    EXPECT_EQ(c->snippets[1].id.size(), 36u);
    EXPECT_NE(c->snippets[0].id, c->snippets[1].id);
    EXPECT_EQ(c->snippets[1].send_enter, true);
    EXPECT_EQ(c->snippets[2].id, "keep");
}

TEST_F(ConfigCommands, ConfigPath) {
    auto r = run(cmd_config_path, "config_path");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.json_text(), json(file().string()).dump());
    EXPECT_EQ(path_text(fs::path("/tmp/a\xff" "b/\xc3\xa9")), "/tmp/a\xEF\xBF\xBD" "b/\xc3\xa9");
}

// What the opener was asked to do.
std::vector<std::string> g_opened;
Status fake_open(const fs::path& p) {
    g_opened.push_back("open " + p.string());
    return {};
}

TEST_F(ConfigCommands, OpenConfigOpensTheFileOrItsFolder) {
    g_opened.clear();
    EXPECT_TRUE(open_config(false, fake_open).ok());
    EXPECT_TRUE(open_config(true, fake_open).ok());
    EXPECT_FALSE(fs::exists(file()));  // opening never creates the file

    write_file(file(), "");
    EXPECT_TRUE(open_config(false, fake_open).ok());
    EXPECT_TRUE(open_config(true, fake_open).ok());
    EXPECT_EQ(g_opened, (std::vector<std::string>{"open " + folder().string(), "open " + folder().string(),
                                                  "open " + file().string(), "open " + folder().string()}));

    // The opener's own message is the answer.
    auto refused = open_config(false, [](const fs::path&) -> Status { return fail("no handler"); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no handler");
}

}  // namespace
}  // namespace parlowen::config
