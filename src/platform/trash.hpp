// The desktop's trash: items the user deletes from the file pane go there, so they can be
// restored.
#pragma once

#include "core/result.hpp"

#include <filesystem>

namespace parlowen::platform {

// Moves a file, a link or a whole folder to the trash (the freedesktop trash of its file
// system). Never deletes: when no trash can take the item, that is the error and the item stays.
// The error is the system's text with its code when the item cannot be reached, else the
// desktop's own message.
Status move_to_trash(const std::filesystem::path& item);

}  // namespace parlowen::platform
