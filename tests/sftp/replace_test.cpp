// Replacing a remote file with its finished partial, request by request against a scripted
// server: the target is never left missing with the new content thrown away. And the window's
// rename onto a taken name: it replaces only when asked to, and never by removing the target.
#include "sftp/replace.hpp"

#include "sftp/remote_commands.hpp"

#include "core/unicode.hpp"
#include "sftp/client/support.hpp"
#include "sftp/session.hpp"

#include <gtest/gtest.h>

namespace parlowen::sftp {
namespace {

using testing::FakeSession;

// One request the server expects, and its answer: a status, or attributes when `attrs`. A first
// string of "{aside}" stands for the name the target is moved aside to (checked for its form).
struct Step {
    std::uint8_t type;
    std::string first;  // the request's first string: a path, or the extension's name
    StatusCode answer = StatusCode::ok;
    bool attrs = false;
};

struct ReplaceCase {
    const char* what;
    bool posix_rename;
    std::vector<std::vector<Step>> rounds;  // the requests that go out together, in their order
    std::string result;                     // "" for success; "{aside}" stands for the aside's name
    bool target_is_folder = false;
};

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

// The mode, the move aside of the target and the rename go out together (the server carries them
// out in order), so a replacement costs one round trip; without posix-rename, so does the check
// of the target that a refused rename needs. At every step the old file is under its name or
// under the aside name; the partial goes only when the target is known to be there.
TEST(FinishPartialUpload, NeverDropsTheOnlyCopy) {
    const std::string partial = "/d/f.0123456789abcdef.plpart";
    const std::string target = "/d/f";
    const std::string aside = "{aside}";
    const Step moved_aside{msg::rename, target};
    const Step target_found{msg::lstat, target, StatusCode::ok, true};
    const Step target_missing{msg::lstat, target, StatusCode::no_such_file};
    const ReplaceCase cases[] = {
        {"atomic replace", true, {{{msg::setstat, partial}, {msg::extended, "posix-rename@openssh.com"}}}, ""},
        {"atomic replace refused: the target is intact, the partial goes",
         true,
         {{{msg::setstat, partial}, {msg::extended, "posix-rename@openssh.com", StatusCode::permission_denied}},
          {{msg::remove, partial}}},
         "finalize (rename): Permission denied"},
        {"moved aside, renamed in, the copy aside removed",
         false,
         {{{msg::setstat, partial}, moved_aside, {msg::rename, partial}, target_found}, {{msg::remove, aside}}},
         ""},
        {"no target yet: nothing to move aside",
         false,
         {{{msg::setstat, partial}, {msg::rename, target, StatusCode::no_such_file}, {msg::rename, partial}, target_found}},
         ""},
        {"rename refused: the old file is moved back, the partial goes",
         false,
         {{{msg::setstat, partial}, moved_aside, {msg::rename, partial, StatusCode::failure}, target_missing},
          {{msg::rename, aside}},
          {{msg::remove, partial}}},
         "finalize (rename): Failure"},
        {"rename and move back refused: the old file stays aside and the error says where, the partial stays",
         false,
         {{{msg::setstat, partial}, moved_aside, {msg::rename, partial, StatusCode::failure}, target_missing},
          {{msg::rename, aside, StatusCode::failure}}},
         "finalize (rename): Failure; the previous file is kept as \"{aside}\""},
        {"rename refused with the target still there: the partial goes",
         false,
         {{{msg::setstat, partial},
           {msg::rename, target, StatusCode::permission_denied},
           {msg::rename, partial, StatusCode::failure},
           target_found},
          {{msg::remove, partial}}},
         "finalize (rename): Failure"},
        {"rename refused and no target at all: the partial may be the only copy and stays",
         false,
         {{{msg::setstat, partial},
           {msg::rename, target, StatusCode::no_such_file},
           {msg::rename, partial, StatusCode::failure},
           target_missing}},
         "finalize (rename): Failure"},
        {"a folder at the target is never moved aside",
         false,
         {{{msg::setstat, partial}, {msg::rename, partial, StatusCode::failure}, target_found}, {{msg::remove, partial}}},
         "finalize (rename): Failure",
         true},
    };
    for (const auto& c : cases) {
        FakeSession s;
        std::vector<std::pair<std::string, std::string>> extensions;
        if (c.posix_rename) extensions.emplace_back("posix-rename@openssh.com", "1");
        s.start(extensions);
        const CreatedPartial created{Handle{"h1"}, 0755, c.target_is_folder};
        auto done = s.loop.start(finish_partial_upload(*s.client, partial, target, created));
        std::string aside_name;
        for (const auto& round : c.rounds) {
            auto sent = s.take();
            ASSERT_EQ(sent.size(), round.size()) << c.what;
            for (std::size_t i = 0; i < round.size(); ++i) {
                const Step& step = round[i];
                EXPECT_EQ(sent[i].type, step.type) << c.what;
                auto fields = sent[i].fields();
                std::string first;
                fields.string(first);
                if (step.first == aside) {
                    EXPECT_EQ(first, aside_name) << c.what << ": the name the target was moved to";
                } else {
                    EXPECT_EQ(first, step.first) << c.what;
                }
                if (step.type == msg::rename && first == target) {
                    fields.string(aside_name);
                    EXPECT_TRUE(aside_name.starts_with(target + ".") && aside_name.ends_with(".plold")) << aside_name;
                }
                if (step.type == msg::rename && step.first == aside) {
                    std::string to;
                    fields.string(to);
                    EXPECT_EQ(to, target) << c.what << ": moved back";
                }
                if (step.type == msg::setstat) {
                    FileAttrs attrs;
                    fields.attrs(attrs);
                    EXPECT_EQ(attrs.permissions, 0755u) << c.what << ": the target's mode is kept";
                }
                if (step.attrs) {
                    FileAttrs attrs;
                    attrs.permissions = 0100644;
                    s.send_attrs(sent[i].id, attrs);
                } else {
                    s.send_status(sent[i].id, step.answer);
                }
            }
        }
        EXPECT_TRUE(s.take().empty()) << c.what << ": nothing more is asked";
        ASSERT_TRUE(done->done) << c.what;
        std::string expected = c.result;
        replace_all(expected, aside, aside_name.substr(aside_name.rfind('/') + 1));
        EXPECT_EQ(done->value->ok() ? "" : done->value->error(), expected) << c.what;
    }
}

// Every request goes out alone, each after the answer to the one before.
TEST(RenameRemote, ReplacesOnlyWhenAskedAndSaysWhenTheNameIsTaken) {
    const std::string from = "/d/la.txt";
    const std::string to = "/d/lb.txt";
    struct Case {
        const char* what;
        bool overwrite;
        bool posix_rename;
        std::vector<Step> steps;
        std::string result;  // "" for success
    };
    const Case cases[] = {
        {"asked, the server replaces atomically", true, true, {{msg::extended, "posix-rename@openssh.com"}}, ""},
        {"asked, a server that cannot replace: nothing is removed",
         true,
         false,
         {{msg::rename, from, StatusCode::failure}, {msg::lstat, to, StatusCode::ok, true}},
         "\"lb.txt\" already exists, and this server cannot replace it"},
        {"not asked: the plain rename, even where replacing is offered",
         false,
         true,
         {{msg::rename, from, StatusCode::failure}, {msg::lstat, to, StatusCode::ok, true}},
         "\"lb.txt\" already exists"},
        {"a later draft's own status", false, false,
         {{msg::rename, from, static_cast<StatusCode>(11)}, {msg::lstat, to, StatusCode::ok, true}},
         "\"lb.txt\" already exists"},
        {"a failure with the name free keeps the server's answer", false, false,
         {{msg::rename, from, StatusCode::failure}, {msg::lstat, to, StatusCode::no_such_file}}, "Failure"},
        {"a refusal of another kind is not looked into", true, false,
         {{msg::rename, from, StatusCode::permission_denied}}, "Permission denied"},
        {"a free name", false, true, {{msg::rename, from}}, ""},
    };
    for (const auto& c : cases) {
        FakeSession s;
        std::vector<std::pair<std::string, std::string>> extensions;
        if (c.posix_rename) extensions.emplace_back("posix-rename@openssh.com", "1");
        s.start(extensions);
        auto done = s.loop.start(rename_remote(*s.client, from, to, c.overwrite));
        for (const Step& step : c.steps) {
            auto sent = s.take();
            ASSERT_EQ(sent.size(), 1u) << c.what;
            EXPECT_EQ(sent[0].type, step.type) << c.what;
            EXPECT_EQ(sent[0].first_string(), step.first) << c.what;
            if (step.attrs) {
                FileAttrs attrs;
                attrs.permissions = 0100644;
                s.send_attrs(sent[0].id, attrs);
            } else {
                s.send_status(sent[0].id, step.answer);
            }
        }
        EXPECT_TRUE(s.take().empty()) << c.what << ": nothing more is asked";
        ASSERT_TRUE(done->done) << c.what;
        EXPECT_EQ(done->value->ok() ? "" : done->value->failure().text, c.result) << c.what;
    }
}

// The partial of an edited file is created exclusively with the target's bits (and the owner's
// read and write), which are asked for first within the same step: a server that answers neither
// is told at the step's limit, not after a wait for the bits and then another for the create.
TEST(CreatePartial, TheTargetsModeIsAskedWithinTheStep) {
    using namespace std::chrono_literals;
    // (The loop wants a result it can make empty.)
    const auto created = [](FakeSession& s) -> core::Task<std::optional<Result<CreatedPartial>>> {
        co_return co_await create_partial(*s.client, "/d/f.plpart", "/d/f", s.clock);
    };
    {
        FakeSession s;
        s.start();
        auto done = s.loop.start(created(s));
        auto asked = s.take();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].type, msg::stat);
        FileAttrs target;
        target.permissions = 0100540;  // read-only for its owner
        s.send_attrs(asked[0].id, target);
        auto opened = s.take();
        ASSERT_EQ(opened.size(), 1u);
        ASSERT_EQ(opened[0].type, msg::open);
        auto r = opened[0].fields();
        std::string path;
        std::uint32_t flags = 0;
        FileAttrs attrs;
        r.string(path);
        r.u32(flags);
        r.attrs(attrs);
        EXPECT_EQ(path, "/d/f.plpart");
        EXPECT_EQ(flags, open_flags::write | open_flags::create | open_flags::exclusive) << "never an existing file";
        EXPECT_EQ(attrs.permissions, 0740u) << "and writable by its owner";
        s.send_handle(opened[0].id, "h1");
        ASSERT_TRUE(done->done);
        const Result<CreatedPartial>& result = **done->value;
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->handle.bytes, "h1");
        EXPECT_EQ(result->target_mode, 0540u);
    }
    {
        FakeSession s;
        ClientOptions options;
        options.request_limit = window_request_limit;
        s.start({}, std::nullopt, options);
        auto done = s.loop.start(created(s));
        ASSERT_EQ(s.take().size(), 1u);
        s.clock.advance(step_limit - 1ms);
        s.loop.settle();
        EXPECT_FALSE(done->done);
        s.clock.advance(1ms);
        s.loop.settle();
        ASSERT_TRUE(done->done);
        const Result<CreatedPartial>& result = **done->value;
        EXPECT_EQ(result.ok() ? "" : result.error(), "create remote: timed out");
    }
}

