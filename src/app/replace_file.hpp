// Replacing a file without ever losing it: the new content goes to a file beside the target,
// reaches the disk, and is renamed over the target, so a failed write leaves the old file whole.
#pragma once

#include "core/result.hpp"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace parlowen::app {

// Stores `bytes` at `path` (relative paths against the working folder). A new file is created
// with `create_mode` less the umask. With `keep_mode`, a file that exists keeps its permission
// bits (and, where we may, its owner); without it the replacement gets `create_mode` too. A
// symbolic link stays a link: the file it leads to is replaced. The error is the cause only;
// callers frame it.
Status replace_file(const std::string& path, std::string_view bytes, mode_t create_mode, bool keep_mode);

}  // namespace parlowen::app
