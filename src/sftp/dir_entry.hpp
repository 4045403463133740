// Listing rows shared by the local and the remote file panes: one record per entry, its fixed
// JSON form and the order the panes show (folders first, then by lower-cased name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace parlowen::sftp {

struct DirEntry {
    std::string name;        // the entry's own name, UTF-8
    std::string path;        // the folder's path joined with the name
    bool is_dir = false;
    std::uint64_t size = 0;  // bytes
    std::uint64_t mtime = 0; // whole seconds since 1970-01-01 UTC; 0 when earlier or unknown

    bool operator==(const DirEntry&) const = default;
};

// Compact JSON array of objects with the keys "name", "path", "isDir", "size", "mtime" in that
// order; "[]" for none. Bytes that are not valid UTF-8 are written as U+FFFD, so it never fails.
std::string serialize_dir_entries(std::vector<DirEntry> entries);

// The name as the listing order compares it: the full Unicode lower-case mapping (root locale,
// final sigma included), UTF-8. Bytes that are not valid UTF-8 are kept as they are.
std::string listing_key(const std::string& name);

// True when `a` sorts before `b`: a folder before a file; within one kind the listing keys byte
// by byte, a key that is a leading part of the other first. Equal keys compare equal, so a
// stable sort keeps their order.
bool compare_dir_entries(const DirEntry& a, const DirEntry& b);

// Stable sort under compare_dir_entries, lower-casing each name once rather than per comparison.
void sort_dir_entries(std::vector<DirEntry>& entries);

}  // namespace parlowen::sftp
