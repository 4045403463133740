/*
 * Checks how an OpenSSH client configuration turns into saved servers, and where a key path is
 * looked up. The import tests write a source text to .ssh/config under the fixture's home, call
 * import_ssh_config, and read the result back through read_config_file, so parsing and saving are
 * tested together. They share the files under the fixture's root and the USER and USERNAME
 * variables; import_fresh deletes the configuration file first, since names already saved would be
 * skipped. The last test calls the path functions directly with folders of its own.
 */
#include "config/config_file.hpp"
#include "config/ssh_import.hpp"
#include "config_env.hpp"

#include "support/env_var.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace parlowen::config {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

using parlowen::testing::EnvVar;

// What one imported server shows of its source block.
struct Seen {
    std::string name, host, user;
    std::uint16_t port;
    std::string auth;
    // An IdentityFile line without an argument gives an empty string, which differs from no value.
    std::optional<std::string> key_ref;
    bool operator==(const Seen&) const = default;
};

// Google Test finds this operator through the namespace of Seen and prints failures with it. The
// key is quoted so that an empty one can be told from none.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.name << ", " << s.host << ", " << s.user << ", " << s.port << ", " << s.auth << ", "
              << (s.key_ref ? "\"" + *s.key_ref + "\"" : "none") << "}";
}

class SshImport : public testing::ConfigHome {
protected:
    void SetUp() override {
        ConfigHome::SetUp();
        fs::create_directories(home() / ".ssh");
    }
    fs::path home() const { return root / "home"; }
    void source(const std::string& text) { write_file(home() / ".ssh" / "config", text); }

    // Returns the servers one source text adds to an absent configuration. Ids are left out
    // because they are generated by the import and cannot be written into a table. Deleting the
    // file is what lets the cases reuse the name a.
    std::vector<Seen> import_fresh(const std::string& text, Result<SshImportCounts>* answer = nullptr) {
        fs::remove(file());
        source(text);
        auto r = import_ssh_config();
        if (answer) *answer = r;
        auto config = read_config_file();
        // EXPECT and not ASSERT: ASSERT returns without a value and does not compile in a function
        // that returns one.
        EXPECT_TRUE(config.ok()) << config.error();
        std::vector<Seen> out;
        for (const Server& s : config->servers) out.push_back({s.name, s.host, s.user, s.port, s.auth, s.key_ref});
        return out;
    }

    // USERNAME is consulted before USER, so it is unset here to make envuser the expected user.
    EnvVar no_username{"USERNAME", nullptr};
    EnvVar user{"USER", "envuser"};
};

