/*
 * Merges imported records into a configuration held in memory, going once through each list. For
 * servers the bundle's record wins, for folders and snippets the saved one does. The key reference
 * map must be complete before the call, because references are rewritten as servers go in; loading
 * and saving the configuration is left to the caller.
 */
#include "bundle/merge.hpp"

#include "bundle/key_files.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace parlowen::bundle {

MergeCounts merge_into_config(config::Config& config, std::vector<config::Server> servers,
                              const std::vector<config::Folder>& folders,
                              const std::vector<config::Snippet>& snippets, const KeyRefMap& key_refs) {
    MergeCounts counts;
    // Saved records by id (and folders by name), first occurrence, so that a large bundle merges
    // in linear time; records added here join the index as they go in.
    std::unordered_map<std::string, std::size_t> server_at;
    for (std::size_t i = 0; i < config.servers.size(); ++i) server_at.try_emplace(config.servers[i].id, i);
    for (auto& server : servers) {
        if (server.key_ref && !key_refs.empty()) {
            if (auto it = key_refs.find(trim_white_space(*server.key_ref)); it != key_refs.end()) {
                server.key_ref = it->second;
            }
        }
        // The size is the index push_back is about to fill, so it must be taken before the append.
        // With three saved servers a new id maps to 3, and a second bundle server with that id
        // replaces the first and counts as updated.
        const auto [at, fresh] = server_at.try_emplace(server.id, config.servers.size());
        if (!fresh) {
            config.servers[at->second] = std::move(server);
            ++counts.updated;
        } else {
            config.servers.push_back(std::move(server));
            ++counts.added;
        }
    }
    std::unordered_set<std::string> folder_names;
    for (const auto& f : config.folders) folder_names.insert(f.name);
    for (const auto& folder : folders) {
        // insert reports false for a name seen before, so duplicates within the bundle are dropped
        // as well.
        if (folder_names.insert(folder.name).second) config.folders.push_back(folder);
    }
    std::unordered_set<std::string> snippet_ids;
    for (const auto& s : config.snippets) snippet_ids.insert(s.id);
    for (const auto& snippet : snippets) {
        if (snippet_ids.insert(snippet.id).second) config.snippets.push_back(snippet);
    }
    return counts;
}

}  // namespace parlowen::bundle
