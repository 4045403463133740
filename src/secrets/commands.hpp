// The secret commands of the page: storing a server's secret, asking whether it has one, and
// copying one server's secret to another (a server duplicated with its secret).
#pragma once

#include "command/commands.hpp"

namespace parlowen::secrets {

// set_secret(serverId, secret): null, or the store's error text. The secret is stored as
// received (the empty text too); no lock, no file, no check that the server exists.
app::CommandResult cmd_set_secret(app::CallContext& ctx, app::Args& args);

// has_secret(serverId): true when an entry exists (the empty secret included).
app::CommandResult cmd_has_secret(app::CallContext& ctx, app::Args& args);

// copy_secret(fromId, toId): null; nothing happens when `fromId` has no entry.
app::CommandResult cmd_copy_secret(app::CallContext& ctx, app::Args& args);

}  // namespace parlowen::secrets
