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

core::Task<app::CommandResult> cmd_ssh_send(app::CallContext ctx, SshSendArgs args) {
    auto bytes = core::base64_decode_strict(args.b64);
    if (!bytes) co_return fail("bad base64: " + bytes.error());
    SessionCommand command(Data{std::move(*bytes)});
    co_return co_await queue_command(ctx, args.session_id, std::move(command));
}

core::Task<app::CommandResult> cmd_ssh_resize(app::CallContext ctx, SshResizeArgs args) {
    // 0 is passed on like any other size.
    Resize size;
    size.cols = args.cols;
    size.rows = args.rows;
    SessionCommand command(size);
    co_return co_await queue_command(ctx, args.session_id, std::move(command));
}

core::Task<app::CommandResult> cmd_ssh_ack(app::CallContext ctx, SshAckArgs args) {
    auto maps = co_await ctx.app.sessions().lock();
    if (auto it = maps->flows.find(args.session_id); it != maps->flows.end()) acknowledge(*it->second, args.bytes);
    co_return json(nullptr);
}

core::Task<app::CommandResult> cmd_ssh_disconnect(app::CallContext ctx, SshDisconnectArgs args) {
    const std::string& id = args.session_id;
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
