// Export and import end to end: real files in private profiles, the real Secret Service, and
// the command bodies on a runtime.
#include "bundle/bundle_commands.hpp"

#include "app/fake_host.hpp"
#include "bundle/bundle_file.hpp"
#include "bundle/profile.hpp"
#include "command/application.hpp"
#include "config/config_file.hpp"
#include "config/ssh_import.hpp"
#include "secrets/credentials.hpp"
#include "secrets/keyring_fixture.hpp"
#include "support/call_command.hpp"

#include <gtest/gtest.h>

namespace parlowen::bundle {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::read_file;
using testing::write_file;

// Runs exports and imports against private profile folders and one secret store, then compares
// files, counts and error texts. A test usually prepares a source profile, exports it, switches
// profile with use() and imports there. Switching does not empty the store, so tests delete or
// overwrite secrets themselves before an import that has to show its effect. Some tests go through
// the command bodies on the fixture's runtime, others call the file functions directly, and
// documents the export would not write are sealed by hand.
[[maybe_unused]] auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new testing::KeyringEnvironment);

// One text for both causes, since a failed authentication tag does not tell a wrong key from
// changed bytes.
const std::string kWrong = "wrong master password (or corrupted file)";
// Quotes, a backslash, a line break and multi-byte UTF-8 all have to survive being escaped in the
// JSON document and read back.
const std::string kSecret1 = "pw \"quoted\" \\ \n \xC3\xA9 \xF0\x9F\x94\x91";
// Bytes no text reader would keep: NUL, CR LF, invalid UTF-8.
using namespace std::string_literals;
// The s suffix keeps all 23 bytes. Built from a plain literal, the string would end at the NUL
// after 13 bytes, and the test would no longer cover binary content.
const std::string kKeyBytes = "-----KEY-----\0\r\n\xFF\xFE tail"s;

std::string stored(std::string_view id) {
    auto r = secrets::read_secret(id);
    if (!r.ok()) return "<error " + r.error() + ">";
    return r->has_value() ? std::string((*r)->view()) : "<none>";
}

config::Server server(std::string id, std::string name) {
    config::Server s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.host = "h-" + s.name;
    return s;
}

class ExportImport : public testing::BundleProfiles {
protected:
    void TearDown() override {
        // Lists the ids these tests store secrets under, srv-3 and orphan coming from the
        // hand-made documents. A test that stores under a new id has to add it here, or the secret
        // stays behind for the next test. Results are ignored because most tests use only some of
        // the ids.
        for (const char* id : {"srv-1", "srv-2", "srv-3", "orphan"}) (void)secrets::delete_secret(id);
        BundleProfiles::TearDown();
    }

    // The source installation: groups, four servers (one without an id, one with a key file
    // referred to with blanks around it), snippets, non-default settings, two secrets (one of
    // them empty), a key file and known_hosts.
    config::Config make_source() {
        config::Config c;
        c.settings.theme = "source-theme";
        c.folders = {config::Folder{"Prod"}, config::Folder{"Dev"}};
        auto s1 = server("srv-1", "web");
        s1.auth = "password";
        s1.folder = "Prod";
        s1.port = 2222;
        s1.forwards = {config::Forward{8080, "localhost", 80}};
        s1.tags = {"a", "b"};
        auto s2 = server("srv-2", "db");
        // The blanks belong to the case: the export must still find the file, and the import must
        // still match this reference to the key it brings.
        s2.key_ref = "  ~/.ssh/id_ed25519 ";
        auto s3 = server("srv-3", "no secret");
        // No such file is created. The export skips it without failing, which is why the counts
        // say one key, and the reference arrives unchanged.
        s3.key_ref = "~/.ssh/missing_key";
        // The position of each server matters: the tests pick servers[1] for the key reference and
        // servers[3] for the one without an id.
        c.servers = {s1, s2, s3, server("", "no id")};
        c.snippets = {config::Snippet{"n1", "list", "ls -la", true}};
        EXPECT_TRUE(config::write_config_file(c).ok());
        EXPECT_TRUE(secrets::write_secret("srv-1", kSecret1).ok());
        // An empty secret is still a secret. It counts towards the 2 that the export reports and
        // must arrive as empty, not as missing.
        EXPECT_TRUE(secrets::write_secret("srv-2", "").ok());
        fs::create_directories(home() / ".ssh");
        write_file(home() / ".ssh" / "id_ed25519", kKeyBytes);
        // The second line has no key type. It has to travel as it stands, without being completed
        // or dropped.
        write_file(known_hosts(), "h:22:ssh-ed25519 SHA256:AAA\nlegacy:22 SHA256:BBB\n");
        return c;
    }

