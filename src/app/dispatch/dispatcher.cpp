// Receiving end of the page's commands: select by exact name, decode the arguments in table
// order, run the body at once (sync) or as a task (async), and answer exactly once.
#include "app/app.hpp"
#include "app/command_table.hpp"
#include "core/sync.hpp"

namespace parlowen::app {

std::string command_not_found(std::string_view name) {
    std::string out = "Command ";
    out.append(name).append(" not found");
    return out;
}

namespace {

void answer(Reply& reply, const CommandResult& result) {
    if (result.ok()) {
        reply.ok_json_text(result.json_text());
    } else {
        reply.err(result.error());
    }
}

void forget_body(const CommandSpec& spec, CommandRequest& req) {
    if (auto* body = std::get_if<json>(&req.args); body != nullptr && spec.sensitive) core::wipe_json_strings(*body);
    req.args = json();
}

core::Task<void> run_async(App& app, const CommandSpec& spec, CommandRequest req) {
    CallContext ctx{app, std::move(req.name), std::move(req.caller)};
    auto args = decode_args(spec.name, spec.args(), req.args);
    // Decoded arguments belong to the body; the raw body is no longer needed.
    forget_body(spec, req);
    if (!args) {
        req.reply.err(args.error());
        co_return;
    }
    answer(req.reply, co_await spec.async_body(std::move(ctx), std::move(args).value()));
}

}  // namespace

bool dispatch_command(App& app, CommandRequest& req) {
    const CommandSpec* spec = find_command(req.name);
    if (spec == nullptr) return false;

    if (spec->mode == Mode::Sync) {
        auto args = decode_args(spec->name, spec->args(), req.args);
        forget_body(*spec, req);
        if (!args) {
            req.reply.err(args.error());
            return true;
        }
        CallContext ctx{app, req.name, req.caller};
        answer(req.reply, spec->sync_body(ctx, args.value()));
        return true;
    }

    // Nothing is decoded here: the whole request moves into its task.
    if (spec->ordered) {
        app.input_lane().submit(run_async(app, *spec, std::move(req)));
    } else {
        app.runtime().spawn(run_async(app, *spec, std::move(req)));
    }
    return true;
}

}  // namespace parlowen::app
