// Listing rows: their fixed JSON form and the order the panes show them in.
#include "sftp/dir_entry.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace parlowen::sftp {
namespace {

TEST(SerializeDirEntries, WritesTheKeysInOrderAndEscapesNames) {
    EXPECT_EQ(serialize_dir_entries({}), "[]");
    std::vector<DirEntry> rows{
        {"sub", "/x/sub", true, 4096, 1700000000},
        {"q\"b\\s\n\x01\xC3\xBC", "/x/q", false, std::numeric_limits<std::uint64_t>::max(), 0},
        {"bad\xff", "/x/bad\xff", false, 0, 0},
    };
    EXPECT_EQ(serialize_dir_entries(rows),
              "[{\"name\":\"sub\",\"path\":\"/x/sub\",\"isDir\":true,\"size\":4096,\"mtime\":1700000000},"
              "{\"name\":\"q\\\"b\\\\s\\n\\u0001\xC3\xBC\",\"path\":\"/x/q\",\"isDir\":false,"
              "\"size\":18446744073709551615,\"mtime\":0},"
              "{\"name\":\"bad\xEF\xBF\xBD\",\"path\":\"/x/bad\xEF\xBF\xBD\",\"isDir\":false,\"size\":0,\"mtime\":0,"
              "\"nameRaw\":\"YmFk/w==\",\"pathRaw\":\"L3gvYmFk/w==\"}]");
    // A folder whose own name is not UTF-8 makes every path below it need the raw form.
    EXPECT_EQ(serialize_dir_entries({{"ok", "/\xfe/ok", false, 0, 0}}),
              "[{\"name\":\"ok\",\"path\":\"/\xEF\xBF\xBD/ok\",\"isDir\":false,\"size\":0,\"mtime\":0,"
              "\"pathRaw\":\"L/4vb2s=\"}]");
}

// A raw form only where the text cannot say the bytes: U+FFFD itself is UTF-8.
TEST(RawForm, OnlyForBytesThatAreNotUtf8) {
    EXPECT_EQ(raw_form("/x/bad\xff"), std::optional<std::string>("L3gvYmFk/w=="));
    EXPECT_EQ(raw_form("/x/bad\xEF\xBF\xBD"), std::nullopt);
}

struct OrderCase {
    const char* what;
    std::vector<std::pair<std::string, bool>> input;  // name, isDir, in enumeration order
    std::vector<std::string> expected;
};

TEST(SortDirEntries, FoldersFirstThenLowerCasedNamesByteByByte) {
    const std::vector<OrderCase> cases{
        {"lower-cased before comparing", {{"C.txt", false}, {"b.txt", false}}, {"b.txt", "C.txt"}},
        {"folders before files", {{"aaa", false}, {"zzz", true}, {"Mid", true}}, {"Mid", "zzz", "aaa"}},
        {"a leading part comes first", {{"abc.d", false}, {"ABCD", false}, {"abc", false}}, {"abc", "abc.d", "ABCD"}},
        {"case-only twins keep their order", {{"README", false}, {"readme", false}, {"Readme", false}},
         {"README", "readme", "Readme"}},
        {"byte order after lowering", {{"Ax", false}, {"[x", false}, {"_x", false}}, {"[x", "_x", "Ax"}},
        {"non-ASCII letters lower-case", {{"\xD0\xAF\xD0\xB1", false}, {"\xD0\xB0\xD1\x80", false}},
         {"\xD0\xB0\xD1\x80", "\xD0\xAF\xD0\xB1"}},
        {"UTF-8 bytes after ASCII",
         {{"\xC3\x89" "clair", false}, {"zebra", false}, {"\xC3\xA9" "crit", false}},
         {"zebra", "\xC3\x89" "clair", "\xC3\xA9" "crit"}},
        // U+0130 lower-cases to "i" + U+0307 (full mapping), which sorts after "ia".
        {"full mapping of dotted capital I", {{"\xC4\xB0", false}, {"ia", false}}, {"ia", "\xC4\xB0"}},
        // A capital sigma ending a word lower-cases to final sigma (U+03C2), before U+03C3.
        {"final sigma", {{"\xCE\xBF\xCF\x83", false}, {"\xCE\x9F\xCE\xA3", false}},
         {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x83"}},
        {"bytes that are not UTF-8 stay as they are", {{"\xff", false}, {"B", false}}, {"B", "\xff"}},
    };
    for (const OrderCase& c : cases) {
        std::vector<DirEntry> rows;
        for (const auto& [name, is_dir] : c.input) rows.push_back({name, "/" + name, is_dir, 0, 0});
        sort_dir_entries(rows);
        std::vector<std::string> got;
        for (const DirEntry& r : rows) got.push_back(r.name);
        EXPECT_EQ(got, c.expected) << c.what;

        // The single comparison agrees with the sort, and twins compare equal.
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
            EXPECT_FALSE(compare_dir_entries(rows[i + 1], rows[i])) << c.what << " at " << i;
    }
    EXPECT_FALSE(compare_dir_entries({"Readme", "", false, 0, 0}, {"README", "", false, 0, 0}));
    EXPECT_FALSE(compare_dir_entries({"README", "", false, 0, 0}, {"Readme", "", false, 0, 0}));
}

}  // namespace
}  // namespace parlowen::sftp
