// The SFTP window of a saved server: one per server, labelled "sftp-<id>", loading the page as
// the file manager of that server.
#pragma once

#include "command/commands.hpp"
#include "command/window_host.hpp"

#include <string>
#include <string_view>

namespace parlowen::sftp {

struct OpenSftpWindowArgs {
    std::string server_id;
    void describe(auto& arg) { arg("serverId", server_id); }
};
// -> null | read_config_file's error | "open sftp window: {host error}"
core::Task<app::CommandResult> cmd_open_sftp_window(app::CallContext ctx, OpenSftpWindowArgs args);

// The body of open_sftp_window on a given host: brings an open window forward, else reads the
// configuration for the title and creates the window.
app::CommandResult open_sftp_window(app::WindowHost& host, const std::string& server_id);

// "sftp-" followed by the id, as given.
std::string sftp_window_label(std::string_view server_id);

// The window for `server_id` with `title`: the page with the id percent-encoded in its query,
// 980 x 640 (at least 640 x 400), on the page's own background colour.
app::WindowSpec sftp_window_spec(std::string_view server_id, std::string title);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX: the id can neither end the query value early
// ("&", "#") nor change when the page decodes it ("+", "%").
std::string percent_encode(std::string_view text);

}  // namespace parlowen::sftp