// A partial's name is the target's, a tag and the suffix, in the target's folder; a name near the
// 255-byte limit is cut (never inside a character) so that the partial's fits, and only the
// partial's own name is shortened. Each transfer draws its own tag.
TEST(PartialPath, FitsTheNameLimit) {
    const std::string folder = "/srv/d/";
    const std::string tag = "0123456789abcdef";
    const std::string e_acute = "\xC3\xA9";  // two bytes
    struct Case {
        const char* what;
        std::string name;
        std::size_t kept;  // bytes of the name kept
    };
    std::string multibyte;
    for (int i = 0; i < 116; ++i) multibyte += e_acute;  // 232 bytes
    const std::size_t room = max_name_bytes - 1 - tag.size() - partial_suffix.size();  // 231
    const Case cases[] = {
        {"short", "notes.txt", 9},
        {"just fits", std::string(room, 'a'), room},
        {"one byte more", std::string(room + 1, 'a'), room},
        {"255 bytes", std::string(255, 'a'), room},
        {"two-byte characters: the one that does not fit whole goes", multibyte, room - 1},
    };
    for (const auto& c : cases) {
        const std::string partial = partial_path(folder + c.name, tag);
        ASSERT_TRUE(partial.starts_with(folder)) << c.what;
        const std::string name = partial.substr(folder.size());
        EXPECT_EQ(name, c.name.substr(0, c.kept) + "." + tag + ".plpart") << c.what;
        EXPECT_LE(name.size(), max_name_bytes) << c.what;
        EXPECT_TRUE(core::is_valid_utf8(name)) << c.what << ": never cut inside a character";
    }
    EXPECT_EQ(partial_path("plain", tag), "plain." + tag + ".plpart");
    EXPECT_EQ(partial_path("/d/f", tag, aside_suffix), "/d/f." + tag + ".plold");
    EXPECT_NE(new_partial_path("/d/f"), new_partial_path("/d/f"));
}

}  // namespace
}  // namespace parlowen::sftp
