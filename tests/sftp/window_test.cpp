// Opening the SFTP window of a saved server against a recording host.
#include "sftp/window.hpp"

#include "command/application.hpp"
#include "app/fake_host.hpp"
#include "config/config_env.hpp"
#include "config/config_file.hpp"
#include "core/task_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace parlowen::sftp {
namespace {

using config::testing::write_file;

class WindowHost : public parlowen::testing::FakeHost {
public:
    Status create_window(const app::WindowSpec& spec) override {
        specs.push_back(spec);
        if (!refuse.empty()) return fail(refuse);
        return FakeHost::create_window(spec);
    }
    std::vector<app::WindowSpec> specs;
    std::string refuse;
};

class SftpWindow : public config::testing::ConfigHome {
protected:
    void save_servers(const std::string& toml) {
        std::filesystem::create_directories(folder());
        write_file(file(), toml);
    }
    app::CommandResult open(const std::string& id) { return open_sftp_window(host, id); }

    WindowHost host;
};

TEST_F(SftpWindow, OpensOneWindowPerServerAndBringsItForwardAfterwards) {
    save_servers("[[servers]]\nid = '3f2a'\nname = 'Prod'\n[[servers]]\nid = 'b7'\nname = 'Stage'\n");
    auto r = open("3f2a");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    ASSERT_EQ(host.specs.size(), 1u);
    const app::WindowSpec& w = host.specs[0];
    EXPECT_EQ(w.label, "sftp-3f2a");
    EXPECT_EQ(w.url, "index.html?sftp=3f2a");
    EXPECT_EQ(w.title, "Prod \u2014 SFTP");
    EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}), std::vector<int>({980, 640, 640, 400}));
    EXPECT_EQ(w.background, 0x090b11ffu);

    // Open already (minimised or not): restored and focused, nothing new.
    ASSERT_TRUE(open("3f2a").ok());
    EXPECT_EQ(host.specs.size(), 1u);
    EXPECT_EQ(host.ops, (std::vector<std::string>{"unminimize sftp-3f2a", "focus sftp-3f2a"}));

    ASSERT_TRUE(open("b7").ok());
    ASSERT_EQ(host.specs.size(), 2u);
    EXPECT_EQ(host.specs[1].title, "Stage \u2014 SFTP");
    EXPECT_EQ(host.windows, (std::vector<std::string>{"sftp-3f2a", "sftp-b7"}));
}

TEST_F(SftpWindow, AnUnsavedIdStillOpensWithItsIdEncodedInTheQuery) {
    save_servers("[[servers]]\nid = 'e'\nname = ''\n");
    const std::string id = "a b&c=d#e/f+g%h?\xC3\xBC";
    ASSERT_TRUE(open(id).ok());
    ASSERT_TRUE(open("e").ok());
    ASSERT_EQ(host.specs.size(), 2u);
    EXPECT_EQ(host.specs[0].label, "sftp-" + id);
    EXPECT_EQ(host.specs[0].url, "index.html?sftp=a%20b%26c%3Dd%23e%2Ff%2Bg%25h%3F%C3%BC");
    EXPECT_EQ(host.specs[0].title, "SFTP");
    EXPECT_EQ(host.specs[1].title, " \u2014 SFTP");  // a saved server with an empty name
}

TEST_F(SftpWindow, FailuresOfTheConfigurationAndOfTheHost) {
    save_servers("[[servers]\n");
    const auto expected = config::read_config_file();
    ASSERT_FALSE(expected.ok());
    auto r = open("x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected.error());
    EXPECT_TRUE(host.specs.empty());

    save_servers("");
    host.refuse = "no display";
    r = open("x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "open sftp window: no display");
}

TEST_F(SftpWindow, TheCommandRunsAsATaskOnTheApplicationsHost) {
    core::Runtime runtime{1, 1};
    app::App app{runtime, host};
    core::testing::Loop loop;
    OpenSftpWindowArgs args{.server_id = "s1"};
    // A reply has no empty state, which the harness needs; carry it in an optional.
    auto body = [](core::Task<app::CommandResult> task) -> core::Task<std::optional<app::CommandResult>> {
        app::CommandResult r = co_await std::move(task);
        co_return r;
    };
    auto out = loop.start(body(cmd_open_sftp_window(app::CallContext{app, "open_sftp_window", "main"}, std::move(args))));
    loop.settle();
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->value && *out->value);
    const app::CommandResult& r = **out->value;
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(host.windows, std::vector<std::string>{"sftp-s1"});
}

}  // namespace
}  // namespace parlowen::sftp
