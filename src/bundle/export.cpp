#include "config/config_file.hpp"
#include "bundle/bundle_commands.hpp"
#include "bundle/bundle_document.hpp"
#include "bundle/bundle_file.hpp"
#include "bundle/bundle_io.hpp"
#include "bundle/key_files.hpp"
#include "core/files.hpp"
#include "secrets/credentials.hpp"
#include "ssh/known_hosts.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace parlowen::bundle {

namespace {

// null when the file is missing or cannot be read as UTF-8 text.
std::optional<std::string> known_hosts_text() {
    const auto path = ssh::known_hosts_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    auto text = ssh::read_known_hosts(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// One entry per distinct non-empty id that has a stored secret (the empty one included).
std::vector<BundleSecret> stored_secrets(const std::vector<config::Server>& servers) {
    std::vector<BundleSecret> out;
    for (const auto& server : servers) {
        if (server.id.empty()) continue;
        if (std::any_of(out.begin(), out.end(), [&](const BundleSecret& s) { return s.server_id == server.id; }))
            continue;
        auto secret = secrets::read_secret(server.id);
        if (!secret || !secret->has_value()) continue;
        out.push_back(BundleSecret{server.id, std::move(**secret)});
    }
    return out;
}

}  // namespace

Result<ExportSummary> write_bundle_file(std::string_view path, std::string_view password, bool include_keys) {
    if (password.empty()) return fail("master password must not be empty");
    // No lock: servers.toml is only ever replaced whole, so this sees one version of it.
    auto config = config::read_config_file();
    if (!config) return std::move(config).take_error();

    Bundle bundle;
    bundle.folders = std::move(config->folders);
    bundle.servers = std::move(config->servers);
    bundle.snippets = std::move(config->snippets);
    bundle.secrets = stored_secrets(bundle.servers);
    if (include_keys) bundle.keys = collect_key_files(bundle.servers);
    bundle.known_hosts = known_hosts_text();

    ExportSummary summary;
    summary.servers = static_cast<std::uint32_t>(bundle.servers.size());
    summary.secrets = static_cast<std::uint32_t>(bundle.secrets.size());
    summary.keys = static_cast<std::uint32_t>(bundle.keys.size());

    auto file = [&] {
        std::string document = write_bundle_json(bundle);
        WipeOnExit wipe_document(document);
        return bundle_file::seal(document, password);
    }();
    if (!file) return std::move(file).take_error();

    // Exporting over a link writes the file it leads to, and the link stays.
    if (auto st = core::replace_file(std::filesystem::path(path), *file, {.follow_link = true}); !st) {
        return fail("write " + std::string(path) + ": " + st.error());
    }
    return summary;
}

}  // namespace parlowen::bundle
