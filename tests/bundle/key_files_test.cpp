// Key files in the bundle: which files are collected and under which names on export, and
// which names the import refuses.
#include "bundle/key_files.hpp"

#include "support/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace parlowen::bundle {
namespace {

namespace fs = std::filesystem;

// Covers the names and contents of key files on both sides of a bundle. The name tests feed
// strings to the single steps: checking a name on import, and on export taking a base name,
// finding a free name and trimming a reference. The fixture tests then run those export steps
// together through collect_key_files, on real files in a temporary folder. Order matters
// throughout, because a name depends on the names handed out before it.
TEST(KeyFileNames, UnsafeNamesAreRefusedAndQuoted) {
    struct Case {
        std::string name;
        std::string quoted;  // empty: the name is accepted
    };
    const Case cases[] = {
        {"", R"("")"},
        {".", R"(".")"},
        {"..", R"("..")"},
        {"a/b", R"("a/b")"},
        {"/etc/passwd", R"("/etc/passwd")"},
        {"../x", R"("../x")"},
        {"C:x", R"("C:x")"},
        {"sub\\key", R"("sub\\key")"},
        {std::string("nul\0x", 5), R"("nul\0x")"},
        {"a:\"b\"\n\x1b", R"("a:\"b\"\n\u{1b}")"},
        {"id_rsa", ""},
        {"id_rsa.2", ""},
        {"...", ""},
        {".hidden", ""},
        {"with space and \xC3\xA9", ""},
        {"tab\there", ""},
    };
    for (const auto& c : cases) {
        const Status st = check_key_file_name(c.name);
        if (c.quoted.empty()) {
            EXPECT_TRUE(st.ok()) << c.name << ": " << st.error();
        } else {
            ASSERT_FALSE(st.ok()) << c.name;
            EXPECT_EQ(st.error(), "unsafe key file name in bundle: " + c.quoted);
        }
    }
}

TEST(KeyFileNames, BaseNameOfAPath) {
    EXPECT_EQ(key_file_base_name("/home/u/.ssh/id_rsa"), "id_rsa");
    EXPECT_EQ(key_file_base_name("keys/k.pem"), "k.pem");
    // A trailing slash is ignored, so the last real component counts.
    EXPECT_EQ(key_file_base_name("/home/u/k/"), "k");
    // The last component is missing here, and in "a/.." it is not a name; in these cases the fixed
    // name id_key is used.
    EXPECT_EQ(key_file_base_name("/"), "id_key");
    EXPECT_EQ(key_file_base_name(""), "id_key");
    EXPECT_EQ(key_file_base_name("a/.."), "id_key");
    // The invalid byte is replaced by U+FFFD, which is EF BF BD in UTF-8, so the name can be
    // written to the JSON document.
    EXPECT_EQ(key_file_base_name("/x/bad\xFF"), "bad\xEF\xBF\xBD");
    // Legal on Linux, refused by the import: never exported as is.
    EXPECT_EQ(key_file_base_name("/x/work:key\\1"), "work_key_1");
    EXPECT_TRUE(check_key_file_name(key_file_base_name("/x/work:key\\1")).ok());
}

TEST(KeyFileNames, FirstFreeCounter) {
    std::vector<config::KeyFile> taken;
    // Asks for a free name and records it at once, so each call sees the earlier ones. It returns
    // a copy, which stays valid when the vector grows.
    auto take = [&](std::string_view base) {
        taken.push_back(config::KeyFile{{}, unique_key_name(base, taken), ""});
        return taken.back().name;
    };
    EXPECT_EQ(take("id_rsa"), "id_rsa");
    EXPECT_EQ(take("id_rsa"), "id_rsa.2");
    EXPECT_EQ(take("id_rsa"), "id_rsa.3");

    taken.clear();
    EXPECT_EQ(take("id_rsa.2"), "id_rsa.2");
    EXPECT_EQ(take("id_rsa"), "id_rsa");
    // The counter starts at 2, but id_rsa.2 is already taken by a file of that name, so the search
    // goes on to 3.
    EXPECT_EQ(take("id_rsa"), "id_rsa.3");
}

TEST(KeyFileNames, TrimIsUnicodeWhiteSpace) {
    EXPECT_EQ(trim_white_space(""), "");
    EXPECT_EQ(trim_white_space(" \t\r\n"), "");
    // E2 80 83 is an em space and C2 A0 a no-break space; trimming only ASCII blanks would leave
    // both in place.
    EXPECT_EQ(trim_white_space("\xE2\x80\x83 ~/k \xC2\xA0"), "~/k");
    EXPECT_EQ(trim_white_space("a b"), "a b");
    // Not white space: a lone continuation byte and a no-break zero-width character.
    EXPECT_EQ(trim_white_space("\x80k\xEF\xBB\xBF"), "\x80k\xEF\xBB\xBF");
}

class CollectKeyFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Removing the folder
        // first clears what an interrupted run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("parlowen-keys-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string put(const std::string& rel, const std::string& bytes) {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        testing::write_file(p, bytes);
        return p.string();
    }
    static config::Server with_key(std::optional<std::string> ref) {
        config::Server s;
        s.name = "s";
        s.key_ref = std::move(ref);
        return s;
    }

    fs::path dir_;
};

