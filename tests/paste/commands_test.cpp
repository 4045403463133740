// The paste commands as the page calls them, with the test host's clipboard (set through its
// "test:set" command) and a private HOME; a server is the in-memory one.
#include "../app/fake_host.hpp"
#include "../usage/fake_remote.hpp"
#include "command/args.hpp"
#include "core/text.hpp"
#include "host/web/client.hpp"
#include "host/web/web_host.hpp"
#include "paste/paste.hpp"
#include "support/call_command.hpp"
#include "support/env_var.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>

namespace parlowen::paste {
namespace {

namespace fs = std::filesystem;
using app::CommandResult;
using json = nlohmann::json;

// The host receives this token in options() and SetUp puts the same constant into the bridge URL,
// so the two ends cannot drift apart.
constexpr const char* kToken = "5b2f0c4b9a8f6e5d4c3b2a1908f7e6d5c4b3a29180f7e6d5c4b3a2918f0e1d2c";

class PasteCommands : public ::testing::Test {
protected:
    // The order of the members matters here: home_ creates the folder, env_ then points HOME at
    // it, and only after that is host_ built. Members are initialised in declaration order, so
    // moving host_ above env_ would build the host under the real HOME.
    PasteCommands() : home_(make_home()), env_("HOME", home_.c_str()), host_(options()) {}
    ~PasteCommands() override {
        main_.reset();  // the host waits for its bridge connections to close
        host_.stop();
        // The folder is removed only after the host has stopped. env_ is destroyed after this
        // body, so HOME still names the private folder while it is being deleted.
        fs::remove_all(home_);
    }
    void SetUp() override {
        ASSERT_TRUE(host_.start());
        // The port is read after start() has succeeded. The fatal assertion above is also why this
        // sits in SetUp: gtest's ASSERT macros return from the function, which a constructor does
        // not allow.
        main_ = std::make_unique<testing::BridgeClient>(
            host_.port(), std::string("/bridge?token=") + kToken + "&label=main");
    }

    static fs::path make_home() {
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
        // pointer it returns leads into tmpl. The conversion to fs::path copies the text before
        // tmpl goes out of scope.
        std::string tmpl = (fs::temp_directory_path() / "paste-cmd-XXXXXX").string();
        return ::mkdtemp(tmpl.data());
    }
    static host::web::Options options() {
        host::web::Options o;
        o.token = kToken;
        o.workers = 2;
        return o;
    }

    // A is deduced from body alone, because a braced list offers nothing to deduce from. That lets
    // a test write {.server_id = local} and get the argument type of the command it calls.
    template <class A>
    CommandResult call(app::AsyncBody<A> body, std::string name, A args) {
        return call_in(host_.app(), body, std::move(name), std::move(args));
    }
    // Takes the App explicitly so that a test can run a command against an application with other
    // services than the fixture's.
    template <class A>
    CommandResult call_in(app::App& app, app::AsyncBody<A> body, std::string name, A args) {
        return parlowen::testing::call_async(app, body, std::move(args), std::move(name));
    }
    // The image travels over the bridge, so main_ must be connected before this is called.
    void set_clipboard(const json& image) { main_->ok("test:set", {{"key", "clipboard.image"}, {"value", image}}); }
    fs::path pastes() const { return home_ / ".parlowen" / "pastes"; }

