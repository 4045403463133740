/*
 * Checks the helpers that own descriptors, read and replace files and create private folders, then
 * Result, JSON escapes and UTF-8 text handling. The file tests work on real files in a fresh
 * TempDir and look at the outcome from outside: content, mode bits, links, and the list of names
 * left in the folder. Many are tables of cases run through one body. Error texts are compared in
 * full, with the system's error number where there is one.
 */
#include "core/files.hpp"
#include "core/result.hpp"
#include "core/unicode.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace parlowen::core {
namespace {

namespace fs = std::filesystem;
using parlowen::testing::mode_of;
using parlowen::testing::names_in;
using parlowen::testing::read_file;
using parlowen::testing::TempDir;
using parlowen::testing::write_file;

// Sets the process-wide file mode mask for one scope and puts the old one back on leaving, also
// when an ASSERT returns early. Without that, a test would change the modes seen by those after
// it.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(UniqueFd, ClosesOnceAndHandsOver) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Kept as a plain number, so the descriptor can still be probed once its owners are gone.
    const int read_end = fds[0];
    {
        UniqueFd a(read_end);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), read_end);
        UniqueFd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), read_end);
        // After two moves the descriptor has one owner and must not have been closed on the way.
        EXPECT_NE(::fcntl(read_end, F_GETFD), -1) << "still open";
    }
    // The scope has ended, so the last owner closed it. EBADF tells a closed descriptor from other
    // failures of the probe.
    EXPECT_EQ(::fcntl(read_end, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    UniqueFd w(fds[1]);
    EXPECT_TRUE(w.close().ok());
    EXPECT_FALSE(w);
    EXPECT_TRUE(w.close().ok()) << "closing none is no error";
    // A number far above anything this test opened, so closing it fails and the error has to reach
    // the caller.
    UniqueFd bad(1'000'000);
    auto closed = bad.close();
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(closed.error(), "Bad file descriptor (os error 9)");
}

TEST(WriteAll, WritesEveryByteThroughAPipeSmallerThanTheData) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd r(fds[0]), w(fds[1]);
    // One mebibyte is more than a pipe holds by default on Linux, so write_all has to go on until
    // the reader has made room. Without the reading thread it would block for good.
    const std::string data(1 << 20, 'x');
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(r.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    });
    // EXPECT lets the test go on to the join. Returning here with the thread still joinable would
    // end the whole process.
    EXPECT_TRUE(write_all(w.get(), data).ok());
    // Closing the write end is what makes the reader's read() return 0. Without it the loop would
    // wait for more and join() would hang.
    w.reset();
    reader.join();
    EXPECT_EQ(got, data);
    EXPECT_EQ(write_all(-1, "x").error(), "Bad file descriptor (os error 9)");
}

