// An export onto a disk that is full fails with the system's reason, and the earlier export file
// there stays whole; nothing of the attempt is left beside it.
#include "bundle/bundle_commands.hpp"

#include "profile.hpp"
#include "support/files.hpp"
#include "support/small_disk.hpp"

#include <gtest/gtest.h>

namespace parlowen::bundle {
namespace {

namespace fs = std::filesystem;

class DiskFull : public testing::BundleProfiles {};

TEST_F(DiskFull, ExportKeepsTheEarlierFile) {
    testing::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs root";
    const fs::path target = disk.path() / "parlowen-backup.plex";
    auto first = write_bundle_file(target.string(), "master", false);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string earlier = testing::read_file(target);

    disk.fill();
    auto refused = write_bundle_file(target.string(), "another master", false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "write " + target.string() + ": No space left on device (os error 28)");
    EXPECT_EQ(testing::read_file(target), earlier);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(disk.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".filler", "parlowen-backup.plex"}));
}

}  // namespace
}  // namespace parlowen::bundle
