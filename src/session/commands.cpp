#include "session/commands.hpp"

#include "core/text.hpp"
#include "session/session_manager.hpp"

#include <memory>
#include <utility>

namespace parlowen::session {

using app::json;

namespace {

// Queues one command for a registered session. A sender whose channel is closed means the
// session's writer has gone (it ended, or its terminal stopped taking input): the command is
// refused rather than queued where nobody will read it.
core::Task<app::CommandResult> queue_command(app::CallContext& ctx, const std::string& id, SessionCommand command) {
    auto maps = co_await ctx.app.sessions().lock();
    auto it = maps->senders.find(id);
    if (it == maps->senders.end()) co_return fail("no such session");
    if (!it->second.send(std::move(command))) co_return fail("session closed");
    co_return json(nullptr);
}

}  // namespace

core::Task<app::CommandResult> cmd_ssh_send(app::CallContext ctx, app::Args args) {
    auto bytes = core::base64_decode_strict(args.str(1));
    if (!bytes) co_return fail("bad base64: " + bytes.error());
    SessionCommand command(Data{std::move(*bytes)});
    co_return co_await queue_command(ctx, args.str(0), std::move(command));
}

core::Task<app::CommandResult> cmd_ssh_resize(app::CallContext ctx, app::Args args) {
    // Decoded as unsigned 32-bit values already; 0 is passed on like any other size.
    Resize size;
    size.cols = static_cast<std::uint32_t>(args.num(1));
    size.rows = static_cast<std::uint32_t>(args.num(2));
    SessionCommand command(size);
    co_return co_await queue_command(ctx, args.str(0), std::move(command));
}

core::Task<app::CommandResult> cmd_ssh_ack(app::CallContext ctx, app::Args args) {
    auto maps = co_await ctx.app.sessions().lock();
    if (auto it = maps->flows.find(args.str(0)); it != maps->flows.end()) acknowledge(*it->second, args.num(1));
    co_return json(nullptr);
}

core::Task<app::CommandResult> cmd_ssh_disconnect(app::CallContext ctx, app::Args args) {
    const std::string& id = args.str(0);
    auto maps = co_await ctx.app.sessions().lock();
    if (auto it = maps->senders.find(id); it != maps->senders.end()) {
        // A closed channel takes nothing; the writer has gone and the close is moot.
        (void)it->second.send(SessionCommand(Close{}));
        maps->senders.erase(it);  // the last sender gone ends the channel after the Close
    }
    maps->flows.erase(id);
    co_return json(nullptr);
}

}  // namespace parlowen::session
