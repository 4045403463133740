#include "ssh/commands.hpp"

#include "config/config_file.hpp"
#include "ssh/known_hosts.hpp"

#include <cstdint>
#include <mutex>

namespace parlowen::ssh {

app::CommandResult cmd_forget_host_key(app::CallContext&, app::Args& args) {
    const std::string& host = args.str(0);
    const auto port = static_cast<std::uint16_t>(args.num(1));

    std::lock_guard lock(config::config_lock());
    const auto path = known_hosts_path();
    auto text = read_known_hosts(path);
    if (!text) return std::move(text).take_error();
    const auto kept = drop_host_lines(*text, host, port);
    if (Status written = config::write_file_atomic(path, join_known_hosts_lines(kept)); !written) {
        return std::move(written).take_error();
    }
    return app::json(nullptr);
}

}  // namespace parlowen::ssh
