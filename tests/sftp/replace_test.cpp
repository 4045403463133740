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

// One request the server expects, and its answer: a status, or attributes when `attrs`.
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
    std::string result;                     // "" for success
};

// The mode, the removal of the target and the rename go out together (the server carries them out
// in order), so a replacement costs one round trip; without posix-rename, so does the check of the
// target that a refused rename needs.
TEST(FinishPartialUpload, NeverDropsTheOnlyCopy) {
    const std::string partial = "/d/f.plpart";
    const std::string target = "/d/f";
    const ReplaceCase cases[] = {
        {"atomic replace", true, {{{msg::setstat, partial}, {msg::extended, "posix-rename@openssh.com"}}}, ""},
        {"atomic replace refused: the target is intact, the partial goes",
         true,
         {{{msg::setstat, partial}, {msg::extended, "posix-rename@openssh.com", StatusCode::permission_denied}},
          {{msg::remove, partial}}},
         "finalize (rename): Permission denied"},
        {"remove then rename",
         false,
         {{{msg::setstat, partial}, {msg::remove, target}, {msg::rename, partial}, {msg::lstat, target, StatusCode::ok, true}}},
         ""},
        {"rename refused after the target went: the partial stays",
         false,
         {{{msg::setstat, partial},
           {msg::remove, target},
           {msg::rename, partial, StatusCode::failure},
           {msg::lstat, target, StatusCode::no_such_file}}},
         "finalize (rename): Failure"},
        {"rename refused with the target still there: the partial goes",
         false,
         {{{msg::setstat, partial},
           {msg::remove, target, StatusCode::permission_denied},
           {msg::rename, partial, StatusCode::failure},
           {msg::lstat, target, StatusCode::ok, true}},
          {{msg::remove, partial}}},
         "finalize (rename): Failure"},
    };
    for (const auto& c : cases) {
        FakeSession s;
        std::vector<std::pair<std::string, std::string>> extensions;
        if (c.posix_rename) extensions.emplace_back("posix-rename@openssh.com", "1");
        s.start(extensions);
        auto done = s.loop.start(finish_partial_upload(*s.client, partial, target, 0755));
        for (const auto& round : c.rounds) {
            auto sent = s.take();
            ASSERT_EQ(sent.size(), round.size()) << c.what;
            for (std::size_t i = 0; i < round.size(); ++i) {
                const Step& step = round[i];
                EXPECT_EQ(sent[i].type, step.type) << c.what;
                EXPECT_EQ(sent[i].first_string(), step.first) << c.what;
                if (step.type == msg::setstat) {
                    auto r = sent[i].fields();
                    std::string path;
                    FileAttrs attrs;
                    r.string(path);
                    r.attrs(attrs);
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
        EXPECT_EQ(done->value->ok() ? "" : done->value->error(), c.result) << c.what;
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

// The partial of an edited file is created with the target's bits (and the owner's read and
// write), which are asked for first within the same step: a server that answers neither is told
// at the step's limit, not after a wait for the bits and then another for the create.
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
        EXPECT_EQ(attrs.permissions, 0740u) << "and writable by its owner, to be truncated again";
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

// The partial of a name near the 255-byte limit still fits, in the target's folder, and only the
// partial's own name is shortened.
TEST(PartialPath, FitsTheNameLimit) {
    const std::string folder = "/srv/d/";
    const std::string e_acute = "\xC3\xA9";  // two bytes
    struct Case {
        const char* what;
        std::string name;
        bool shortened;
    };
    std::string multibyte;
    for (int i = 0; i < 124; ++i) multibyte += e_acute;  // 248 bytes, the first to need shortening with a tail
    const Case cases[] = {
        {"short", "notes.txt", false},
        {"248 bytes: 255 with the suffix", std::string(248, 'a'), false},
        {"249 bytes", std::string(249, 'a'), true},
        {"255 bytes", std::string(255, 'a'), true},
        {"two-byte characters", multibyte + "xy", true},
    };
    for (const auto& c : cases) {
        const std::string partial = partial_path(folder + c.name);
        ASSERT_TRUE(partial.starts_with(folder)) << c.what;
        const std::string name = partial.substr(folder.size());
        EXPECT_TRUE(name.ends_with(".plpart")) << c.what;
        EXPECT_LE(name.size(), max_name_bytes) << c.what;
        if (!c.shortened) {
            EXPECT_EQ(name, c.name + ".plpart") << c.what;
            continue;
        }
        const std::string lead = name.substr(0, name.size() - std::string("~12345678.plpart").size());
        EXPECT_TRUE(c.name.starts_with(lead) && name[lead.size()] == '~') << c.what << ": " << name;
        EXPECT_TRUE(core::is_valid_utf8(name)) << c.what << ": never cut inside a character";
    }
    // Long names that begin alike get partials of their own.
    EXPECT_NE(partial_path(folder + std::string(250, 'a') + "1"), partial_path(folder + std::string(250, 'a') + "2"));
    EXPECT_EQ(partial_path("plain"), "plain.plpart");
}

}  // namespace
}  // namespace parlowen::sftp
