/*
 * Folds imported servers, folders and snippets into an existing configuration. A server replaces
 * the saved one with the same id, while a folder whose name or a snippet whose id is already
 * present is skipped. The returned counts cover servers only.
 */
#include "secrets/bundle/merge.hpp"

#include "secrets/bundle/key_files.hpp"

#include <algorithm>

namespace parlowen::secrets {

MergeCounts merge_into_config(config::Config& config, std::vector<config::Server> servers,
                              const std::vector<config::Folder>& folders,
                              const std::vector<config::Snippet>& snippets, const KeyRefMap& key_refs) {
    MergeCounts counts;
    for (auto& server : servers) {
        if (server.key_ref && !key_refs.empty()) {
            // Only the lookup uses the trimmed text; a reference without an entry in the map keeps
            // its original form.
            if (auto it = key_refs.find(trim_white_space(*server.key_ref)); it != key_refs.end()) {
                server.key_ref = it->second;
            }
        }
        // The search includes servers added earlier in this loop, so two incoming ones with the
        // same new id count as one added and one updated, and the later one stays.
        auto saved = std::find_if(config.servers.begin(), config.servers.end(),
                                  [&](const config::Server& s) { return s.id == server.id; });
        if (saved != config.servers.end()) {
            *saved = std::move(server);
            ++counts.updated;
        } else {
            config.servers.push_back(std::move(server));
            ++counts.added;
        }
    }
    for (const auto& folder : folders) {
        const bool present = std::any_of(config.folders.begin(), config.folders.end(),
                                         [&](const config::Folder& f) { return f.name == folder.name; });
        if (!present) config.folders.push_back(folder);
    }
    for (const auto& snippet : snippets) {
        const bool present = std::any_of(config.snippets.begin(), config.snippets.end(),
                                         [&](const config::Snippet& s) { return s.id == snippet.id; });
        if (!present) config.snippets.push_back(snippet);
    }
    return counts;
}

}  // namespace parlowen::secrets