TEST_F(CollectKeyFiles, OneEntryPerContentUnderUniqueNames) {
    const std::string a = put("one/id_rsa", "key A");
    const std::string b = put("two/id_rsa", "key B");
    // The length 6 keeps the NUL and the C behind it. If the content were cut at the NUL, the
    // expected a2V5IABD could not come out.
    const std::string c = put("three/id_rsa", std::string("key \0C", 6));
    const std::string a_copy = put("copy/other_name", "key A");
    // Five references but three contents: the second is the first with blanks around it, and the
    // fourth is a copy under another name.
    const std::string servers_refs[] = {a, "  " + a + "\t", b, a_copy, c};
    std::vector<config::Server> servers;
    for (const auto& r : servers_refs) servers.push_back(with_key(r));
    // No reference, a blank one and one to a missing file are all passed over without an error or
    // an entry.
    servers.push_back(with_key(std::nullopt));
    servers.push_back(with_key("   "));
    servers.push_back(with_key((dir_ / "missing").string()));

    const auto keys = collect_key_files(servers);
    ASSERT_EQ(keys.size(), 3u);
    // The same reference with blanks around it is listed once; the same bytes at another path
    // join the entry that has them.
    EXPECT_EQ(keys[0].refs, (std::vector<std::string>{a, a_copy}));
    // The name comes from the first path seen; other_name is listed only as a reference.
    EXPECT_EQ(keys[0].name, "id_rsa");
    EXPECT_EQ(keys[0].data_b64, "a2V5IEE=");
    EXPECT_EQ(keys[1].refs, std::vector<std::string>{b});
    EXPECT_EQ(keys[1].name, "id_rsa.2");
    EXPECT_EQ(keys[2].name, "id_rsa.3");
    EXPECT_EQ(keys[2].data_b64, "a2V5IABD");
}

TEST_F(CollectKeyFiles, AFileReallyNamedLikeACounterComesFirst) {
    const std::string real = put("x/id_rsa.2", "first");
    const std::string a = put("y/id_rsa", "second");
    const std::string b = put("z/id_rsa", "third");
    // The list order decides: id_rsa.2 and id_rsa are both free when their turn comes, and the
    // last file has to skip to 3.
    const auto keys = collect_key_files({with_key(real), with_key(a), with_key(b)});
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0].name, "id_rsa.2");
    EXPECT_EQ(keys[1].name, "id_rsa");
    EXPECT_EQ(keys[2].name, "id_rsa.3");
}

TEST_F(CollectKeyFiles, FoldersAndSpecialFilesAreNotKeys) {
    fs::create_directories(dir_ / "a_dir");
    // The FIFO has no writer, so the collection must recognise it before opening it for reading;
    // otherwise this test would hang instead of failing.
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO would block a plain read forever.
    EXPECT_TRUE(collect_key_files({with_key((dir_ / "a_dir").string()), with_key(fifo)}).empty());
}

}  // namespace
}  // namespace parlowen::bundle