    // A failed read is recorded as a test failure and then answered with an empty Config, so the
    // caller's comparison fails too instead of reading a result that holds no value.
    config::Config config_now() {
        auto c = config::read_config_file();
        EXPECT_TRUE(c.ok()) << c.error();
        return c.ok() ? *c : config::Config{};
    }

    // Everything an import could touch, as bytes, to show that nothing was applied.
    std::string snapshot() {
        // Placeholders stand for missing files, so a file that was created empty differs from one
        // that was never there. For the keys folder only its existence is recorded, not its
        // contents.
        std::string s = fs::exists(servers_toml()) ? read_file(servers_toml()) : "<no servers.toml>";
        s += "|" + (fs::exists(known_hosts()) ? read_file(known_hosts()) : "<no known_hosts>");
        s += "|" + std::string(fs::exists(keys_dir()) ? "<keys>" : "<no keys>");
        s += "|" + stored("srv-1") + "|" + stored("srv-2");
        return s;
    }

    // A is deduced from the command body alone, since a braced list takes no part in deduction.
    // That is what lets callers write the arguments as {.path = ..., .password = ...} without
    // naming their type.
    template <class A>
    app::CommandResult run(app::AsyncBody<A> body, A args) {
        return parlowen::testing::call_async(app_, body, std::move(args));
    }

    // Order matters: app_ is built from runtime_ and host_, so they must be declared before it.
    // Members are destroyed in reverse, so app_ also goes first.
    core::Runtime runtime_{1, 1};
    testing::FakeHost host_;
    app::App app_{runtime_, host_};
};

TEST_F(ExportImport, RoundTripOntoAFreshProfile) {
    const config::Config source = make_source();
    const fs::path file = out("backup.plex");
    auto exported = run(cmd_export_bundle, {.path = file.string(), .password = "master \xC3\xA9", .include_keys = true});
    ASSERT_TRUE(exported.ok()) << exported.error();
    // All 4 servers count, also the one without an id; the 2 secrets include the empty one; 1 key,
    // because the other referenced file does not exist.
    EXPECT_EQ(exported.json_text(), R"({"servers":4,"secrets":2,"keys":1})");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_file(file).substr(0, 5), "PLEX1");

    // Another machine: nothing saved, nothing in the store.
    ASSERT_TRUE(secrets::delete_secret("srv-1").ok());
    ASSERT_TRUE(secrets::delete_secret("srv-2").ok());
    use("b");
    ASSERT_FALSE(fs::exists(servers_toml()));

    auto imported = run(cmd_import_bundle, {.path = file.string(), .password = "master \xC3\xA9"});
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(imported.json_text(), R"({"added":4,"updated":0,"secrets":2,"keys":1,"secretsError":null})");

    const config::Config now = config_now();
    config::Config expected = source;
    expected.settings = config::Settings{};  // settings do not travel
    // The reference to an exported key now points at the imported copy, relative to the
    // configuration. The reference to the missing key is not touched, so servers[2] is expected as
    // it was at the source.
    expected.servers[1].key_ref = "keys/id_ed25519";
    // The server saved without an id travelled with the one it is known by at the source.
    ASSERT_EQ(now.servers.size(), 4u);
    EXPECT_EQ(now.servers[3].id.size(), 36u);
    // The id cannot be known in advance, so after a check of its length it is copied into the
    // expected value; the comparison then covers everything else.
    expected.servers[3].id = now.servers[3].id;
    EXPECT_EQ(now, expected);
    EXPECT_EQ(stored("srv-1"), kSecret1);
    EXPECT_EQ(stored("srv-2"), "");
    EXPECT_EQ(read_file(keys_dir() / "id_ed25519"), kKeyBytes);
    EXPECT_EQ(mode_of(keys_dir()), 0700u);
    EXPECT_EQ(mode_of(keys_dir() / "id_ed25519"), 0600u);
    // Shows that the relative reference is usable: resolved in this profile, it leads to the file
    // just imported.
    EXPECT_EQ(config::resolve_key_path(*now.servers[1].key_ref), keys_dir() / "id_ed25519");
    EXPECT_EQ(read_file(known_hosts()), "h:22:ssh-ed25519 SHA256:AAA\nlegacy:22 SHA256:BBB\n");
    // Only the files we meant to write are there: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(keys_dir()), fs::directory_iterator()), 1);

    // The same file again replaces every server and adds none.
    auto again = apply_bundle_file(file.string(), "master \xC3\xA9");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(summary_json(*again), R"({"added":0,"updated":4,"secrets":2,"keys":1,"secretsError":null})");
    EXPECT_EQ(config_now(), expected);
}

