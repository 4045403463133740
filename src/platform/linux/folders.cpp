/*
 * Finds the user's home folder and the folder of the running program, and answers nullopt when the
 * system gives no usable value.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace parlowen::platform {

std::optional<std::string> home_dir() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::string(home);
    // An empty HOME counts as unset, so the account's password entry is asked next.
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
        return std::string(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

}  // namespace parlowen::platform
