/*
 * Answers the two usage commands with totals as JSON text, or with the error of the call that
 * failed; the file-reading local scan is handed to run_blocking, while the remote call is awaited
 * in place.
 */
#include "command/application.hpp"
#include "usage/usage.hpp"

namespace parlowen::usage {

core::Task<app::CommandResult> cmd_usage_today(app::CallContext ctx) {
    // One reading of the clock fixes the window before the wait begins.
    const WallTime now = std::chrono::system_clock::now();
    auto totals = co_await ctx.app.runtime().run_blocking([now] { return scan_local_usage(now); });
    if (!totals) co_return fail(totals.error());
    co_return app::JsonText{serialize_usage_totals(*totals)};
}

core::Task<app::CommandResult> cmd_usage_remote(app::CallContext ctx, UsageRemoteArgs args) {
    std::string server_id = std::move(args.server_id);
    const WallTime now = std::chrono::system_clock::now();
    auto totals = co_await usage_remote(ctx.app.remote_servers(), core::system_clock(), std::move(server_id), now);
    if (!totals) co_return fail(totals.error());
    co_return app::JsonText{serialize_usage_totals(*totals)};
}

}  // namespace parlowen::usage