TEST_F(ExportImport, ExportWithoutKeysAndWithoutKnownHosts) {
    make_source();
    fs::remove(known_hosts());
    const fs::path first = out("first.plex");
    auto summary = write_bundle_file(first.string(), "pw", false);
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary_json(*summary), R"({"servers":4,"secrets":2,"keys":0})");
    auto document = bundle_file::unseal(read_file(first), "pw");
    ASSERT_TRUE(document.ok());
    // Both fields are present even when there is nothing to carry: an empty list for keys and null
    // for a missing known_hosts. The closing brace in the pattern ties them to the end of the
    // document.
    EXPECT_NE(document->find(R"(,"keys":[],"known_hosts":null})"), std::string::npos);

    // Exporting again gives another file that imports the same way.
    const fs::path second = out("second.plex");
    ASSERT_TRUE(write_bundle_file(second.string(), "pw", false).ok());
    // The contents are the same, but each file has its own salt and nonce, so the bytes differ.
    EXPECT_NE(read_file(first), read_file(second));
    use("b");
    fs::create_directories(config_dir());
    // The blank last line is the probe. A merge drops blank lines, so finding it unchanged at the
    // end shows that the file was not rewritten at all.
    write_file(known_hosts(), "kept:22:ssh-rsa SHA256:K\n\n");
    ASSERT_TRUE(apply_bundle_file(first.string(), "pw").ok());
    const config::Config after_first = config_now();
    use("c");
    ASSERT_TRUE(apply_bundle_file(second.string(), "pw").ok());
    // Equality includes the ids, so both exports must have carried the same id for the server that
    // was saved without one.
    EXPECT_EQ(config_now(), after_first);
    // No key files: no keys folder and references as they were. known_hosts null: untouched.
    EXPECT_FALSE(fs::exists(keys_dir()));
    EXPECT_EQ(*after_first.servers[1].key_ref, "  ~/.ssh/id_ed25519 ");
    // Back to the profile that had a known_hosts before its import; profile c had none.
    use("b");
    EXPECT_EQ(read_file(known_hosts()), "kept:22:ssh-rsa SHA256:K\n\n");
}

