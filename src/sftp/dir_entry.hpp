// Listing rows shared by the local and the remote file panes: one record per entry, its fixed
// JSON form and the order the panes show (folders first, then by lower-cased name).
//
// Names are bytes, on a server and on this machine alike, and need not be UTF-8. The page sees
// text, with U+FFFD in place of what is not UTF-8, so two names may look the same there; such a
// row also carries its exact bytes ("nameRaw", "pathRaw", standard base64), which the page hands
// back with every command on that entry (a PathArg), so that a command always acts on the entry
// the user picked.
#pragma once


#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::sftp {

struct DirEntry {
    std::string name;        // the entry's own name, its exact bytes
    std::string path;        // the folder's path joined with the name, exact bytes
    bool is_dir = false;
    std::uint64_t size = 0;  // bytes
    std::uint64_t mtime = 0; // whole seconds since 1970-01-01 UTC; 0 when earlier or unknown

    bool operator==(const DirEntry&) const = default;
};

// Compact JSON array of objects with the keys "name", "path", "isDir", "size", "mtime" in that
// order; "[]" for none. Bytes that are not valid UTF-8 are written as U+FFFD, so it never fails;
// a name or path that has such bytes is followed by "nameRaw" or "pathRaw", its raw_form.
std::string serialize_dir_entries(std::vector<DirEntry> entries);

// The exact bytes of a name or path in a form that survives JSON: their standard base64 when
// they are not valid UTF-8, none when the text says them exactly.
std::optional<std::string> raw_form(std::string_view bytes);

// The name as the listing order compares it: the full Unicode lower-case mapping (root locale,
// final sigma included), UTF-8. Bytes that are not valid UTF-8 are kept as they are.
std::string listing_key(const std::string& name);

// True when `a` sorts before `b`: a folder before a file; within one kind the listing keys byte
// by byte, a key that is a leading part of the other first. Equal keys compare equal, so a
// stable sort keeps their order.
bool compare_dir_entries(const DirEntry& a, const DirEntry& b);

// Stable sort under compare_dir_entries, lower-casing each name once rather than per comparison.
void sort_dir_entries(std::vector<DirEntry>& entries);

// "\"{name}\" already exists", `name` the last part of `path` (local or remote) as text: the
// answer to a new folder or a rename onto a name that is taken, in both panes alike.
std::string name_taken_text(std::string_view path);

}  // namespace parlowen::sftp