TEST_F(SshImport, HostBlocksBecomeServers) {
    const std::string h = home().string();
    struct Case {
        std::string source;
        std::vector<Seen> added;
        // Counts blocks that yield no server, a Match block included, and not patterns: "Host *
        // ?x" counts once, and "Host web* db" not at all because db names it.
        std::uint32_t skipped = 0;
    };
    // A block gives one server, named by its first pattern without wildcard or negation; that name
    // is also the host when HostName is absent. Of repeated Port or IdentityFile lines the last
    // counts, even when unusable: Port 2200 followed by Port abc gives 22. A port must fit 16
    // bits, so 0 stays and 65536 falls back to 22. Lines before the first Host are ignored. A byte
    // order mark makes the first line unrecognised, so its block is neither added nor counted.
    const std::vector<Case> cases = {
        {"Host a\nHostName 10.0.0.5\nUser pi\nPort 2222\nHost b\n",
         {{"a", "10.0.0.5", "pi", 2222, "agent", {}}, {"b", "b", "envuser", 22, "agent", {}}}},
        {"Host *\nUser admin\nHost c", {{"c", "c", "envuser", 22, "agent", {}}}, 1},
        {"Host web* db", {{"db", "db", "envuser", 22, "agent", {}}}},
        {"Host a b", {{"a", "a", "envuser", 22, "agent", {}}}},
        {"Host * ?x", {}, 1},
        {"HostName h\nHost a", {{"a", "a", "envuser", 22, "agent", {}}}},
        {"HOST a\nHOSTNAME h", {{"a", "h", "envuser", 22, "agent", {}}}},
        {"Host a\nUser \"bob\"", {{"a", "a", "bob", 22, "agent", {}}}},
        {"Host a\nPort 2200\nPort abc", {{"a", "a", "envuser", 22, "agent", {}}}},
        {"Host a\nPort +2200", {{"a", "a", "envuser", 2200, "agent", {}}}},
        {"Host a\nPort 0", {{"a", "a", "envuser", 0, "agent", {}}}},
        {"Host a\nPort 65536", {{"a", "a", "envuser", 22, "agent", {}}}},
        {"Host a\nIdentityFile ~/.ssh/id_ed25519", {{"a", "a", "envuser", 22, "key", h + "/.ssh/id_ed25519"}}},
        {"Host a\nIdentityFile ~\\.ssh\\id_rsa", {{"a", "a", "envuser", 22, "key", "~\\.ssh\\id_rsa"}}},
        {"Host a\nIdentityFile \"~\\.ssh\\id_rsa\"", {{"a", "a", "envuser", 22, "key", "~\\.ssh\\id_rsa"}}},
        {"Host a\nIdentityFile", {{"a", "a", "envuser", 22, "key", ""}}},
        {"Host a\nIdentityFile k1\nIdentityFile k2", {{"a", "a", "envuser", 22, "key", "k2"}}},
        {"Host a\r\n\t  HostName\th  \r\n  User \"\"u\"\"\r\n", {{"a", "h", "u", 22, "agent", {}}}},
        {"Host a\nHostName h\rx", {{"a", "h\rx", "envuser", 22, "agent", {}}}},
        {"\xEF\xBB\xBFHost a\nHost b", {{"b", "b", "envuser", 22, "agent", {}}}},
        // A Match block's lines belong to no Host block, the one above it included.
        {"Host a\nHostName h\nMatch host zzz\n  User leaked-from-match\n  Port 9999\nHost b",
         {{"a", "h", "envuser", 22, "agent", {}}, {"b", "b", "envuser", 22, "agent", {}}}, 1},
        // The equals forms.
        {"Host=eq-form\nPort=2222\nUser = x\nHostName =h", {{"eq-form", "h", "x", 2222, "agent", {}}}},
        {"Host a\nHostName=h", {{"a", "h", "envuser", 22, "agent", {}}}},
        {"Host a\nHostName = h", {{"a", "h", "envuser", 22, "agent", {}}}},
        // Negated patterns never name a host.
        {"Host !neg pos\nPort 2200", {{"pos", "pos", "envuser", 2200, "agent", {}}}},
        {"Host !neg\nUser x\nHost c", {{"c", "c", "envuser", 22, "agent", {}}}, 1},
        // Quotes group an argument and are removed; a backslash keeps a quote or a space.
        {"Host \"quoted name\"\nUser 'q s'", {{"quoted name", "quoted name", "q s", 22, "agent", {}}}},
        {"Host a\nUser \"bob smith\" # who\nHostName h\\ x", {{"a", "h x", "bob smith", 22, "agent", {}}}},
        {"Host a\nHostName h # note\n# HostName ignored", {{"a", "h", "envuser", 22, "agent", {}}}},
        {"Host a\nHostName h#x", {{"a", "h#x", "envuser", 22, "agent", {}}}},
        // A line with an unclosed quote is not read; a Host line of that kind still ends the
        // block above it.
        {"Host a\nUser \"bob\nHost \"b\nUser c", {{"a", "a", "envuser", 22, "agent", {}}}, 1},
    };
    for (const Case& c : cases) {
        Result<SshImportCounts> answer = SshImportCounts{99, 99};
        EXPECT_EQ(import_fresh(c.source, &answer), c.added) << c.source;
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(*answer, (SshImportCounts{static_cast<std::uint32_t>(c.added.size()), c.skipped})) << c.source;
    }
}

TEST_F(SshImport, NewServersCarryTheImportDefaultsAndSkipSavedNames) {
    Config before;
    before.folders = {Folder{"Work"}};
    Server saved;
    saved.id = "00000000-0000-4000-8000-000000000001";
    saved.name = "web";
    // The saved server is not of kind ssh, yet its name keeps a block from being imported: names
    // are compared whatever the kind.
    saved.kind = "local";
    before.servers = {saved};
    ASSERT_TRUE(write_config_file(before).ok());

    // web is saved already and is skipped. WEB differs in case and is added, and so are both db
    // blocks, because names are compared with those saved before the import and not with each
    // other: 3 added, 1 skipped.
    source("Host web\nHost WEB\nHost db\nHost db\n");
    auto r = import_ssh_config();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, (SshImportCounts{3, 1}));

    auto after = read_config_file();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after->folders, before.folders);  // the import leaves the folder list alone
    ASSERT_EQ(after->servers.size(), 4u);
    EXPECT_EQ(after->servers[0], saved);
    const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    std::vector<std::string> names;
    for (std::size_t i = 1; i < 4; ++i) {
        const Server& s = after->servers[i];
        names.push_back(s.name);
        EXPECT_TRUE(std::regex_match(s.id, uuid_v4)) << s.id;
        ids.insert(s.id);
        EXPECT_EQ(s.kind, "ssh");
        EXPECT_EQ(s.folder, "SSH config");
        EXPECT_EQ(s.path, std::nullopt);
        EXPECT_EQ(s.jump, std::nullopt);
        EXPECT_EQ(s.term, "xterm-256color");
        EXPECT_EQ(s.startup, std::nullopt);
        EXPECT_EQ(s.cwd, std::nullopt);
        EXPECT_TRUE(s.apply_quor_preset);
        EXPECT_TRUE(s.forwards.empty());
        EXPECT_EQ(s.color, std::nullopt);
        EXPECT_TRUE(s.tags.empty());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"WEB", "db", "db"}));
    EXPECT_EQ(ids.size(), 3u);

    // Everything is saved now: nothing is added and the file is not rewritten (a rewrite would
    // drop the hand-written comment).
    write_file(file(), "# kept by hand\n" + read_file(file()));
    r = import_ssh_config();
    ASSERT_TRUE(r.ok()) << r.error();
    // web, WEB and both db blocks now match a saved name.
    EXPECT_EQ(*r, (SshImportCounts{0, 4}));
    EXPECT_TRUE(read_file(file()).starts_with("# kept by hand\n"));
}

