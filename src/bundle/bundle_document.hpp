// The JSON document inside the export file. Written compact with the members in the order
// version, folders, servers, snippets, secrets, keys, known_hosts; read strictly in one pass
// (members in any order, a member given twice is an error, unknown members are skipped, and
// an array of the seven values in that order reads the same), every message with its line and
// column.
#pragma once

#include "config/records.hpp"
#include "core/result.hpp"
#include "secrets/credentials.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::bundle {

struct BundleSecret {
    std::string server_id;
    secrets::SecretText secret;
};

// Move-only, since it holds secrets; the key files' data is wiped when it goes away.
struct Bundle {
    Bundle() = default;
    Bundle(Bundle&&) = default;
    Bundle& operator=(Bundle&&) = default;
    ~Bundle();

    std::uint32_t version = 1;
    std::vector<config::Folder> folders;
    std::vector<config::Server> servers;
    std::vector<config::Snippet> snippets;
    // In document order; each id once (a member repeated in the document keeps its last value).
    std::vector<BundleSecret> secrets;
    std::vector<config::KeyFile> keys;
    std::optional<std::string> known_hosts;
};

// The document text; the caller wipes it. Its buffer is sized once, before the first secret
// goes in, so no reallocation leaves a freed copy of a secret or a key behind.
std::string write_bundle_json(const Bundle& bundle);

// Reads the whole text as one document. Errors are the reader's message with its position
// ("missing field `keys` at line 1 column 80"); the caller puts "invalid bundle: " in front.
Result<Bundle> read_bundle_json(std::string_view text);

}  // namespace parlowen::bundle
