/*
 * Runs the secret commands on top of the credential store. Store errors are passed on; otherwise
 * the answer is null or a boolean, so the secret itself is not sent back.
 */
#include "secrets/commands.hpp"

#include "secrets/credentials.hpp"

namespace parlowen::secrets {

using app::json;

app::CommandResult cmd_set_secret(app::CallContext&, SetSecretArgs& args) {
    // The status is kept, not returned at once, so that the secret is wiped after a failed write
    // too.
    Status stored = write_secret(args.server_id, args.secret);
    // Our decoded copy of the secret is not needed any more.
    wipe(args.secret);
    if (!stored) return std::move(stored).take_error();
    return json(nullptr);
}

app::CommandResult cmd_has_secret(app::CallContext&, HasSecretArgs& args) {
    auto secret = read_secret(args.server_id);
    if (!secret) return std::move(secret).take_error();
    return json(secret->has_value());
}

app::CommandResult cmd_copy_secret(app::CallContext&, CopySecretArgs& args) {
    auto secret = read_secret(args.from_id);
    if (!secret) return std::move(secret).take_error();
    if (!secret->has_value()) return json(nullptr);
    if (Status s = write_secret(args.to_id, (*secret)->view()); !s) return std::move(s).take_error();
    return json(nullptr);
}

}  // namespace parlowen::secrets
