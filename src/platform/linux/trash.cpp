#include "platform/trash.hpp"

#include "core/unicode.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace parlowen::platform {

Status move_to_trash(const std::filesystem::path& item) {
    // GIO's message for a missing item repeats the path and drops the code; the system's own
    // text is what every other file command reports.
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) return fail(core::os_error_text(errno));

    GFile* file = g_file_new_for_path(item.c_str());
    GError* error = nullptr;
    // g_file_trash only ever renames into a trash folder; it has no deleting fallback.
    const gboolean ok = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (ok) return {};
    std::string text = error && error->message ? error->message : "the item could not be moved to the trash";
    if (error) g_error_free(error);
    return fail(std::move(text));
}

}  // namespace parlowen::platform
