// How an imported bundle's servers, groups and snippets join the saved configuration. The
// import adds and replaces; it never removes anything, and changes nothing else (settings, the
// order of saved servers, groups beyond those appended).
#pragma once

#include "config/records.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace parlowen::bundle {

// From each reference a bundle key file lists to its new reference "keys/{name}".
using KeyRefMap = std::map<std::string, std::string, std::less<>>;

struct MergeCounts {
    std::uint32_t added = 0;
    std::uint32_t updated = 0;
};

// Servers in bundle order: a keyRef whose trimmed text the map holds takes the new reference
// (any other stays exactly as it was); the first saved server with the same id (exact, servers
// appended by this merge included) is replaced whole in its place (updated), else the server is
// appended (added). Groups are appended unless one of exactly that name exists; snippets are
// appended unless one with the same id exists, and an existing one stays unchanged.
MergeCounts merge_into_config(config::Config& config, std::vector<config::Server> servers,
                              const std::vector<config::Folder>& folders,
                              const std::vector<config::Snippet>& snippets, const KeyRefMap& key_refs);

}  // namespace parlowen::bundle
