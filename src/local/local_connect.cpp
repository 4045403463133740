/*
 * Turns the `params` value of a connect call into a running, registered shell session. The JSON is
 * first read into LocalParams through one field table that serves both the object and the array
 * form, and nothing is started unless that succeeds. The launch is then built, the shell started
 * on a pseudo-terminal, and both handed by move to start_session_io, which runs the session. Only
 * an opened session is registered, and the caller gets its id after that.
 */
#include "local/local.hpp"

#include "command/args.hpp"
#include "config/config_file.hpp"
#include "local/shell_command.hpp"
#include "session/commands.hpp"

#include <array>
#include <limits>
#include <string_view>

namespace parlowen::local {

namespace {

using json = nlohmann::json;

Status read_opt_string(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    if (!v.is_string()) return fail(app::invalid_type(v, "a string"));
    out = v.get<std::string>();
    return {};
}

// Accepts whole numbers from 0 to 4294967295. Both integer branches are needed because the JSON
// library keeps signed and unsigned integers apart, and a signed one may still be in range. So -1
// and 4294967296 are invalid values, while 80.0 is an invalid type. On failure `out` keeps what it
// held.
Status read_u32(const json& v, std::uint32_t& out) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > max) return fail(app::invalid_value(v, "u32"));
        out = static_cast<std::uint32_t>(n);
        return {};
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return fail(app::invalid_value(v, "u32"));
        out = static_cast<std::uint32_t>(n);
        return {};
    }
    return fail(app::invalid_type(v, "u32"));  // floats (80.0 too), null and the rest
}

// One row per parameter: the object form finds it by `key`, the array form by its position in the
// table. Lambdas without captures convert to plain function pointers, which lets the table be
// constexpr.
struct Field {
    std::string_view key;
    Status (*read)(const json&, LocalParams&);
};

// Declaration order: the order of the array form.
constexpr std::array<Field, 5> kFields{{
    {"shell", [](const json& v, LocalParams& p) { return read_opt_string(v, p.shell); }},
    {"cwd", [](const json& v, LocalParams& p) { return read_opt_string(v, p.cwd); }},
    {"cols", [](const json& v, LocalParams& p) { return read_u32(v, p.cols); }},
    {"rows", [](const json& v, LocalParams& p) { return read_u32(v, p.rows); }},
    {"startup", [](const json& v, LocalParams& p) { return read_opt_string(v, p.startup); }},
}};

}  // namespace

Result<LocalParams> read_local_params(const json& value) {
    LocalParams params;
    if (value.is_object()) {
        // Members in the tree's (byte) order of their keys; unknown keys are passed over.
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (const Field& f : kFields) {
                if (f.key != it.key()) continue;
                if (auto st = f.read(it.value(), params); !st) return std::move(st).take_error();
            }
        }
        return params;
    }
    if (value.is_array()) {
        if (value.size() > kFields.size()) {
            return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        }
        // A short array leaves the remaining fields at their defaults: ["zsh", null, 120] gives
        // 120 columns and still 24 rows, and [] changes nothing.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (auto st = kFields[i].read(value[i], params); !st) return std::move(st).take_error();
        }
        return params;
    }
    return fail(app::invalid_type(value, "struct LocalParams"));
}

Result<OpenedSession> open_local_session(app::App& app, LocalParams params) {
    std::string id = config::new_record_id();
    const std::string program = params.shell ? *params.shell : login_shell();
    const ShellLaunch launch = build_launch(program, params.cwd, own_environment());
    // A terminal's size is held in 16-bit fields, so only the low 16 bits survive: 65616 columns
    // become 80.
    auto pty = ForkPty::start(launch, static_cast<std::uint16_t>(params.cols), static_cast<std::uint16_t>(params.rows));
    if (!pty) return std::move(pty).take_error();
    // Enter on a terminal is CR; the line discipline turns it into the shell's newline.
    Chunk first_input;
    // "ls" becomes the three bytes "ls" and CR. An empty startup must add no CR, or the shell
    // would get an Enter nobody asked for; the empty chunk tells start_session_io to queue
    // nothing.
    if (params.startup && !params.startup->empty()) {
        first_input.assign(params.startup->begin(), params.startup->end());
        first_input.push_back('\r');
    }
    return start_session_io(session::session_services(app), std::move(id), std::move(pty).value(),
                            std::move(first_input), core::system_clock());
}

core::Task<app::CommandResult> cmd_local_connect(app::CallContext ctx, LocalConnectArgs args) {
    auto params = read_local_params(args.params);
    if (!params) co_return fail(app::invalid_args("params", ctx.command, params.error()));
    auto opened = open_local_session(ctx.app, std::move(params).value());
    if (!opened) co_return fail(opened.error());
    // Registration is awaited before the id is returned, so a command that uses the id finds the
    // session in the table.
    auto id = co_await session::register_opened(ctx.app.sessions(), std::move(opened).value());
    co_return app::json(std::move(id));
}

}  // namespace parlowen::local
