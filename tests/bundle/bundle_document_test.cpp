// The document inside the export file: its exact written form, and the reading rules (any
// member order, the array form, duplicates, missing members, positions in every message).
#include "bundle/bundle_document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace parlowen::bundle {
namespace {

// Sets only some server fields, so the written form also shows the defaults for the rest, such as
// port 22 and `xterm-256color`.
Bundle small_bundle() {
    Bundle b;
    b.folders = {config::Folder{"Prod"}};
    config::Server s;
    s.id = "s1";
    s.name = "web";
    s.host = "10.0.0.1";
    s.key_ref = "~/.ssh/id_ed25519";
    b.servers = {s};
    b.snippets = {config::Snippet{"n1", "ls", "ls -la", true}};
    // The secret holds a quote, a backslash, a newline and a two-byte UTF-8 character: the first
    // three must be escaped in JSON, while the last is written as raw bytes.
    b.secrets.push_back(BundleSecret{"s1", secrets::SecretText("pa\"ss\\ \n\xC3\xA9")});
    b.keys = {config::KeyFile{{"~/.ssh/id_ed25519"}, "id_ed25519", "AAEC"}};
    b.known_hosts = "h:22:ssh-ed25519 SHA256:x\n";
    return b;
}

TEST(BundleDocument, WrittenCompactInTheFixedOrder) {
    const std::string doc = write_bundle_json(small_bundle());
    // The raw literal is broken off around `\xC3\xA9` because a raw string would keep those
    // escapes as text. Unset optional values are written as null and not left out. The spelling of
    // member names is part of the format and is not uniform: `keyRef` and `sendEnter` stand beside
    // `data_b64` and `known_hosts`.
    EXPECT_EQ(doc,
              R"({"version":1,"folders":[{"name":"Prod"}],"servers":[{"id":"s1","kind":"ssh","name":"web",)"
              R"("folder":null,"path":null,"host":"10.0.0.1","port":22,"user":"","auth":"key",)"
              R"("keyRef":"~/.ssh/id_ed25519","jump":null,"term":"xterm-256color","startup":null,"cwd":null,)"
              R"("applyQuorPreset":false,"forwards":[],"color":null,"tags":[]}],)"
              R"("snippets":[{"id":"n1","name":"ls","body":"ls -la","sendEnter":true}],)"
              R"("secrets":{"s1":"pa\"ss\\ \n)"
              "\xC3\xA9"
              R"("},"keys":[{"refs":["~/.ssh/id_ed25519"],"name":"id_ed25519","data_b64":"AAEC"}],)"
              R"("known_hosts":"h:22:ssh-ed25519 SHA256:x\n"})");

    // Even with nothing in it, a bundle writes all seven members, with `secrets` as an object and
    // the other collections as arrays.
    Bundle empty;
    EXPECT_EQ(write_bundle_json(empty),
              R"({"version":1,"folders":[],"servers":[],"snippets":[],"secrets":{},"keys":[],"known_hosts":null})");
}

TEST(BundleDocument, ReadsBackWhatItWrites) {
    const Bundle original = small_bundle();
    auto read = read_bundle_json(write_bundle_json(original));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->folders, original.folders);
    EXPECT_EQ(read->servers, original.servers);
    EXPECT_EQ(read->snippets, original.snippets);
    // Secrets are compared one by one through `view()`, so the size has to be asserted before
    // indexing.
    ASSERT_EQ(read->secrets.size(), 1u);
    EXPECT_EQ(read->secrets[0].server_id, "s1");
    EXPECT_EQ(read->secrets[0].secret.view(), original.secrets[0].secret.view());
    EXPECT_EQ(read->keys, original.keys);
    EXPECT_EQ(read->known_hosts, original.known_hosts);
}

