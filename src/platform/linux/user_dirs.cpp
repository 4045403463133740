/*
 * Finds the desktop and downloads folders. The user's setting in user-dirs.dirs comes first, then
 * a default name under the home folder. Either one is returned only when it is an existing folder
 * other than home itself.
 */
#include "platform/folders.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace parlowen::platform {

namespace {

std::string config_home(const std::string& home) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    return home + "/.config";
}

// The value of `key` in user-dirs.dirs, the last line that sets it winning. The file is written
// by xdg-user-dirs-update as shell assignments: KEY="$HOME/rel" or KEY="/abs", with \ escapes
// inside the quotes; other forms are skipped, as the desktop's own readers skip them.
std::optional<std::string> read_user_dir(const std::string& home, std::string_view key) {
    std::ifstream in(config_home(home) + "/user-dirs.dirs");
    std::optional<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
        std::string_view s = line;
        auto skip_blanks = [&] {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        };
        skip_blanks();
        if (!s.starts_with(key)) continue;
        s.remove_prefix(key.size());
        skip_blanks();
        // Requiring the equals sign here also drops a longer name that merely begins with the key.
        if (!s.starts_with('=')) continue;
        s.remove_prefix(1);
        skip_blanks();
        if (!s.starts_with('"')) continue;
        s.remove_prefix(1);
        std::string value;
        if (s.starts_with("$HOME")) {
            s.remove_prefix(5);
            // Refuses names such as $HOMEDIR. For "$HOME/Desk" and home /home/ann, value starts as
            // /home/ann and the loop below adds /Desk.
            if (!s.starts_with('/') && !s.starts_with('"')) continue;
            value = home;
        } else if (!s.starts_with('/')) {
            continue;
        }
        bool closed = false;
        while (!s.empty()) {
            char c = s.front();
            s.remove_prefix(1);
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\' && !s.empty()) {
                c = s.front();
                s.remove_prefix(1);
            }
            value += c;
        }
        // A line without its closing quote is dropped, and an earlier valid setting stays in
        // force.
        if (!closed) continue;
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        found = std::move(value);
    }
    return found;
}

std::optional<std::string> user_dir(std::string_view key, const char* fallback_name) {
    const auto home = home_dir();
    if (!home) return std::nullopt;
    std::string dir = read_user_dir(*home, key).value_or(*home + "/" + fallback_name);
    std::string bare_home = *home;
    while (bare_home.size() > 1 && bare_home.back() == '/') bare_home.pop_back();
    // Pointing an entry at home is the xdg-user-dirs way to switch it off. Trailing slashes are
    // cut on both sides for this test: with HOME=/home/ann/, the setting "$HOME/" is read as
    // /home/ann// and still matches.
    if (dir == bare_home) return std::nullopt;
    struct stat st {};
    // stat follows links, so a link to a folder is accepted.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return dir;
}

}  // namespace

std::optional<std::string> desktop_dir() { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

std::optional<std::string> downloads_dir() { return user_dir("XDG_DOWNLOAD_DIR", "Downloads"); }

}  // namespace parlowen::platform
