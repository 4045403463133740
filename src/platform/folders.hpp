// The user's own folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace parlowen::platform {

// $HOME when set and not empty, else the home folder of the user's passwd entry.
std::optional<std::string> home_dir();

// The user's Desktop and Downloads folders from the XDG user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs, XDG_DESKTOP_DIR and XDG_DOWNLOAD_DIR), else home_dir() with
// "Desktop" or "Downloads". None when that is not an existing folder, or is the home folder
// itself (how user-dirs turns a folder off). Read anew on every call.
std::optional<std::string> desktop_dir();
std::optional<std::string> downloads_dir();

// The folder that holds the running executable; none when the system does not say.
std::optional<std::filesystem::path> executable_dir();

}  // namespace parlowen::platform
