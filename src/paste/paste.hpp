// Image pastes: an image pasted or dropped into a pane is stored as a file in a paste folder
// (~/.parlowen/pastes on this machine, or under the home folder of the pane's server over SFTP)
// and its path given back for the page to type. Names are built from a time stamp and only
// letters, digits and a few marks, so nothing a page or a file name brings can change where the
// file goes or what a typed shell line does.
#pragma once

#include "command/commands.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "usage/remote_files.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::paste {

using usage::RemoteServers;

// The folder under the home folder, locally and remotely.
inline constexpr std::string_view kPasteFolder = ".parlowen/pastes";
// Each SFTP step of an upload or a clear.
inline constexpr std::chrono::seconds kStepLimit{20};

// ~/.parlowen/pastes (not created); fails with "no home dir".
Result<std::filesystem::path> local_paste_dir();

// The local time as "YYYYMMDD-HHMMSS.mmm".
std::string paste_time_stamp(std::chrono::system_clock::time_point t);
// `ext` when it is 1 to 8 ASCII letters or digits, else "png".
std::string safe_extension(std::string_view ext);
// The last component of a local path reduced to ASCII letters, digits, ".", "_" and "-" (others
// become "_"), without leading "." or "-"; "image.png" when nothing is left or there is no name.
std::string safe_source_name(std::string_view path);

// A PNG (RGBA, 8 bits a channel) of the first width x height x 4 bytes of `rgba`. Fails with
// "invalid clipboard image data" when there are fewer, or "png encode: {}".
Result<std::vector<std::uint8_t>> encode_clipboard_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                       std::uint32_t height);

// Writes `bytes` as `name` in `folder`, creating the folder and its parents; replies the path.
// Fails with "create dir: {}" or "write: {}".
Result<std::string> store_local(const std::filesystem::path& folder, std::string_view name,
                                std::span<const std::uint8_t> bytes);
// Removes the files (not the folders) directly inside `folder`; a missing folder gives 0.
std::uint32_t clear_local(const std::filesystem::path& folder);

// Over a connection of its own: <home>/.parlowen/pastes/<name>; replies the remote path.
core::Task<Result<std::string>> upload_paste_remote(RemoteServers& servers, core::Clock& clock, std::string server_id,
                                                    std::string name, std::vector<std::uint8_t> bytes);
// Removes the files directly inside the server's paste folder; replies how many went.
core::Task<Result<std::uint32_t>> clear_paste_remote(RemoteServers& servers, core::Clock& clock,
                                                     std::string server_id);

// Command bodies (asynchronous). Without a server id the paste folder is this machine's.

// upload_clipboard_image and clear_paste_images: where the pastes go.
struct PasteTargetArgs {
    std::optional<std::string> server_id;
    void describe(auto& arg) { arg("serverId", server_id); }
};
core::Task<app::CommandResult> cmd_upload_clipboard_image(app::CallContext ctx, PasteTargetArgs args);
core::Task<app::CommandResult> cmd_clear_paste_images(app::CallContext ctx, PasteTargetArgs args);

struct UploadImageBytesArgs {
    std::optional<std::string> server_id;
    std::string b64;  // the image, standard base64
    std::string ext;
    void describe(auto& arg) { arg("serverId", server_id); arg("b64", b64); arg("ext", ext); }
};
core::Task<app::CommandResult> cmd_upload_image_bytes(app::CallContext ctx, UploadImageBytesArgs args);

struct UploadLocalImageArgs {
    std::optional<std::string> server_id;
    std::string path;
    void describe(auto& arg) { arg("serverId", server_id); arg("path", path); }
};
core::Task<app::CommandResult> cmd_upload_local_image(app::CallContext ctx, UploadLocalImageArgs args);

}  // namespace parlowen::paste
