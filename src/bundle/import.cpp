#include "config/config_file.hpp"
#include "bundle/bundle_commands.hpp"
#include "bundle/bundle_document.hpp"
#include "bundle/bundle_file.hpp"
#include "bundle/bundle_io.hpp"
#include "bundle/key_files.hpp"
#include "bundle/merge.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "secrets/credentials.hpp"
#include "ssh/known_hosts_merge.hpp"

#include <mutex>

namespace parlowen::bundle {

namespace fs = std::filesystem;

namespace {

// The decoded key files, wiped when they go away.
struct DecodedKeys {
    ~DecodedKeys() {
        for (auto& b : bytes) wipe_buffer(b);
    }
    std::vector<std::vector<std::uint8_t>> bytes;
};

// Every entry's data and name are checked before the first file is written, so a bundle with
// one bad entry leaves the keys folder as it was. Answers the number of files written and fills
// the reference map.
Result<std::uint32_t> write_key_files(const std::vector<config::KeyFile>& keys, KeyRefMap& key_refs) {
    DecodedKeys decoded;
    decoded.bytes.reserve(keys.size());
    for (const auto& key : keys) {
        auto bytes = core::base64_decode_strict(key.data_b64);
        if (!bytes) return fail("invalid key data: " + bytes.error());
        decoded.bytes.push_back(std::move(*bytes));
        if (Status st = check_key_file_name(key.name); !st) return std::move(st).take_error();
    }

    const fs::path dir = config::config_dir() / "keys";
    if (Status st = core::make_private_dirs(dir); !st) return fail("create keys dir: " + st.error());
    std::uint32_t written = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const fs::path target = dir / keys[i].name;
        const auto& bytes = decoded.bytes[i];
        const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // A key file kept elsewhere and linked into the keys folder stays linked.
        if (auto st = core::replace_file(target, content, {.follow_link = true}); !st) {
            return fail("write key " + target.string() + ": " + st.error());
        }
        ++written;
        for (const auto& ref : keys[i].refs) key_refs[ref] = "keys/" + keys[i].name;
    }
    return written;
}

}  // namespace

Result<ImportSummary> apply_bundle_file(std::string_view path, std::string_view password) {
    auto file = core::read_file(fs::path(path), {.regular_only = true, .wipe = true});
    if (!file) return fail("read " + std::string(path) + ": " + file.error());
    auto document = bundle_file::unseal(*file, password);
    if (!document) return std::move(document).take_error();
    auto bundle = [&] {
        WipeOnExit wipe_document(*document);
        return read_bundle_json(*document);
    }();
    if (!bundle) return fail("invalid bundle: " + bundle.error());

    ImportSummary summary;
    KeyRefMap key_refs;
    if (!bundle->keys.empty()) {
        auto written = write_key_files(bundle->keys, key_refs);
        if (!written) return std::move(written).take_error();
        summary.keys = *written;
    }

    {
        std::lock_guard lock(config::config_lock());
        auto config = config::read_config_file();
        if (!config) return std::move(config).take_error();
        const auto counts =
            merge_into_config(*config, std::move(bundle->servers), bundle->folders, bundle->snippets, key_refs);
        if (Status st = config::write_config_file(*config); !st) return std::move(st).take_error();
        summary.added = counts.added;
        summary.updated = counts.updated;
    }

    // Whether or not a saved server has the id. A secret the store refuses is not counted, and
    // the first reason is passed on: "0 passwords restored" alone would hide a missing store.
    for (const auto& s : bundle->secrets) {
        if (Status st = secrets::write_secret(s.server_id, s.secret.view())) ++summary.secrets;
        else if (!summary.secrets_error) summary.secrets_error = st.error();
    }

    if (bundle->known_hosts) {
        if (Status st = ssh::merge_known_hosts(*bundle->known_hosts); !st) return std::move(st).take_error();
    }
    return summary;
}

}  // namespace parlowen::bundle
