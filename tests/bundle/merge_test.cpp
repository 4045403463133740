// How a bundle's servers, groups and snippets join the saved configuration.
#include "bundle/merge.hpp"

#include <gtest/gtest.h>

namespace parlowen::bundle {
namespace {

using config::Folder;
using config::Server;
using config::Snippet;

// Sets only the three fields the rules turn on and leaves the rest at their defaults, so a server
// built here differs from a `colored` one with the same id and name. Without `key_ref` the field
// stays unset, which is not the same as an empty string.
Server srv(std::string id, std::string name, std::optional<std::string> key_ref = std::nullopt) {
    Server s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.key_ref = std::move(key_ref);
    return s;
}

// Works on its own copy and fills two fields that `srv` leaves alone. In the first row the saved
// "b" has them and the incoming "B2" does not, so a merge that kept old values for unset fields
// would fail there. "Nowhere" is in no folder list, so adding a group on a server's behalf would
// show up in `folders_after`.
Server colored(Server s) {
    s.color = "#ff0000";
    s.folder = "Nowhere";
    return s;
}

TEST(BundleMerge, Rules) {
    // Rows are filled by position, so the member order here must match every row below. The
    // `_after` lists are complete and ordered: a vector comparison fails on a wrong position as
    // well as on a wrong entry.
    struct Case {
        std::string what;
        config::Config before;
        std::vector<Server> servers;
        std::vector<Folder> folders;
        std::vector<Snippet> snippets;
        KeyRefMap refs;
        std::vector<Server> servers_after;
        std::vector<Folder> folders_after;
        std::vector<Snippet> snippets_after;
        std::uint32_t added, updated;
    };
    config::Config saved;
    saved.servers = {srv("a", "A"), colored(srv("b", "B")), srv("c", "C")};
    saved.folders = {Folder{"Prod"}};
    saved.snippets = {Snippet{"n1", "list", "ls", false}};
    // A value set here lets the settings check notice a merge that resets them to defaults.
    saved.settings.theme = "custom";

    // Counts follow steps, not distinct servers: with "n" given twice, the first is appended
    // (added 1) and the second finds it and replaces it (updated 1), leaving one entry.
    const Case cases[] = {
        {"same id replaced whole, in its place",
         saved, {srv("b", "B2")}, {}, {}, {},
         {srv("a", "A"), srv("b", "B2"), srv("c", "C")}, {Folder{"Prod"}}, saved.snippets, 0, 1},
        {"new ids appended in bundle order; a missing group is not added for a server's folder",
         saved, {srv("z", "Z"), colored(srv("y", "Y"))}, {}, {}, {},
         {srv("a", "A"), colored(srv("b", "B")), srv("c", "C"), srv("z", "Z"), colored(srv("y", "Y"))},
         {Folder{"Prod"}}, saved.snippets, 2, 0},
        {"two bundle servers with one new id: one added, one updated, the second wins",
         saved, {srv("n", "first"), srv("n", "second")}, {}, {}, {},
         {srv("a", "A"), colored(srv("b", "B")), srv("c", "C"), srv("n", "second")}, {Folder{"Prod"}},
         saved.snippets, 1, 1},
        {"groups: exact names only; a name of the bundle given twice is added once",
         saved, {}, {Folder{"prod"}, Folder{"Prod"}, Folder{"Dev"}, Folder{"Dev"}}, {}, {},
         saved.servers, {Folder{"Prod"}, Folder{"prod"}, Folder{"Dev"}}, saved.snippets, 0, 0},
        {"a saved snippet stays as it is; new ids are appended once",
         saved, {}, {}, {Snippet{"n1", "other", "rm", true}, Snippet{"n2", "x", "y", false}, Snippet{"n2", "z", "z", true}}, {},
         saved.servers, {Folder{"Prod"}}, {Snippet{"n1", "list", "ls", false}, Snippet{"n2", "x", "y", false}}, 0, 0},
        {"key references: trimmed look-up; others stay exactly as they were",
         config::Config{}, {srv("k1", "K1", " ~/.ssh/id_rsa\t"), srv("k2", "K2", " other "), srv("k3", "K3")}, {}, {},
         KeyRefMap{{"~/.ssh/id_rsa", "keys/id_rsa"}},
         {srv("k1", "K1", "keys/id_rsa"), srv("k2", "K2", " other "), srv("k3", "K3")}, {}, {}, 3, 0},
        {"no key files in the bundle: references untouched",
         config::Config{}, {srv("k1", "K1", " ~/.ssh/id_rsa ")}, {}, {}, {},
         {srv("k1", "K1", " ~/.ssh/id_rsa ")}, {}, {}, 1, 0},
        {"an empty id matches a saved empty id",
         [] { config::Config c; c.servers = {srv("", "old")}; return c; }(), {srv("", "new")}, {}, {}, {},
         {srv("", "new")}, {}, {}, 0, 1},
    };
    for (const auto& c : cases) {
        // The merge edits its argument in place, so each row works on a copy and `c.before` stays
        // intact for the settings comparison.
        config::Config config = c.before;
        const auto counts = merge_into_config(config, c.servers, c.folders, c.snippets, c.refs);
        EXPECT_EQ(config.servers, c.servers_after) << c.what;
        EXPECT_EQ(config.folders, c.folders_after) << c.what;
        EXPECT_EQ(config.snippets, c.snippets_after) << c.what;
        EXPECT_EQ(config.settings, c.before.settings) << c.what;
        // Both counts cover servers only; the rows that add just groups or snippets expect 0 and
        // 0.
        EXPECT_EQ(counts.added, c.added) << c.what;
        EXPECT_EQ(counts.updated, c.updated) << c.what;
    }
}

}  // namespace
}  // namespace parlowen::bundle
