// Runs against tests/fixtures/assets, embedded by the same build step as the page.
#include "host/assets/assets.hpp"
#include "support/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace parlowen::host::assets;

namespace {

// The source folder is read at run time and compared with the table that was built into the
// binary.
const fs::path fixture = parlowen::testing::source_dir() / "tests/fixtures/assets";

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    // Binary mode and stream-buffer iterators keep each byte as it is; formatted reading would
    // skip white space.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Assets, ServingRules) {
    // Each row pairs a request path with the key of the asset that must answer it. A missing
    // leading slash, a trailing slash, a left-out ".html" and a folder name are all tolerated:
    // "/sub" and "/sub/index" both end at "/sub/index.html". Escapes are decoded before the
    // lookup, so "/%61%73sets/x%2Ejs" becomes "/assets/x.js". Whatever matches no asset, malformed
    // escapes included, gets "/index.html"; "/assets/" does too, since that folder has no index
    // page of its own.
    const struct {
        std::string_view request, key;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/index", "/index.html"},
        {"/sub/", "/sub/index.html"},
        {"/sub", "/sub/index.html"},
        {"/sub/index", "/sub/index.html"},
        {"/assets/x.js", "/assets/x.js"},
        {"/assets/x.js/", "/assets/x.js"},
        {"/a%20b.txt", "/a b.txt"},
        {"/a b.txt", "/a b.txt"},
        {"/%61%73sets/x%2Ejs", "/assets/x.js"},
        {"/missing.js", "/index.html"},
        {"/assets/", "/index.html"},
        {"/a%2520b.txt", "/index.html"},  // decoded once only
        {"/a%zz", "/index.html"},
        {"/a%", "/index.html"},
        {"/a%2", "/index.html"},
        {"%", "/index.html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
        {"/%00", "/index.html"},
        {"//", "/index.html"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve(c.request).key, c.key) << "request \"" << c.request << '"';
    }
}

TEST(Assets, TableHoldsEveryFixtureFileAndRoundTrips) {
    // Also serves as the list of expected files: a fixture file without an entry here makes at()
    // throw and fails the test, so a new fixture needs a new row.
    const std::map<std::string, std::string_view> mime = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/sub/index.html", "text/html; charset=utf-8"},
        {"/a b.txt", "text/plain; charset=utf-8"},
        {"/assets/x.js", "text/javascript; charset=utf-8"},
    };
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(fixture)) {
        if (!e.is_regular_file()) continue;
        // Builds the key the table uses: the path below the fixture folder, with forward slashes
        // and one in front, such as "/sub/index.html".
        const std::string key = "/" + e.path().lexically_relative(fixture).generic_string();
        on_disk.insert(key);
        const Asset* a = find(key);
        // Stops the test here, because the lines below dereference the pointer.
        ASSERT_NE(a, nullptr) << key;
        const auto bytes = read_bytes(e.path());
        EXPECT_EQ(a->size, bytes.size()) << key;
        EXPECT_EQ(decompress(*a), bytes) << key;
        EXPECT_EQ(a->mime, mime.at(key)) << key;
    }
    EXPECT_EQ(on_disk.size(), mime.size());
    // Every file on disk was found above, so equal counts mean the table holds no further entry
    // and no key twice.
    EXPECT_EQ(all().size(), on_disk.size());
    EXPECT_TRUE(std::is_sorted(all().begin(), all().end(),
                               [](const Asset& x, const Asset& y) { return x.key < y.key; }));
    // find() takes exact keys only; adding ".html" or the leading slash is left to resolve().
    EXPECT_EQ(find("/index"), nullptr);
    EXPECT_EQ(find("index.html"), nullptr);
    EXPECT_EQ(find("/zzz"), nullptr);
}

TEST(Assets, HtmlWithNonceReplacesEveryPlaceholder) {
    // The nonce holds "+", "/" and "=", the Base64 characters outside letters and digits, to show
    // that it lands in the page unchanged.
    const std::string html = html_with_nonce(*find("/index.html"), "abc+/==");
    EXPECT_EQ(html.find("__PARLOWEN_STYLE_NONCE__"), std::string::npos);
    std::size_t count = 0;
    // Each search starts one past the last hit, so the loop counts every occurrence and ends at
    // npos.
    for (auto at = html.find("nonce=\"abc+/==\""); at != std::string::npos; at = html.find("nonce=\"abc+/==\"", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
}

// A style nonce would make browsers ignore 'unsafe-inline', which blocks the page's style
// attributes and the terminal library's own <style> elements, so it is left out.
TEST(Assets, ContentSecurityPolicy) {
    EXPECT_EQ(content_security_policy("NONCE"),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; font-src 'self' data:; "
              "img-src 'self' data: blob:; script-src 'self'; style-src 'self' 'unsafe-inline'");
    // The optional second argument is one more source at the end of connect-src; the other
    // directives stay the same.
    EXPECT_EQ(content_security_policy("NONCE", "ws://127.0.0.1:4321"),
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost ws://127.0.0.1:4321; "
              "font-src 'self' data:; img-src 'self' data: blob:; script-src 'self'; "
              "style-src 'self' 'unsafe-inline'");
}

TEST(Assets, NonceIsFreshBase64Of16Bytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 32; ++i) {
        const std::string n = new_nonce();
        // 16 bytes are five groups of three and one byte over: (16 + 2) / 3 * 4 = 24 characters,
        // of which the last two are padding.
        ASSERT_EQ(n.size(), 24u) << n;
        EXPECT_EQ(n.substr(22), "==") << n;
        // The first character outside the alphabet must be at index 22, so everything before the
        // padding is plain Base64.
        EXPECT_EQ(n.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), 22u) << n;
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 32u);
}

// resolve() relies on "/index.html" being in every table.
TEST(Assets, EmbedRefusesAFolderWithoutIndexHtml) {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("parlowen-embed-test-" + std::to_string(::getpid()));
    fs::create_directories(dir / "in");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the tool runs.
    std::ofstream(dir / "in" / "other.html") << "x";
    // The paths are quoted for the shell, since they may hold spaces, and the expected error
    // message is kept out of the test output.
    const std::string cmd = (parlowen::testing::build_dir() / "parlowen-embed").string() + " '" + (dir / "in").string() + "' '" +
                            (dir / "out.cpp").string() + "' 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
    // A refused folder must leave no output behind that a build could take for a finished table.
    EXPECT_FALSE(fs::exists(dir / "out.cpp"));
    fs::remove_all(dir);
}

}  // namespace
