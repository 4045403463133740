// Host keys that arrive in an imported export bundle, merged into our known_hosts. A pin we
// hold always wins: the merge only appends keys we have no line for, and never replaces one.
#pragma once

#include "core/result.hpp"

#include <string>
#include <string_view>

namespace parlowen::ssh {

// The merged file text: the stored lines that are not blank (untrimmed, in order), then each
// imported line, trimmed of Unicode white space, whose key part (the text before its first
// space, or all of it) no stored line has. Blank imported lines are skipped; the set of stored
// key parts does not grow while appending, so two imported lines with the same new key part
// both stay. Lines joined by LF, one final LF.
std::string merge_known_hosts_text(std::string_view stored, std::string_view imported);

// Under config_lock: reads known_hosts (a missing file is empty), rewrites it with the merged
// text by write_file_atomic even when nothing was added, and answers the write's error
// unchanged. A file that exists but cannot be read as UTF-8 text is left untouched and its
// read error ("read {path}: {cause}") is answered instead: rewriting it from an empty reading
// would throw away every pin it holds.
Status merge_known_hosts(std::string_view imported);

}  // namespace parlowen::ssh
