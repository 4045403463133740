// servers.toml on a disk that is full: a save fails with the system's reason and the earlier file
// stays as it was, readable; once there is room again the save goes through.
#include "config/commands.hpp"
#include "config/config_file.hpp"

#include "command/application.hpp"
#include "app/fake_host.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"
#include "support/small_disk.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace parlowen::config {
namespace {

using nlohmann::json;

TEST(DiskFull, ServersTomlSaveKeepsTheEarlierFile) {
    parlowen::testing::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    parlowen::testing::EnvVar config_home("XDG_CONFIG_HOME", (disk.path() / "config").c_str());
    core::Runtime runtime{1, 1};
    parlowen::testing::FakeHost host;
    app::App app{runtime, host};
    auto save = [&](const std::string& name) {
        app::CallContext ctx{app, "save_server", "main"};
        SaveServerArgs args{.server = json{{"name", name}, {"host", "h"}, {"user", "u"}}};
        return cmd_save_server(ctx, args);
    };

    ASSERT_TRUE(save("first").ok());
    const auto file = config_file_path();
    const std::string earlier = parlowen::testing::read_file(file);

    disk.fill();
    auto refused = save(std::string(4096, 'x'));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "write " + file.string() + ": No space left on device (os error 28)");
    EXPECT_EQ(parlowen::testing::names_in(file.parent_path()), std::vector<std::string>{"servers.toml"});
    EXPECT_EQ(parlowen::testing::read_file(file), earlier);
    auto read = read_config_file();
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->servers.size(), 1u);
    EXPECT_EQ(read->servers[0].name, "first");

    disk.empty();
    ASSERT_TRUE(save("second").ok());
    EXPECT_EQ(read_config_file()->servers.size(), 2u);
}

}  // namespace
}  // namespace parlowen::config
