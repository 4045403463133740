// The host-key command of the page: forgetting what known_hosts remembers of one host and port,
// so that the next connection meets the host as new.
#pragma once

#include "command/commands.hpp"

#include <cstdint>
#include <string>

namespace parlowen::ssh {

struct ForgetHostKeyArgs {
    std::string host;
    std::uint16_t port = 0;
    void describe(auto& arg) { arg("host", host); arg("port", port); }
};
// Drops every known_hosts line of host:port and rewrites the file under config_lock, also when
// nothing was dropped; a missing file becomes a file holding one line feed. A file that cannot
// be read as UTF-8 is left as it is and the call fails with the read error. Other errors: those
// of write_file_atomic.
app::CommandResult cmd_forget_host_key(app::CallContext& ctx, ForgetHostKeyArgs& args);

}  // namespace parlowen::ssh