TEST(BundleDocument, ReadingRules) {
    // Members in any order, unknown ones skipped whatever they hold, known_hosts optional,
    // whitespace around everything.
    auto r = read_bundle_json(
        " {\"keys\":[], \"extra\":{\"deep\":[[{}]]}, \"secrets\":{\"a\":\"1\",\"b\":\"\\u00e9\\ud83d\\udd11\\/\","
        "\"a\":\"2\"},\"snippets\":[],\"servers\":[[\"i\",\"ssh\",\"n\"]],\"folders\":[[\"F\"]],\"version\":7} \n");
    ASSERT_TRUE(r.ok()) << r.error();
    // Version 7 is returned as read and not refused, so a caller that cares about the version has
    // to check it.
    EXPECT_EQ(r->version, 7u);
    EXPECT_FALSE(r->known_hosts.has_value());
    ASSERT_EQ(r->servers.size(), 1u);
    // The server was given as an array of three values; the ones left off take their defaults.
    EXPECT_EQ(r->servers[0].port, 22);
    EXPECT_EQ(r->folders, std::vector<config::Folder>{config::Folder{"F"}});
    // A repeated secret member keeps its last value, in the place of its first.
    ASSERT_EQ(r->secrets.size(), 2u);
    EXPECT_EQ(r->secrets[0].server_id, "a");
    EXPECT_EQ(r->secrets[0].secret.view(), "2");
    EXPECT_EQ(r->secrets[1].secret.view(), "\xC3\xA9\xF0\x9F\x94\x91/");

    // The array form: the seven values in order; known_hosts may be left off.
    r = read_bundle_json(R"([1,[],[],[],{"x":"y"},[],"kh"])");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->known_hosts, "kh");
    // Six values are enough, as only the last may be missing.
    EXPECT_TRUE(read_bundle_json(R"([1,[],[],[],{},[]])").ok());
}

TEST(BundleDocument, MessagesCarryTheirPosition) {
    // Every required member except `version`, 62 characters long. The columns below depend on that
    // length: with two braces around it the closing one is at 64, and changing this text shifts
    // them.
    const std::string all = R"("folders":[],"servers":[],"snippets":[],"secrets":{},"keys":[])";
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and start again after a newline. A wrong type or value is reported
    // where the value starts: in `{"version":-1}` the minus sign is character 12. A missing member
    // is reported at the closing brace of its object, so `{"version":1}` gives column 13, and a
    // duplicate at the opening quote of the repeated name, column 14.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"null", "invalid type: null, expected struct Bundle at line 1 column 1"},
        {R"({"version":1})", "missing field `folders` at line 1 column 13"},
        {"{" + all + "}", "missing field `version` at line 1 column 64"},
        {R"({"version":1,"version":2})", "duplicate field `version` at line 1 column 14"},
        {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
        {R"({"version":1,"secrets":[]})", "invalid type: sequence, expected a map at line 1 column 24"},
        {R"({"version":1,"secrets":{"a":5}})", "invalid type: integer `5`, expected a string at line 1 column 29"},
        {R"({"version":1,"secrets":{"a":"\q"}})", "invalid escape at line 1 column 31"},
        {R"({"version":1,"keys":[{"refs":[],"name":"k"}]})", "missing field `data_b64` at line 1 column 43"},
        {R"({"version":1,"known_hosts":5})", "invalid type: integer `5`, expected a string at line 1 column 28"},
        {"{\"version\":1," + all + "} x", "trailing characters at line 1 column 78"},
        {"[1,[],[]]", "invalid length 3, expected struct Bundle with 7 elements at line 1 column 9"},
        {R"([1,[],[],[],{},[],null,0])", "trailing characters at line 1 column 24"},
        {"{\"version\":1,\n\"folders\":[null]}", "invalid type: null, expected struct Folder at line 2 column 12"},
    };
    for (const auto& c : cases) {
        auto r = read_bundle_json(c.text);
        // An input that is wrongly accepted stops the whole test here, since there would be no
        // error to read on the next line.
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace parlowen::bundle
