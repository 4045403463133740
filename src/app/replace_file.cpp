/*
 * Passes a file replacement on to core with the app's fixed choices: links followed, mode not
 * exact, result as a Status.
 */
#include "app/replace_file.hpp"

#include "core/files.hpp"

namespace parlowen::app {

Status replace_file(const std::string& path, std::string_view bytes, mode_t create_mode, bool keep_mode) {
    return core::replace_file(path, bytes,
                              {.mode = create_mode, .exact_mode = false, .keep_mode = keep_mode, .follow_link = true})
        .to_result();
}

}  // namespace parlowen::app
