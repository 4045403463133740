// The secret commands of the page: storing a server's secret, asking whether it has one, and
// copying one server's secret to another (a server duplicated with its secret).
#pragma once

#include "command/commands.hpp"

#include <string>

namespace parlowen::secrets {

struct SetSecretArgs {
    std::string server_id;
    std::string secret;  // wiped by the body once stored
    void describe(auto& arg) { arg("serverId", server_id); arg("secret", secret); }
};
// -> null, or the store's error text. The secret is stored as received (the empty text too); no
// lock, no file, no check that the server exists.
app::CommandResult cmd_set_secret(app::CallContext& ctx, SetSecretArgs& args);

struct HasSecretArgs {
    std::string server_id;
    void describe(auto& arg) { arg("serverId", server_id); }
};
// -> true when an entry exists (the empty secret included).
app::CommandResult cmd_has_secret(app::CallContext& ctx, HasSecretArgs& args);

struct CopySecretArgs {
    std::string from_id;
    std::string to_id;
    void describe(auto& arg) { arg("fromId", from_id); arg("toId", to_id); }
};
// -> null; nothing happens when `fromId` has no entry.
app::CommandResult cmd_copy_secret(app::CallContext& ctx, CopySecretArgs& args);

}  // namespace parlowen::secrets
