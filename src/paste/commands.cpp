/*
 * Serves the paste commands on this machine or on a server, depending on whether the call carries
 * a server id. An upload that needs a copy gathers its bytes, builds a time-stamped name and hands
 * both to store, which replies with the stored file's path. Local disk access and PNG encoding go
 * through run_blocking, while remote work is awaited directly. Failures become error replies, but
 * a clipboard without an image is answered with null.
 */
#include "command/application.hpp"
#include "core/files.hpp"
#include "core/sync.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "paste/paste.hpp"
#include "platform/clipboard_image.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace parlowen::paste {

using app::json;

namespace {

using platform::ClipboardImage;

core::Task<std::optional<ClipboardImage>> read_clipboard(platform::ClipboardImageSource& source) {
    // The channel turns the callback, which may come on any thread, into something this coroutine
    // can await.
    auto [tx, rx] = core::Channel<std::optional<ClipboardImage>>::make();
    // Our own sender goes with the callback: when the host drops it unanswered, the receive
    // below ends with nothing instead of waiting for ever.
    source.read_clipboard_image([tx = std::move(tx)](std::optional<ClipboardImage> image) { tx.send(std::move(image)); });
    auto got = co_await rx.recv();
    // Two layers of optional meet here: the outer one is empty when the sender was dropped
    // unanswered, the inner one when the source answered with no image. Both reach the caller as
    // nullopt.
    if (!got) co_return std::nullopt;
    co_return std::move(*got);
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    auto read = core::read_file(path);
    if (!read) return fail("read file: " + read.error());
    return std::vector<std::uint8_t>(read->begin(), read->end());
}

std::string now_stamp() { return paste_time_stamp(std::chrono::system_clock::now()); }

// Stores the file locally, or on the server when one is named.
core::Task<app::CommandResult> store(app::CallContext& ctx, std::optional<std::string> server_id, std::string name,
                                     std::vector<std::uint8_t> bytes) {
    if (!server_id) {
        // The lambda borrows name and bytes from this coroutine's frame, so the job has to be
        // awaited here and not left running.
        auto stored = co_await ctx.app.runtime().run_blocking([&name, &bytes]() -> Result<std::string> {
            auto folder = local_paste_dir();
            if (!folder) return std::move(folder).take_error();
            return store_local(*folder, name, bytes);
        });
        if (!stored) co_return fail(stored.error());
        co_return json(std::move(*stored));
    }
    auto uploaded = co_await upload_paste_remote(ctx.app.remote_servers(), core::system_clock(), std::move(*server_id),
                                                 std::move(name), std::move(bytes));
    if (!uploaded) co_return fail(uploaded.error());
    co_return json(std::move(*uploaded));
}

}  // namespace

core::Task<app::CommandResult> cmd_upload_clipboard_image(app::CallContext ctx, PasteTargetArgs args) {
    std::optional<std::string> server_id = std::move(args.server_id);
    // A host without a clipboard has no image to give.
    auto source = ctx.app.services().clipboard_image;
    if (!source) co_return json(nullptr);
    auto image = co_await read_clipboard(*source);
    // No image and an unreadable clipboard look the same here, so the page gets null for both and
    // no error.
    if (!image) co_return json(nullptr);
    // The source does not promise that the pixel buffer matches width and height. The encoder
    // checks that, and a mismatch is an error reply, not null.
    auto png = co_await ctx.app.runtime().run_blocking(
        [&image] { return encode_clipboard_png(image->rgba, image->width, image->height); });
    if (!png) co_return fail(png.error());
    std::string name = "paste-" + now_stamp() + ".png";
    // store takes ctx by reference, so it must be awaited while this frame still holds ctx.
    auto reply = co_await store(ctx, std::move(server_id), std::move(name), std::move(*png));
    co_return reply;
}

core::Task<app::CommandResult> cmd_upload_image_bytes(app::CallContext ctx, UploadImageBytesArgs args) {
    std::optional<std::string> server_id = std::move(args.server_id);
    // Decoding comes first, so bad input fails before a folder is made or a server contacted.
    auto bytes = core::base64_decode_strict(args.b64);
    if (!bytes) co_return fail("bad base64: " + bytes.error());
    std::string name = "paste-" + now_stamp() + "." + safe_extension(args.ext);
    auto reply = co_await store(ctx, std::move(server_id), std::move(name), std::move(*bytes));
    co_return reply;
}

core::Task<app::CommandResult> cmd_upload_local_image(app::CallContext ctx, UploadLocalImageArgs args) {
    std::optional<std::string> server_id = std::move(args.server_id);
    std::string path = std::move(args.path);
    // A local shell reads the file where it is.
    if (!server_id) co_return json(std::move(path));
    // The file lies on this machine, so it is read whole before connecting; an unreadable path
    // fails without touching the server.
    auto bytes = co_await ctx.app.runtime().run_blocking([&path] { return read_whole_file(path); });
    if (!bytes) co_return fail(bytes.error());
    // The stamp goes in front of the cleaned source name, so "/tmp/my cat.png" ends in
    // "-my_cat.png".
    std::string name = now_stamp() + "-" + safe_source_name(path);
    auto reply = co_await store(ctx, std::move(server_id), std::move(name), std::move(*bytes));
    co_return reply;
}

core::Task<app::CommandResult> cmd_clear_paste_images(app::CallContext ctx, PasteTargetArgs args) {
    std::optional<std::string> server_id = std::move(args.server_id);
    if (!server_id) {
        // clear_local reports no errors, so a missing home folder is the only failure this job
        // itself returns.
        auto removed = co_await ctx.app.runtime().run_blocking([]() -> Result<std::uint32_t> {
            auto folder = local_paste_dir();
            if (!folder) return std::move(folder).take_error();
            return clear_local(*folder);
        });
        if (!removed) co_return fail(removed.error());
        co_return json(*removed);
    }
    // Failing to connect or to open SFTP is an error, but a folder that cannot be listed counts as
    // 0 removed.
    auto removed = co_await clear_paste_remote(ctx.app.remote_servers(), core::system_clock(), std::move(*server_id));
    if (!removed) co_return fail(removed.error());
    co_return json(*removed);
}

}  // namespace parlowen::paste
