// Handing a local path to the desktop: open it with its default application, or show it
// selected in the file manager.
#pragma once

#include "core/result.hpp"

#include <filesystem>

namespace parlowen::platform {

// Opens a file or folder with the desktop's default application for it. Returns once the
// desktop has accepted the request; does not wait for the application. The error is the
// desktop's own message.
Status open_with_default_app(const std::filesystem::path& path);

// Shows the item selected in the file manager (org.freedesktop.FileManager1.ShowItems); when no
// file manager offers that, opens the folder that holds it.
Status reveal_in_file_manager(const std::filesystem::path& item);

}  // namespace parlowen::platform
