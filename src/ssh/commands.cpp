#include "ssh/commands.hpp"

#include "config/config_file.hpp"
#include "ssh/known_hosts.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace parlowen::ssh {

app::CommandResult cmd_forget_host_key(app::CallContext&, ForgetHostKeyArgs& args) {
    const std::string& host = args.host;
    const std::uint16_t port = args.port;

    std::lock_guard lock(config::config_lock());
    const auto path = known_hosts_path();
    auto text = read_known_hosts(path);
    if (!text) return std::move(text).take_error();
    auto kept = drop_host_lines(*text, host, port);
    // Empty lines at the top would stay there for good (learning a key keeps every other line
    // and appends), and forgetting the last key would make one: the file starts with an entry,
    // or is empty when none is left.
    const auto first = std::find_if(kept.begin(), kept.end(), [](std::string_view line) { return !line.empty(); });
    kept.erase(kept.begin(), first);
    const std::string rewritten = kept.empty() ? std::string() : join_known_hosts_lines(kept);
    if (Status written = config::write_file_atomic(path, rewritten); !written) {
        return std::move(written).take_error();
    }
    return app::json(nullptr);
}

}  // namespace parlowen::ssh
