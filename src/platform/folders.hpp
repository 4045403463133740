// The user's own folders.
#pragma once

#include <optional>
#include <string>

namespace parlowen::platform {

// $HOME when set and not empty, else the home folder of the user's passwd entry.
std::optional<std::string> home_dir();

}  // namespace parlowen::platform
