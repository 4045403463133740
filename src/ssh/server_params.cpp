#include "config/config_file.hpp"
#include "secrets/credentials.hpp"
#include "ssh/connect.hpp"

namespace parlowen::ssh {

namespace {

const config::Server* find_server(const config::Config& cfg, const std::string& id) {
    for (const auto& s : cfg.servers) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

// The stored secret into the field that the kind of authentication uses; nothing for other kinds.
Status read_stored_secret(const std::string& server_id, const std::string& auth, ConnectParams& params) {
    std::optional<std::string>* field = auth == "key" ? &params.passphrase : auth == "password" ? &params.password : nullptr;
    if (field == nullptr) return {};
    auto secret = secrets::read_secret(server_id);
    if (!secret) return std::move(secret).take_error();
    if (*secret) {
        *field = std::string((**secret).view());
    } else {
        field->reset();
    }
    return {};
}

}  // namespace

Result<ConnectParams> params_from_server(const std::string& server_id) {
    auto cfg = config::read_config_file();
    if (!cfg) return std::move(cfg).take_error();
    const config::Server* server = find_server(*cfg, server_id);
    if (server == nullptr) return fail("server not found");
    ConnectParams p;
    if (auto st = read_stored_secret(server->id, server->auth, p); !st) return std::move(st).take_error();
    p.host = server->host;
    p.port = server->port;
    p.user = server->user;
    p.auth = server->auth;
    p.server_id = server->id;
    p.key_path = server->key_ref;
    p.jump_server_id = server->jump;
    return p;
}

Status fill_stored_secret(ConnectParams& params) {
    if (!params.server_id) return {};
    const bool wants = (params.auth == "password" && !params.password) || (params.auth == "key" && !params.passphrase);
    if (!wants) return {};
    auto cfg = config::read_config_file();
    if (!cfg) return std::move(cfg).take_error();
    const config::Server* server = find_server(*cfg, *params.server_id);
    // The id alone proves nothing: a page call or a colliding quick-connect id must not carry a
    // saved secret to another host, port or account.
    if (server == nullptr || server->host != params.host || server->port != params.port || server->user != params.user) {
        return {};
    }
    return read_stored_secret(*params.server_id, params.auth, params);
}

}  // namespace parlowen::ssh
