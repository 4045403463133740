#include "ssh/session.hpp"

#include "command/args.hpp"
#include "config/config_file.hpp"
#include "core/json.hpp"
#include "core/unicode.hpp"
#include "session/commands.hpp"
#include "ssh/connect.hpp"
#include "ssh/connect_params_json.hpp"
#include "ssh/connection.hpp"
#include "ssh/session_forwards.hpp"
#include "ssh/session_io.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace parlowen::ssh {

namespace {

// Shell set-up: a session channel with a pseudo-terminal and a shell, or the error text.
core::Task<Result<std::shared_ptr<Channel>>> open_shell(ConnectionPtr connection, std::string term, std::uint32_t cols,
                                                        std::uint32_t rows) {
    ChannelOptions options;
    options.delivery_spacing = ssh_output_spacing;
    auto opened = co_await connection->open_session(options);
    if (!opened) co_return fail("open channel failed: " + opened.error());
    std::shared_ptr<Channel> channel = std::move(opened).value();
    if (auto pty = co_await channel->request_pty(std::move(term), cols, rows); !pty) {
        co_return fail("request_pty failed: " + pty.error());
    }
    if (auto shell = co_await channel->request_shell(); !shell) {
        co_return fail("request_shell failed: " + shell.error());
    }
    co_return channel;
}

}  // namespace

std::string apply_tmux_preset(std::string_view startup, bool preset) {
    const std::string_view t = core::trim_white_space(startup);
    const bool is_tmux = t == "tmux" || (t.size() > 4 && t.substr(0, 4) == "tmux" && t[4] == ' ');
    if (preset && is_tmux) {
        return std::string(t) + R"( \; set -g mouse on \; set -g escape-time 0 \; set -ga terminal-overrides ',*:Tc')";
    }
    return std::string(t);
}

std::string cd_line(std::string_view cwd) {
    const std::string_view folder = core::trim_white_space(cwd);
    if (folder.empty()) return {};
    std::string line = "cd '";
    for (const char c : folder) {
        if (c == '\'') {
            line += "'\\''";
        } else {
            line += c;
        }
    }
    line += "'\n";
    return line;
}

std::string startup_input(const std::optional<std::string>& cwd, const std::optional<std::string>& startup,
                          bool preset) {
    // A remote shell reads a line feed as Enter: no carriage return.
    std::string input;
    if (cwd) input += cd_line(*cwd);
    if (startup) {
        const std::string command = apply_tmux_preset(*startup, preset);
        if (!command.empty()) {
            input += command;
            input += '\n';
        }
    }
    return input;
}

core::Task<Result<session::OpenedSession>> open_ssh_session(app::App& app, ConnectParams params, core::Clock& clock) {
    std::string id = config::new_record_id();
    const session::SessionServices services = session::session_services(app);

    // A newly pinned key is reported ("ssh-first-key") by the connect itself, before sign-in.
    auto connecting = connect_with_timeout(params, core::system_clock(), first_key_event(app.emitter()));
    auto connected = co_await std::move(connecting);
    if (!connected) co_return std::move(connected).take_error();
    SshConnection connection = std::move(connected).value();

    // One deadline for the three steps; on failure `connection` goes with this frame, which
    // closes the target and then its jump legs.
    auto setup = open_shell(connection.handle, params.term, params.cols, params.rows);
    auto shell = co_await core::with_timeout(clock, shell_setup_limit, std::move(setup));
    if (!shell) co_return fail("shell setup timed out (20s)");
    if (!*shell) co_return std::move(*shell).take_error();
    std::shared_ptr<Channel> channel = std::move(*shell).value();

    if (const std::string input = startup_input(params.cwd, params.startup, params.apply_quor_preset); !input.empty()) {
        // A failed send leaves a shell without its start-up input, which is still a session.
        (void)co_await channel->write(std::vector<std::uint8_t>(input.begin(), input.end()));
    }

    if (params.server_id) register_live_connection(*params.server_id, connection.handle);
    std::vector<TaskHandle> forwards = spawn_forwards(services, id, connection.handle, params.forwards);

    auto [sender, receiver] = session::CommandChannel::make();
    auto shutdown = std::make_shared<ShutdownSignal>();
    const auto executor = app.runtime().executor();
    auto writing = ssh_writer_task(channel, std::move(receiver), shutdown);
    TaskHandle writer = spawn_abortable(executor, std::move(writing));
    auto flow = std::make_shared<session::FlowControl>();

    ReaderParts parts;
    parts.id = id;
    parts.channel = std::move(channel);
    parts.shutdown = std::move(shutdown);
    parts.writer = std::move(writer);
    parts.forwards = std::move(forwards);
    parts.flow = flow;
    parts.connection = std::move(connection);
    auto reading = ssh_reader_task(services, std::move(parts), clock);
    app.runtime().spawn(std::move(reading));

    session::OpenedSession opened;
    opened.id = std::move(id);
    opened.sender = std::move(sender);
    opened.flow = std::move(flow);
    co_return opened;
}

core::Task<app::CommandResult> cmd_ssh_connect(app::CallContext ctx, SshConnectArgs args) {
    auto decoded = read_connect_params(args.params);
    // The record carries the password or passphrase as the page sent it: once read, its copy
    // is wiped rather than only freed (the decoded parameters wipe their own).
    core::wipe_json_strings(args.params);
    if (!decoded) co_return fail(app::invalid_args("params", ctx.command, decoded.error()));
    ConnectParams params = std::move(decoded).value();

    // Blocking: the configuration file and the credential store.
    auto filled = co_await ctx.app.runtime().run_blocking([&params] { return fill_stored_secret(params); });
    if (!filled) co_return fail(filled.error());

    auto opened = co_await open_ssh_session(ctx.app, std::move(params));
    if (!opened) co_return fail(opened.error());

    auto id = co_await session::register_opened(ctx.app.sessions(), std::move(opened).value());
    co_return app::json(std::move(id));
}

}  // namespace parlowen::ssh