TEST_F(ExportImport, ExportFailures) {
    // The password is checked before anything is read: a broken servers.toml is not reported.
    fs::create_directories(config_dir());
    write_file(servers_toml(), "this is [not toml");
    const fs::path file = out("never.plex");
    auto r = write_bundle_file(file.string(), "", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "master password must not be empty");
    EXPECT_FALSE(fs::exists(file));
    r = write_bundle_file(file.string(), "pw", true);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix. The parser's own wording after it is left open.
    EXPECT_EQ(r.error().rfind("parse " + servers_toml().string() + ": ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(file));

    // With the broken file gone the export reaches the write step, which also shows that a missing
    // servers.toml is not an error.
    fs::remove(servers_toml());
    r = write_bundle_file("/nonexistent-parlowen-dir/x.plex", "pw", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "write /nonexistent-parlowen-dir/x.plex: No such file or directory (os error 2)");

    // A target that cannot be replaced stays as it was, and no temporary is left beside it.
    const fs::path dir_target = out("a-folder");
    // The folder has something in it, so a file cannot take its place by a rename; the entry must
    // still be there afterwards.
    fs::create_directories(dir_target / "inside");
    r = write_bundle_file(dir_target.string(), "pw", true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("write " + dir_target.string() + ": ", 0), 0u) << r.error();
    EXPECT_TRUE(fs::exists(dir_target / "inside"));
    // Looks through the folder that holds the target, where a leftover temporary would be found by
    // its ".parlowen-" prefix.
    for (const auto& entry : fs::directory_iterator(dir_target.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".parlowen-", 0), std::string::npos) << entry.path();
    }

    // An earlier backup is replaced as a whole.
    const fs::path earlier = out("earlier.plex");
    write_file(earlier, "an earlier backup");
    ASSERT_TRUE(write_bundle_file(earlier.string(), "pw", true).ok());
    EXPECT_EQ(read_file(earlier).substr(0, 5), "PLEX1");
}

TEST_F(ExportImport, DamagedFilesAndWrongPasswordsApplyNothing) {
    make_source();
    const fs::path file = out("backup.plex");
    ASSERT_TRUE(write_bundle_file(file.string(), "right", true).ok());
    const std::string good = read_file(file);

    use("b");
    config::Config existing;
    // Every part of this profile is set up to change if an import got through: srv-1 has the id of
    // a server in the file but another name, its secret is missing, and srv-2 holds a different
    // one.
    existing.servers = {server("srv-1", "already here")};
    ASSERT_TRUE(config::write_config_file(existing).ok());
    write_file(known_hosts(), "mine:22:ssh-ed25519 SHA256:M\n");
    ASSERT_TRUE(secrets::delete_secret("srv-1").ok());
    ASSERT_TRUE(secrets::write_secret("srv-2", "keep").ok());
    const std::string before = snapshot();

    std::string flipped = good;
    // Offset 60 is beyond the 33 bytes of head, so this flips one bit of the ciphertext, at its
    // byte 27.
    flipped[60] = static_cast<char>(flipped[60] ^ 0x20);
    struct Case {
        std::string what;
        std::string bytes;
        std::string password;
        std::string error;
    };
    // Cut by one byte, the file is still long enough to be tried and fails at the tag. Cut to 48
    // bytes, it is one short of the smallest possible file and is refused before that.
    const Case cases[] = {
        {"wrong password", good, "wrong", kWrong},
        {"truncated by one byte", good.substr(0, good.size() - 1), "right", kWrong},
        {"truncated to its head", good.substr(0, 48), "right", "not a Parlowen export file"},
        {"bit flipped", flipped, "right", kWrong},
        {"not ours at all", "hello", "right", "not a Parlowen export file"},
    };
    for (const auto& c : cases) {
        const fs::path damaged = out("damaged.plex");
        write_file(damaged, c.bytes);
        auto r = run(cmd_import_bundle, {.path = damaged.string(), .password = c.password});
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
    auto r = apply_bundle_file(out("absent.plex").string(), "right");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read " + out("absent.plex").string() + ": No such file or directory (os error 2)");
}

// A document sealed as the export would, to bring in what the export never writes.
fs::path sealed(const fs::path& path, const std::string& document, const std::string& password = "pw") {
    auto file = bundle_file::seal(document, password);
    EXPECT_TRUE(file.ok());
    write_file(path, *file);
    return path;
}

TEST_F(ExportImport, BadDocumentsAndKeyFilesApplyNothing) {
    // Ends inside the open keys list, so that entries can be appended. Folder, server, secret and
    // known_hosts line are all valid, which gives each check after a refusal something that would
    // have been applied.
    const std::string head = R"({"version":1,"folders":[{"name":"F"}],"servers":[{"name":"s","id":"srv-3"}],)"
                             R"("snippets":[],"secrets":{"srv-3":"x"},"known_hosts":"h:1:a b\n","keys":[)";
    const std::string good_key = R"({"refs":["r"],"name":"good","data_b64":"Z29vZA=="})";
    auto with_key = [&](const std::string& name_json, const std::string& data = "AAAA") {
        return head + good_key + R"(,{"refs":[],"name":)" + name_json + R"(,"data_b64":")" + data + R"("}]})";
    };
    struct Case {
        std::string document;
        std::string error;
    };
    // The first document is 13 characters long, so the missing field is reported at its closing
    // brace. In the last row, symbol 61 is the "=" that stands at offset 2 of AA=A.
    const Case cases[] = {
        {R"({"version":1})", "invalid bundle: missing field `folders` at line 1 column 13"},
        {head + "]", "invalid bundle: EOF while parsing an object at line 1 column 150"},
        {with_key(R"("..")"), R"(unsafe key file name in bundle: "..")"},
        {with_key(R"(".")"), R"(unsafe key file name in bundle: ".")"},
        {with_key(R"("")"), R"(unsafe key file name in bundle: "")"},
        {with_key(R"("a/b")"), R"(unsafe key file name in bundle: "a/b")"},
        {with_key(R"("/tmp/evil")"), R"(unsafe key file name in bundle: "/tmp/evil")"},
        {with_key(R"("C:x")"), R"(unsafe key file name in bundle: "C:x")"},
        {with_key(R"("sub\\key")"), R"(unsafe key file name in bundle: "sub\\key")"},
        {with_key(R"("nul\u0000x")"), R"(unsafe key file name in bundle: "nul\0x")"},
        {with_key(R"("k")", "AAA"), "invalid key data: Invalid padding"},
        {with_key(R"("k")", "AA=A"), "invalid key data: Invalid symbol 61, offset 2."},
    };
    for (const auto& c : cases) {
        // The same profile serves every case. Each refusal must leave it empty, and the checks
        // below confirm that before the next one starts.
        use("fresh");
        const fs::path file = sealed(out("crafted.plex"), c.document);
        auto r = apply_bundle_file(file.string(), "pw");
        ASSERT_FALSE(r.ok()) << c.document;
        EXPECT_EQ(r.error(), c.error) << c.document;
        // Not even the good key file before the bad one, nor a keys folder, nor anything else.
        EXPECT_FALSE(fs::exists(keys_dir())) << c.document;
        EXPECT_FALSE(fs::exists(servers_toml())) << c.document;
        EXPECT_FALSE(fs::exists(known_hosts())) << c.document;
        EXPECT_EQ(stored("srv-3"), "<none>") << c.document;
    }
    // The same document with a proper second name goes in whole.
    use("fresh");
    auto r = apply_bundle_file(sealed(out("crafted.plex"), with_key(R"("second")")).string(), "pw");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(summary_json(*r), R"({"added":1,"updated":0,"secrets":1,"keys":2,"secretsError":null})");
    EXPECT_EQ(read_file(keys_dir() / "good"), "good");
    // AAAA decodes to three zero bytes. The explicit length is needed, as a plain literal would
    // compare with an empty string.
    EXPECT_EQ(read_file(keys_dir() / "second"), std::string("\0\0\0", 3));
}

TEST_F(ExportImport, ImportedKeyFilesReplaceAndSecretsNeedNoServer) {
    fs::create_directories(keys_dir());
    write_file(keys_dir() / "id_rsa", "old key");
    write_file(keys_dir() / "unrelated", "stays");
    // The server's reference has a tab and a blank around "~/k" and still has to match the key's
    // ref. The document also holds a secret for an id that no server has, and one under a
    // 600-character id, above the 513 bytes the store accepts.
    const std::string doc =
        R"({"version":1,"folders":[],"servers":[{"id":"srv-1","name":"s","keyRef":"\t~/k "}],"snippets":[],)"
        R"("secrets":{"orphan":"lonely",")" + std::string(600, 'x') + R"(":"refused"},)"
        R"("keys":[{"refs":["~/k"],"name":"id_rsa","data_b64":"bmV3IGtleQ=="}]})";
    auto r = apply_bundle_file(sealed(out("k.plex"), doc).string(), "pw");
    ASSERT_TRUE(r.ok()) << r.error();
    // A secret the store refuses is not counted, and the reply says why.
    EXPECT_EQ(summary_json(*r),
              R"({"added":1,"updated":0,"secrets":1,"keys":1,"secretsError":"keyring: the server id is longer than 513 bytes"})");
    EXPECT_EQ(read_file(keys_dir() / "id_rsa"), "new key");
    EXPECT_EQ(mode_of(keys_dir() / "id_rsa"), 0600u);
    // The import replaces files by name and leaves the rest of the folder alone.
    EXPECT_EQ(read_file(keys_dir() / "unrelated"), "stays");
    EXPECT_EQ(*config_now().servers[0].key_ref, "keys/id_rsa");
    EXPECT_EQ(stored("orphan"), "lonely");
    // known_hosts was missing from the document: not created.
    EXPECT_FALSE(fs::exists(known_hosts()));
}

TEST_F(ExportImport, UnreadableKnownHostsIsNeitherExportedNorRewritten) {
    make_source();
    const std::string not_utf8 = "h:22:ssh-rsa SHA256:\xFF\xFE\n";
    write_file(known_hosts(), not_utf8);
    const fs::path file = out("kh.plex");
    ASSERT_TRUE(write_bundle_file(file.string(), "pw", false).ok());
    // Invalid UTF-8 gives null, as a missing file does; the export itself succeeds.
    EXPECT_NE(bundle_file::unseal(read_file(file), "pw")->find(R"("known_hosts":null})"), std::string::npos);

    // Import into an installation whose known_hosts cannot be read: the pins in it survive,
    // and the import says why it stopped.
    const std::string doc = R"({"version":1,"folders":[],"servers":[],"snippets":[],"secrets":{},"keys":[],)"
                            R"("known_hosts":"new:22:ssh-ed25519 SHA256:N\n"})";
    auto r = apply_bundle_file(sealed(out("kh2.plex"), doc).string(), "pw");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "read " + known_hosts().string() + ": stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(known_hosts()), not_utf8);

    // A readable one is merged: stored lines first, blank lines dropped.
    write_file(known_hosts(), "a:22:ssh-rsa SHA256:A\n\n");
    // Uses the kh2.plex sealed above, so the only thing that differs from the refused import is
    // the known_hosts in place.
    ASSERT_TRUE(apply_bundle_file(out("kh2.plex").string(), "pw").ok());
    EXPECT_EQ(read_file(known_hosts()), "a:22:ssh-rsa SHA256:A\nnew:22:ssh-ed25519 SHA256:N\n");
}

}  // namespace
}  // namespace parlowen::bundle
