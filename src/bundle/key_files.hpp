// Private-key files in the export file: collecting them from the servers' key references on
// export (one entry per distinct content, under a unique bare name), and the name rule the
// import applies before it writes one into the keys folder.
#pragma once

#include "config/records.hpp"
#include "core/result.hpp"
#include "core/unicode.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::bundle {

// For each server in order whose trimmed keyRef is not empty and not yet listed: resolve it
// with resolve_key_path and read the file (one that cannot be read is passed over); identical
// content joins the entry that has it, otherwise a new entry named after the file. The caller
// wipes each entry's data.
std::vector<config::KeyFile> collect_key_files(const std::vector<config::Server>& servers);

// The bare name a collected file is stored under: the last component of the path as text
// (bytes that are not UTF-8 become U+FFFD), "id_key" when the path has none. ':' and '\' are
// legal in a Linux file name but refused by the import, so they become '_' here: a key named
// "work:key" must not make the whole export unimportable.
std::string key_file_base_name(const std::filesystem::path& path);

// `base`, or base.2, base.3, ... : the first that no entry has as its name.
std::string unique_key_name(std::string_view base, const std::vector<config::KeyFile>& taken);

// A name the import may write into the keys folder: not empty, ".", "..", nor holding '/', ':',
// '\' or NUL. Error: "unsafe key file name in bundle: {}" with the name quoted.
Status check_key_file_name(std::string_view name);

// The name in double quotes, with '"', '\' and control characters escaped by a backslash
// ("\n", "\0", "\u{1b}").
std::string quoted_name(std::string_view name);

using core::trim_white_space;  // key references are compared trimmed

}  // namespace parlowen::bundle