    fs::path home_;
    testing::EnvVar env_;
    host::web::TestHost host_;
    std::unique_ptr<testing::BridgeClient> main_;
};

// 8 digits, a dash, 6 digits, a dot and 3 digits make 19 characters, the length cut out of the
// file name below.
const std::regex kStamp("\\d{8}-\\d{6}\\.\\d{3}");

TEST_F(PasteCommands, ClipboardImageGoesToTheLocalFolderAsPng) {
    const std::optional<std::string> local;
    // Nothing has been put on the clipboard yet. That is a success with a null result, not an
    // error, and it must not create the paste folder either.
    auto none = call(cmd_upload_clipboard_image, "upload_clipboard_image", {.server_id = local});
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(*none, nullptr);
    EXPECT_FALSE(fs::exists(pastes()));

    const std::vector<std::uint8_t> pixel{10, 20, 30, 255};
    // One pixel is 1 x 1 x 4 = 4 bytes of RGBA, exactly what the vector holds.
    set_clipboard({{"width", 1}, {"height", 1}, {"rgba", core::base64_encode(pixel)}});
    auto stored = call(cmd_upload_clipboard_image, "upload_clipboard_image", {.server_id = local});
    ASSERT_TRUE(stored.ok()) << stored.error();
    const fs::path file = stored->get<std::string>();
    EXPECT_EQ(file.parent_path(), pastes());
    const std::string name = file.filename().string();
    EXPECT_TRUE(name.starts_with("paste-") && name.ends_with(".png")) << name;
    // The prefix "paste-" is 6 characters long, so the stamp starts at index 6.
    EXPECT_TRUE(std::regex_match(name.substr(6, 19), kStamp)) << name;
    EXPECT_TRUE(testing::read_file(file).starts_with("\x89PNG"));

    // The same 4 bytes are now declared as 2 x 1 pixels, which would need 8, so the command must
    // refuse them.
    set_clipboard({{"width", 2}, {"height", 1}, {"rgba", core::base64_encode(pixel)}});
    EXPECT_EQ(call(cmd_upload_clipboard_image, "upload_clipboard_image", {.server_id = local}).error(),
              "invalid clipboard image data");
}

TEST_F(PasteCommands, ImageBytesKeepAPlainExtensionOnly) {
    const std::optional<std::string> local;
    // "aGk=" is base64 for the two bytes "hi", which the file must hold unencoded.
    auto plain = call(cmd_upload_image_bytes, "upload_image_bytes", {.server_id = local, .b64 = "aGk=", .ext = "jpg"});
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_TRUE(plain->get<std::string>().ends_with(".jpg"));
    EXPECT_EQ(testing::read_file(plain->get<std::string>()), "hi");

    auto hostile = call(cmd_upload_image_bytes, "upload_image_bytes",
                        {.server_id = local, .b64 = "aGk=", .ext = "png/../../../.bashrc"});
    ASSERT_TRUE(hostile.ok()) << hostile.error();
    const fs::path file = hostile->get<std::string>();
    // The parent is compared as a whole, so a slash surviving from the extension would show up as
    // a different folder. The refused extension is replaced by png, not trimmed down to its first
    // part.
    EXPECT_EQ(file.parent_path(), pastes());
    EXPECT_TRUE(file.filename().string().ends_with(".png"));

    // Without its "=" the text is 3 characters long; the decoder insists on padding and does not
    // fill it in.
    EXPECT_EQ(call(cmd_upload_image_bytes, "upload_image_bytes", {.server_id = local, .b64 = "aGk", .ext = "png"}).error(),
              "bad base64: Invalid padding");
}

TEST_F(PasteCommands, LocalImageStaysWhereItIsForALocalShell) {
    const std::optional<std::string> local;
    // The path does not exist, yet the call succeeds: with no server the command hands the path
    // back without reading or copying the file.
    auto r = call(cmd_upload_local_image, "upload_local_image", {.server_id = local, .path = "/no/such/file.png"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "/no/such/file.png");
    EXPECT_FALSE(fs::exists(pastes()));
}

TEST_F(PasteCommands, RemoteUploadsGoThroughTheServersState) {
    const std::optional<std::string> server = "srv";
    // The file is read before the server is looked for.
    EXPECT_EQ(call(cmd_upload_local_image, "upload_local_image", {.server_id = server, .path = "/no/such/file.png"}).error(),
              "read file: No such file or directory (os error 2)");
    testing::write_file(home_ / "my shot;1.png", "img");
    const std::string source = (home_ / "my shot;1.png").string();

    // The servers are the application's remote_servers service, here an in-memory one.
    testing::FakeHost windows;
    // This second App runs on the fixture's runtime but gets its own remote_servers, so the host's
    // application is left as it was.
    app::App bare(host_.app().runtime(), windows);
    auto tree = std::make_shared<testing::FakeTree>();
    tree->clock = &core::system_clock();
    tree->add_dirs("/home/dev");
    bare.services().remote_servers = std::make_shared<testing::FakeServers>(tree);
    // Hides the fixture's call() for the rest of this test, so the commands below run against
    // bare.
    auto call = [&]<class A>(app::AsyncBody<A> body, std::string name, A args) {
        return call_in(bare, body, std::move(name), std::move(args));
    };
    auto r = call(cmd_upload_local_image, "upload_local_image", {.server_id = server, .path = source});
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string path = r->get<std::string>();
    EXPECT_TRUE(path.starts_with("/home/dev/.parlowen/pastes/")) << path;
    // The space and the semicolon each become an underscore, and the source name follows a
    // generated prefix; only the ending is compared because the prefix varies.
    EXPECT_TRUE(path.ends_with("-my_shot_1.png")) << path;
    EXPECT_EQ(tree->nodes.at(path).data, "img");

    auto cleared = call(cmd_clear_paste_images, "clear_paste_images", {.server_id = server});
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    // The count is the single file uploaded just above.
    EXPECT_EQ(*cleared, 1);
}

TEST_F(PasteCommands, ClearEmptiesTheLocalFolder) {
    const std::optional<std::string> local;
    // A folder that was never created counts as empty, not as a failure.
    EXPECT_EQ(*call(cmd_clear_paste_images, "clear_paste_images", {.server_id = local}), 0);
    fs::create_directories(pastes());
    testing::write_file(pastes() / "a.png", "x");
    EXPECT_EQ(*call(cmd_clear_paste_images, "clear_paste_images", {.server_id = local}), 1);
}

}  // namespace
}  // namespace parlowen::paste