TEST_F(SshImport, UserFallsBackToTheEnvironmentThenRoot) {
    struct Case {
        const char* username;
        const char* user;
        std::string expected;
    };
    // USERNAME comes first, then USER, then root. A value that is not valid UTF-8 is passed over
    // like an unset one, so a bad USERNAME with a good USER gives envuser.
    for (const Case& c : std::vector<Case>{{"winuser", "envuser", "winuser"},
                                           {nullptr, "envuser", "envuser"},
                                           {"bad\xFF", "envuser", "envuser"},
                                           {nullptr, nullptr, "root"},
                                           {"bad\xFF", "bad\xFE", "root"}}) {
        EnvVar a("USERNAME", c.username);
        EnvVar b("USER", c.user);
        auto seen = import_fresh("Host a");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].user, c.expected);
    }
}

TEST_F(SshImport, SourceAndConfigurationFailures) {
    // No source file: 0, and nothing is created.
    auto r = import_ssh_config();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, SshImportCounts{});
    EXPECT_FALSE(fs::exists(file()));

    source("Host a\nUser \xFF\n");
    r = import_ssh_config();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read config: stream did not contain valid UTF-8");

    fs::remove(home() / ".ssh" / "config");
    // A folder in place of the file exists but cannot be read as one; error 21 is EISDIR on Linux.
    fs::create_directory(home() / ".ssh" / "config");
    r = import_ssh_config();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read config: Is a directory (os error 21)");
    fs::remove(home() / ".ssh" / "config");

    // servers.toml that does not parse: its error unchanged, the file untouched.
    source("Host a\n");
    fs::create_directories(folder());
    write_file(file(), "servers = 3 = 4\n");
    r = import_ssh_config();
    ASSERT_FALSE(r.ok());
    auto direct = read_config_file();
    ASSERT_FALSE(direct.ok());
    // The expected text comes from a direct read, so the parser's wording is not fixed here. What
    // matters is that the import adds no prefix, unlike the "read config:" of source errors.
    EXPECT_EQ(r.error(), direct.error());
    EXPECT_EQ(read_file(file()), "servers = 3 = 4\n");
}

TEST_F(SshImport, KeyPathsResolveInTheirOrderOfPlaces) {
    const fs::path cwd = root / "cwd", exe = root / "exe", cfg = root / "cfg";
    for (const fs::path& d : {cwd, exe, cfg}) fs::create_directories(d);
    write_file(cwd / "here", "");
    write_file(exe / "both", "");
    write_file(cfg / "both", "");
    write_file(cfg / "only-config", "");
    fs::create_directories(cfg / "keys");
    write_file(cfg / "keys" / "id", "");
    // The working folder belongs to the whole process, hence the saved path and the restore after
    // the loop. The checks in between are EXPECTs, which do not leave the test early.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd);

    // Static because a lambda without captures can use a static local but not an automatic one. It
    // is assigned separately so that a repeated run in one process gets its own folder.
    static fs::path config_folder;
    config_folder = cfg;
    const KeyPathPlaces places{"/home/u", exe, [] { return config_folder; }};
    const KeyPathPlaces no_home{std::nullopt, exe, [] { return config_folder; }};
    struct Case {
        std::string in;
        const KeyPathPlaces* places;
        std::string out;
    };
    // Relative paths are tried in the working folder, beside the executable, then in the
    // configuration folder. A blank path is empty after trimming, and joining it to the
    // executable's folder gives that folder with a trailing slash, which exists.
    const std::vector<Case> cases = {
        {"~/.ssh/id", &places, "/home/u/.ssh/id"},            // not tested for existence
        {"  ~\\.ssh\\id\t", &places, "/home/u/.ssh\\id"},      // trimmed; the rest as written
        {"~/x", &no_home, "~/x"},                              // no home: an ordinary relative path
        {"~", &places, "~"},                                   // a lone tilde is a relative path
        {"/etc/ssh/key", &places, "/etc/ssh/key"},             // absolute: as it is
        {"here", &places, "here"},                             // in the working folder: unchanged
        {"both", &places, (exe / "both").string()},            // beside the executable first
        {"only-config", &places, (cfg / "only-config").string()},
        {"keys/id", &places, (cfg / "keys" / "id").string()},
        {"keys", &places, (cfg / "keys").string()},            // a folder exists as well
        {" nowhere ", &places, "nowhere"},                     // trimmed, else unchanged
        {"   ", &places, exe.string() + "/"},                  // the executable's folder itself
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_key_path_in(c.in, *c.places).string(), c.out) << c.in;
    fs::current_path(old_cwd);

    // The public form takes the home folder from HOME.
    EXPECT_EQ(resolve_key_path("~/.ssh/id_rsa").string(), home().string() + "/.ssh/id_rsa");
}

}  // namespace
}  // namespace parlowen::config