// One table for content and failures. A link to a regular file passes regular_only, since it is
// the file behind it that counts. A folder gives EISDIR with or without that option.
TEST(ReadFile, Cases) {
    TempDir dir;
    write_file(dir / "plain", "hello");
    write_file(dir / "empty", "");
    write_file(dir / "big", std::string(100'000, 'b'));
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "plain", dir / "link");

    struct Case {
        const char* name;
        ReadOptions options;
        std::string expected;  // the content, or the error text
        // The system error number, or 0 where the refusal is the reader's own, as for the fifo.
        int code = 0;
        bool ok = true;
    };
    const std::string missing = "No such file or directory (os error 2)";
    const std::string is_dir = "Is a directory (os error 21)";
    const Case cases[] = {
        {"plain", {}, "hello"},
        {"plain", {.regular_only = true, .wipe = true}, "hello"},
        {"empty", {.regular_only = true}, ""},
        {"big", {}, std::string(100'000, 'b')},
        {"big", {.wipe = true}, std::string(100'000, 'b')},
        {"link", {.regular_only = true}, "hello"},
        {"missing", {}, missing, ENOENT, false},
        {"missing", {.regular_only = true}, missing, ENOENT, false},
        {"folder", {.regular_only = true}, is_dir, EISDIR, false},
        {"folder", {}, is_dir, EISDIR, false},
        // Without a writer a blocking open would hang; the non-blocking one is refused at once.
        {"fifo", {.regular_only = true}, "not a regular file", 0, false},
    };
    for (const Case& c : cases) {
        // The call with options reaches the reader under test. The calls with a path alone,
        // elsewhere in these tests, go to the test helper of the same name.
        auto got = read_file(dir / c.name, c.options);
        // An ASSERT, because the lines below read the value or the failure, and just one of them
        // is there.
        ASSERT_EQ(got.ok(), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(*got, c.expected) << c.name;
        } else {
            EXPECT_EQ(got.error(), c.expected) << c.name;
            EXPECT_EQ(got.failure().code, c.code) << c.name;
        }
    }
}

TEST(MakePrivateDirs, CreatesEachMissingFolder0700WhateverTheUmask) {
    TempDir dir;
    // With an empty mask nothing is taken away from the requested mode, so 0700 has to come from
    // the function itself.
    Umask open_mask(0);
    fs::create_directory(dir / "kept");
    fs::permissions(dir / "kept", fs::perms(0755));
    ASSERT_TRUE(make_private_dirs(dir / "kept" / "a" / "b").ok());
    EXPECT_EQ(mode_of(dir / "kept"), 0755u) << "an existing folder is left as it is";
    EXPECT_EQ(mode_of(dir / "kept" / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "kept" / "a" / "b"), 0700u);
    EXPECT_TRUE(make_private_dirs(dir / "kept" / "a" / "b").ok()) << "again: nothing to do";

    write_file(dir / "file", "x");
    // A file in the middle of the path cannot be passed through, and the system's own error is
    // reported.
    EXPECT_EQ(make_private_dirs(dir / "file" / "sub").error(), "Not a directory (os error 20)");
}

TEST(EnsurePrivateDir, MakesOrClosesTheFolderAndRefusesOthers) {
    TempDir dir;
    const std::string made = (dir / "made").string();
    ASSERT_TRUE(ensure_private_dir(made).ok());
    EXPECT_EQ(mode_of(made), 0700u);

    const std::string open = (dir / "open").string();
    fs::create_directory(open);
    // Set after creation, because the mode given at creation is reduced by the umask.
    fs::permissions(open, fs::perms(0777));
    ASSERT_TRUE(ensure_private_dir(open).ok());
    EXPECT_EQ(mode_of(open), 0700u);

    fs::create_directory_symlink(made, dir / "link");
    // The link leads to a folder of this user with the right mode and is still refused: the name
    // itself has to be a folder.
    EXPECT_EQ(ensure_private_dir((dir / "link").string()).error(), (dir / "link").string() + ": not a folder of this user");
    write_file(dir / "file", "");
    EXPECT_EQ(ensure_private_dir((dir / "file").string()).error(), (dir / "file").string() + ": not a folder of this user");
    // Makes the last folder of the path and none above it, unlike make_private_dirs, so a missing
    // parent is an error.
    EXPECT_EQ(ensure_private_dir((dir / "no" / "such").string()).error(),
              "mkdir " + (dir / "no" / "such").string() + ": No such file or directory (os error 2)");
}

// Each case starts in an empty folder and checks four things: the content, the mode of the file
// that holds it, whether the link is still a link, and that no temporary name remains. An exact
// mode ignores the umask; otherwise it applies, as in 0666 with mask 022 giving 0644. A kept mode
// is the old file's 0640.
TEST(ReplaceFile, ModesLinksAndTemporaryNames) {
    Umask mask(022);
    struct Case {
        const char* name;
        ReplaceOptions options;
        bool existing;          // a file of mode 0640 stands at the target first
        bool through_link;      // the target is a link to a file beside it
        unsigned mode;          // of the file that holds the new content
        bool link_kept;
    };
    const Case cases[] = {
        {"new, default: exactly 0600", {}, false, false, 0600, false},
        {"new, umask applies", {.mode = 0666, .exact_mode = false}, false, false, 0644, false},
        {"existing, default: 0600 again", {}, true, false, 0600, false},
        {"existing, mode kept", {.mode = 0666, .exact_mode = false, .keep_mode = true}, true, false, 0640, false},
        {"link followed: the file behind it is replaced", {.follow_link = true}, true, true, 0600, true},
        {"link followed, its file's mode kept", {.keep_mode = true, .follow_link = true}, true, true, 0640, true},
        {"link not followed: the link is replaced", {}, true, true, 0600, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path target = dir / "target";
        const fs::path behind = dir / "behind";
        if (c.existing) {
            write_file(c.through_link ? behind : target, "old");
            fs::permissions(c.through_link ? behind : target, fs::perms(0640));
        }
        // The text of the link is relative, so it is resolved from the folder the link lies in.
        if (c.through_link) fs::create_symlink("behind", target);

        ASSERT_TRUE(replace_file(target, "new content", c.options).ok()) << c.name;
        // With the link kept, the new content lies in the file behind it; otherwise the target
        // itself is now the file.
        const fs::path holder = c.link_kept ? behind : target;
        EXPECT_EQ(read_file(target), "new content") << c.name;
        EXPECT_EQ(mode_of(holder), c.mode) << c.name;
        EXPECT_EQ(fs::is_symlink(target), c.link_kept) << c.name;
        // Replacing the link must leave the file it pointed to untouched.
        if (c.through_link && !c.link_kept) {
            EXPECT_EQ(read_file(behind), "old") << c.name;
        }
        std::vector<std::string> expected{"target"};
        if (c.through_link) expected = {"behind", "target"};
        EXPECT_EQ(names_in(dir.path()), expected) << c.name << ": no temporary file is left";
    }
}

TEST(ReplaceFile, AFollowedLinkStaysAndItsFileIsWrittenWhereItLies) {
    // A file kept in a dotfiles folder and linked into the configuration folder, as people keep
    // them: through a relative link, a chain of links, an absolute one, or a link made before the
    // file exists. Each time the file behind the links gets the content and every link stays.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link (in conf/) -> its text
        const char* file;                                          // where the content must land
        bool existing;
    };
    const Case cases[] = {
        {"relative", {{"servers.toml", "../dots/servers.toml"}}, "dots/servers.toml", true},
        {"chain", {{"servers.toml", "hop"}, {"hop", "../dots/hop2"}, {"../dots/hop2", "servers.toml"}}, "dots/servers.toml", true},
        {"absolute", {{"servers.toml", "@/dots/servers.toml"}}, "dots/servers.toml", true},
        {"dangling: the file is made behind it", {{"servers.toml", "../dots/new.toml"}}, "dots/new.toml", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        fs::create_directories(dir / "conf");
        fs::create_directories(dir / "dots");
        if (c.existing) write_file(dir / c.file, "old");
        for (const auto& [link, text] : c.links) {
            // '@' stands for the test folder. Two characters are cut, since joining a path with
            // one that begins with a slash would discard the left side.
            const std::string to = text.starts_with('@') ? (dir.path() / text.substr(2)).string() : text;
            fs::create_symlink(to, dir / "conf" / link);
        }
        auto found = link_destination(dir / "conf" / "servers.toml");
        ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
        // Compares the folders by identity, because the path found may be spelled differently, for
        // instance through "..". The parent is used because the file itself does not exist yet in
        // the dangling case.
        EXPECT_TRUE(fs::equivalent(found->parent_path(), dir / "dots")) << c.name;
        EXPECT_EQ(found->filename(), fs::path(c.file).filename()) << c.name;

        ASSERT_TRUE(replace_file(dir / "conf" / "servers.toml", "new content", {.follow_link = true}).ok()) << c.name;
        EXPECT_EQ(read_file(dir / c.file), "new content") << c.name;
        EXPECT_EQ(mode_of(dir / c.file), 0600u) << c.name;
        for (const auto& [link, text] : c.links) EXPECT_TRUE(fs::is_symlink(dir / "conf" / link)) << c.name << ": " << link;
        for (const char* folder : {"conf", "dots"}) {
            // Both folders are searched, since a temporary file could be left beside the link or
            // beside the real file.
            for (const auto& name : names_in(dir / folder)) EXPECT_FALSE(name.ends_with(".tmp")) << c.name << ": " << name;
        }
    }

    // A name that is no link is its own destination, there or not.
    TempDir dir;
    EXPECT_EQ(*link_destination(dir / "plain"), dir / "plain");
    // Links that lead round in a circle, and a dangling link into a folder that is not there:
    // an error, and the links stay as they were.
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    EXPECT_EQ(link_destination(dir / "a").error(), "Too many levels of symbolic links (os error 40)");
    auto loop = replace_file(dir / "a", "x", {.follow_link = true});
    ASSERT_FALSE(loop.ok());
    // A circle is noticed while following, before any temporary file is made. The failure names
    // the path the caller passed.
    EXPECT_EQ(loop.failure().step, ReplaceError::Step::follow);
    EXPECT_EQ(loop.failure().target, (dir / "a").string());
    fs::create_symlink("gone/servers.toml", dir / "into-nothing");
    auto nowhere = replace_file(dir / "into-nothing", "x", {.follow_link = true});
    ASSERT_FALSE(nowhere.ok());
    // Following succeeds here, because a dangling link is allowed; it is creating the temporary
    // file in the absent folder that fails.
    EXPECT_EQ(nowhere.failure().step, ReplaceError::Step::create);
    EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
    EXPECT_EQ(fs::read_symlink(dir / "into-nothing"), "gone/servers.toml");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b", "into-nothing"}));
}

TEST(ReplaceFile, FilesOfTheUserBesideTheTargetAreNeverTaken) {
    // Names a fixed temporary name would have used, as a file, a link and a folder: none is
    // written through, removed or replaced, on success or on failure.
    TempDir dir;
    const fs::path target = dir / "servers.toml";
    write_file(target, "old");
    write_file(dir / "servers.tmp", "the user's own");
    write_file(dir / "victim", "keep");
    // Opening this name for writing would follow the link and overwrite victim, which is why
    // victim's content is checked afterwards.
    fs::create_symlink(dir / "victim", dir / "servers.toml.tmp");
    fs::create_directories(dir / "known_hosts.tmp" / "x");
    const std::vector<std::string> names{"known_hosts.tmp", "servers.tmp", "servers.toml", "servers.toml.tmp", "victim"};

    ASSERT_TRUE(replace_file(target, "new").ok());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(dir / "servers.tmp"), "the user's own");
    EXPECT_EQ(read_file(dir / "victim"), "keep");
    // The same names before and after: nothing of the user's has gone and nothing has been added.
    EXPECT_EQ(names_in(dir.path()), names);

    fs::create_directories(dir / "folder" / "inside");
    // A folder cannot be replaced by a file, so this is the failing half. It is removed again
    // below so that the same list of names can be compared.
    ASSERT_FALSE(replace_file(dir / "folder", "new").ok());
    fs::remove_all(dir / "folder");
    EXPECT_EQ(names_in(dir.path()), names);
}

// The step tells the caller how far the replacement got: create before there is a temporary file,
// rename once it has been written.
TEST(ReplaceFile, FailuresNameTheStepAndLeaveTheOldFile) {
    TempDir dir;
    const fs::path target = dir / "servers.toml";
    write_file(target, "old");

    // A folder at the target: the rename fails, and the temporary file goes.
    fs::create_directories(dir / "folder" / "inside");
    auto renamed = replace_file(dir / "folder", "new");
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.failure().step, ReplaceError::Step::rename);
    EXPECT_EQ(renamed.failure().target, (dir / "folder").string());
    EXPECT_EQ(renamed.error(), "Is a directory (os error 21)");
    // The temporary file was made beside the target, so it would show in this list.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "servers.toml"}));

    auto no_folder = replace_file(dir / "missing" / "x", "new");
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.failure().step, ReplaceError::Step::create);
    EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
}

// A rename that may not replace: a taken name, file or folder (even an empty one), is refused with
// EEXIST and both entries stay; a free name is taken, by a file or a folder.
TEST(RenameNoReplace, NeverReplacesAndMovesToAFreeName) {
    TempDir dir("parlowen-files");
    write_file(dir / "a", "A");
    write_file(dir / "b", "B precious");
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "folder");
    for (const char* taken : {"b", "empty"}) {
        // A plain rename would replace b without a word, and would answer a folder with a
        // different error. Here both give EEXIST, so a caller can test for a single code.
        auto refused = rename_no_replace((dir / "a").string(), (dir / taken).string());
        ASSERT_FALSE(refused.ok()) << taken;
        EXPECT_EQ(refused.failure().code, EEXIST) << taken;
        EXPECT_EQ(refused.error(), "File exists (os error 17)") << taken;
    }
    // A plain rename may put a folder in the place of an empty one, so this is the case where the
    // refusal makes a difference for folders.
    auto folder_refused = rename_no_replace((dir / "folder").string(), (dir / "empty").string());
    ASSERT_FALSE(folder_refused.ok());
    EXPECT_EQ(folder_refused.failure().code, EEXIST);
    EXPECT_EQ(read_file(dir / "a"), "A");
    EXPECT_EQ(read_file(dir / "b"), "B precious");

    ASSERT_TRUE(rename_no_replace((dir / "a").string(), (dir / "c").string()).ok());
    ASSERT_TRUE(rename_no_replace((dir / "folder").string(), (dir / "moved").string()).ok());
    EXPECT_EQ(read_file(dir / "c"), "A");
    // The old names are gone and the folder that was refused before is still there.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"b", "c", "empty", "moved"}));
    auto missing = rename_no_replace((dir / "gone").string(), (dir / "d").string());
    ASSERT_FALSE(missing.ok());
    // A missing source has its own code, so it is not mistaken for a taken name.
    EXPECT_EQ(missing.failure().code, ENOENT);
}

// A new file of our own: a taken name, even a link to somewhere else, is never opened, truncated
// or followed; another tag is drawn instead. Each call draws a fresh one.
TEST(CreateUniqueFile, TakesOnlyANameNobodyHas) {
    TempDir dir("parlowen-files");
    write_file(dir / "victim", "keep me");
    write_file(dir / "x.taken", "somebody's own");
    fs::create_symlink(dir / "victim", dir / "x.link");
    std::vector<std::string> tags;
    const char* const forced[] = {"taken", "link"};
    auto made = create_unique_file(
        [&](std::string_view tag) {
            // Recorded before the name is built, so the size is already 1 on the first call and
            // picks forced[0]. The first two calls return taken names whatever the tag; the third
            // uses the tag it was given.
            tags.emplace_back(tag);
            return (dir / ("x." + std::string(tags.size() <= 2 ? forced[tags.size() - 1] : tag))).string();
        },
        0600);
    ASSERT_TRUE(made.ok()) << made.error();
    // Two refusals and one success. More calls would mean that a free name was passed over.
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(made->path, (dir / ("x." + tags[2])).string());
    // Sixteen lower-case hexadecimal digits, which is 64 bits.
    EXPECT_EQ(tags[2].size(), 16u);
    EXPECT_EQ(tags[2].find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(read_file(dir / "x.taken"), "somebody's own");
    EXPECT_EQ(read_file(dir / "victim"), "keep me");
    // Written through the descriptor and read back by path, which shows that both mean the same
    // file.
    ASSERT_TRUE(write_all(made->fd.get(), "ours").ok());
    EXPECT_EQ(read_file(made->path), "ours");
    EXPECT_NE(tags[0], tags[1]);

    // Another tag cannot help when the folder is missing, so the error is returned instead of
    // drawing again.
    auto nowhere = create_unique_file([&](std::string_view tag) { return (dir / "missing" / tag).string(); }, 0600);
    ASSERT_FALSE(nowhere.ok());
    EXPECT_EQ(nowhere.failure().code, ENOENT);
}

// Result takes an error type of the caller's choice that has a text member. failure() gives the
// whole error, error() its text, and to_result() keeps the text while dropping the rest, such as a
// code.
TEST(Result, CarriesAnyErrorWithItsText) {
    struct Coded {
        int code = 0;
        std::string text;
    };
    Result<int, Coded> bad(Coded{7, "seven"});
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.failure().code, 7);
    EXPECT_EQ(bad.error(), "seven");
    Result<int> plain = std::move(bad).to_result();
    EXPECT_EQ(plain.error(), "seven");
    using CodedInt = Result<int, Coded>;
    EXPECT_EQ(*CodedInt(3).to_result(), 3);

    // Made without arguments, a Result for void is a success, and its error text is empty.
    Result<void, Coded> done;
    EXPECT_TRUE(done.ok());
    EXPECT_EQ(done.error(), "");
    using CodedVoid = Result<void, Coded>;
    EXPECT_EQ(CodedVoid(Coded{1, "one"}).to_result().error(), "one");

    // A Result with a value type holds no value when made without arguments, so it counts as
    // failed. The static no_result() lets an error type say what such a Result reports.
    struct Defaulted {
        std::string text;
        static Defaulted no_result() { return {"no result"}; }
    };
    Result<int, Defaulted> empty;
    EXPECT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "no result");
}

// Decodes one escape at the start of the text and leaves the rest alone. A pair of surrogates
// joins into one character: D83D gives 0x3D and DE00 gives 0x200, so 0x10000 + 0x3D * 0x400 +
// 0x200 is 0x1F600.
TEST(JsonEscape, Cases) {
    using Fault = JsonEscape::Fault;
    struct Case {
        std::string_view text;  // from the backslash
        char32_t code_point;
        std::size_t length;
        Fault fault;
    };
    const Case cases[] = {
        {"\\n", U'\n', 2, Fault::none},
        {"\\\"rest", U'"', 2, Fault::none},
        {"\\/", U'/', 2, Fault::none},
        {"\\b\\f", U'\b', 2, Fault::none},
        {"\\u00e9", U'\u00e9', 6, Fault::none},
        {"\\uD83D\\uDE00x", U'\U0001F600', 12, Fault::none},
        {"\\uFFFF", 0xFFFF, 6, Fault::none},
        {"\\", 0, 1, Fault::end},
        {"\\x", 0, 1, Fault::invalid},
        {"\\u12", 0, 4, Fault::end},
        {"\\u12g4", 0, 4, Fault::invalid},
        {"\\uDC00", 0, 6, Fault::lone_trailing_surrogate},
        {"\\uD800", 0, 6, Fault::lone_leading_surrogate},
        {"\\uD800x", 0, 6, Fault::lone_leading_surrogate},
        {"\\uD800\\n", 0, 6, Fault::lone_leading_surrogate},
        {"\\uD800\\u00", 0, 10, Fault::end},
        {"\\uD800\\u0z00", 0, 9, Fault::invalid},
        {"\\uD800\\u0041", 0, 12, Fault::lone_leading_surrogate},
    };
    for (const Case& c : cases) {
        const JsonEscape e = decode_json_escape(c.text);
        EXPECT_EQ(e.fault, c.fault) << c.text;
        EXPECT_EQ(e.length, c.length) << c.text;
        // The code point has no meaning after a fault, so it is compared for good escapes alone.
        if (c.fault == Fault::none) {
            EXPECT_EQ(static_cast<std::uint32_t>(e.code_point), static_cast<std::uint32_t>(c.code_point)) << c.text;
        }
    }
}

// A name cut to a byte limit ends at a character boundary, never inside one.
TEST(Utf8, CutAtACharacterBoundary) {
    const std::string e_acute = "\xC3\xA9";
    // The characters end at bytes 2, 4 and 7. A limit of 6 falls inside the last one and is cut
    // back to 4; a limit of 3 falls inside the é and is cut back to 2.
    const std::string word = "ab" + e_acute + "\xE8\xAA\x9E";  // 2 + 2 + 3 bytes
    struct Case {
        std::size_t max;
        std::string expect;
    };
    const Case cases[] = {
        {100, word}, {7, word}, {6, "ab" + e_acute}, {4, "ab" + e_acute}, {3, "ab"}, {2, "ab"}, {0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_utf8(word, c.max), c.expect) << c.max;
}

TEST(Utf8, ValidityAndWhiteSpace) {
    // Besides plain mistakes, the list holds sequences with the right shape but a forbidden value:
    // a surrogate, an overlong slash, and a character above U+10FFFF. One text breaks off after
    // the first byte of a character, at its very end.
    const std::pair<std::string_view, bool> valid[] = {
        {"", true},
        {"plain ascii, longer than eight bytes", true},
        {"caf\xC3\xA9 and more ascii after it", true},
        {"0123456789abcde\xC3", false},
        {"\xED\xA0\x80", false},  // a surrogate
        {"\xC0\xAF", false},      // overlong
        {"\xF4\x90\x80\x80", false},
        {"ascii ascii ascii \xF0\x9F\x98\x80", true},
    };
    for (auto [text, ok] : valid) EXPECT_EQ(is_valid_utf8(text), ok) << text;

    // Unicode white space goes as well as ASCII, at both ends, while the space inside "a b" stays.
    // Trimming works on whole characters, so a stray byte stops it without being removed.
    const std::pair<std::string_view, std::string_view> trims[] = {
        {"  a b \t\n", "a b"},
        {"\xE2\x80\x83x\xC2\xA0", "x"},
        {"\xE3\x80\x80", ""},
        {"\xE2 ", "\xE2"},                  // a malformed byte is no white space
        {"\xE2\xE2\x80\x83", "\xE2"},       // the white space after it still goes
        {"\x85", "\x85"},                   // U+0085 only as two bytes
        {"\xC2\x85x\xC2\x85", "x"},
    };
    for (auto [text, want] : trims) EXPECT_EQ(trim_white_space(text), want) << text;
}

// Whatever a server sends, what is shown holds no control byte: each shows as its octal
// escape, and only printable UTF-8 stays as it was.
TEST(Utf8, PrintableText) {
    struct Case {
        std::string_view text;
        // Counts the bytes of the shown text, not of the input. A single escape byte takes four,
        // so after "ab" it does not fit into a limit of 4. The ellipsis comes on top of the limit
        // and appears just when something was left out.
        std::size_t max_bytes;
        std::string_view shown;
    };
    constexpr std::size_t all = std::string_view::npos;
    // The NUL case gives its length, since the text would otherwise end at the zero byte. The
    // literal with U+009B is split so that the following 2 is not read as part of the hexadecimal
    // escape.
    const Case cases[] = {
        {"plain words, caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80 a\\b", all, "plain words, caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80 a\\b"},
        {"\x1b]52;c;UFdORUQ=\x07\x1b[2J", all, "\\033]52;c;UFdORUQ=\\007\\033[2J"},
        {"tab\tline\r\nnul", all, "tab\\011line\\015\\012nul"},
        {std::string_view("a\0b", 3), all, "a\\000b"},
        {"del\x7f", all, "del\\177"},
        {"c1 \xC2\x9B" "2J \xC2\x85 nbsp\xC2\xA0", all, "c1 \\302\\2332J \\302\\205 nbsp\xC2\xA0"},  // U+00A0 is printable
        {"bad \xFF \xE2\x82 \xC0\xAF \xED\xA0\x80", all, "bad \\377 \\342\\202 \\300\\257 \\355\\240\\200"},
        {"", all, ""},
        // Cut at a whole character or escape, with the ellipsis in place of the rest.
        {"abcdef", 4, "abcd\xE2\x80\xA6"},
        {"abcd", 4, "abcd"},
        {"ab\xC3\xA9z", 3, "ab\xE2\x80\xA6"},
        {"ab\x1b", 4, "ab\xE2\x80\xA6"},
    };
    for (const auto& c : cases) EXPECT_EQ(printable_text(c.text, c.max_bytes), c.shown) << c.text;
}

}  // namespace
}  // namespace parlowen::core
