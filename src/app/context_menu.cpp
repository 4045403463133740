// "Open in Parlowen" in the file managers. Linux has no single context menu of folders, so the
// verb is three files under the XDG data folder, each read by a different family of file
// managers:
//   applications/parlowen-open-folder.desktop  a hidden application for inode/directory, which
//       every file manager that follows the shared MIME database offers under "Open With"
//       (GNOME Files, Thunar, PCManFM, Caja, Nemo, Dolphin);
//   nemo/actions/parlowen.nemo_action          a first-level action of Nemo (Cinnamon) on a
//       selected folder;
//   kio/servicemenus/parlowen.desktop          a Dolphin / KDE service menu on folders and the
//       folder background. KIO runs service menus outside the system folders only when the
//       file is executable.
// Each starts the program with --cwd and the folder.
#include "app/replace_file.hpp"
#include "app/shell_commands.hpp"
#include "core/unicode.hpp"
#include "platform/folders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace parlowen::app {

namespace {

constexpr const char* kIcon = "utilities-terminal";

Result<std::string> current_exe() {
    std::string buf(512, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return fail(core::os_error_text(errno));
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::vector<std::string> entry_paths(const std::string& data_home) {
    std::vector<std::string> out;
    for (const ContextMenuEntry& e : context_menu_entries("")) out.push_back(data_home + "/" + e.relative_path);
    return out;
}

}  // namespace

std::string desktop_exec_arg(std::string_view arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // The Exec value is a string of the key file: its own escapes apply on top of the quoting,
    // and % starts a field code.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<ContextMenuEntry> context_menu_entries(std::string_view exe) {
    const std::string exec = desktop_exec_arg(exe) + " --cwd ";
    return {
        {"applications/parlowen-open-folder.desktop",
         "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Open in Parlowen\n"
         "Icon=" + std::string(kIcon) + "\n"
         "Exec=" + exec + "%f\n"
         "MimeType=inode/directory;\n"
         "NoDisplay=true\n"
         "Terminal=false\n",
         0644},
        {"nemo/actions/parlowen.nemo_action",
         "[Nemo Action]\n"
         "Name=Open in Parlowen\n"
         "Comment=Open a terminal in this folder\n"
         "Icon-Name=" + std::string(kIcon) + "\n"
         "Exec=" + exec + "%F\n"
         "Selection=s\n"
         "Extensions=dir;\n",
         0644},
        {"kio/servicemenus/parlowen.desktop",
         "[Desktop Entry]\n"
         "Type=Service\n"
         "ServiceTypes=KonqPopupMenu/Plugin\n"
         "MimeType=inode/directory;\n"
         "Actions=openInParlowen;\n"
         "X-KDE-Priority=TopLevel\n"
         "\n"
         "[Desktop Action openInParlowen]\n"
         "Name=Open in Parlowen\n"
         "Icon=" + std::string(kIcon) + "\n"
         "Exec=" + exec + "%f\n",
         0755},
    };
}

std::optional<std::string> xdg_data_home() {
    const char* env = std::getenv("XDG_DATA_HOME");
    // The base-directory rules ignore a relative value.
    if (env != nullptr && env[0] == '/') return std::string(env);
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home + "/.local/share";
}

CommandResult cmd_set_context_menu(CallContext&, SetContextMenuArgs& args) {
    const bool enabled = args.enabled;
    auto data_home = xdg_data_home();
    if (!enabled) {
        if (data_home) {
            for (const std::string& path : entry_paths(*data_home)) ::unlink(path.c_str());
        }
        return json(nullptr);
    }

    auto exe = current_exe();
    if (!exe) return fail("current_exe: " + exe.error());
    if (!data_home) return fail("no home dir");
    // Every call writes every entry again, so a repeated call repairs an edited or missing one.
    for (const ContextMenuEntry& e : context_menu_entries(*exe)) {
        const std::string path = *data_home + "/" + e.relative_path;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (ec) return fail("create " + path + ": " + core::os_error_text(ec.value()));
        if (Status s = replace_file(path, e.contents, e.mode, false); !s) return fail("create " + path + ": " + s.error());
    }
    return json(nullptr);
}

CommandResult cmd_context_menu_installed(CallContext&) {
    auto data_home = xdg_data_home();
    if (!data_home) return json(false);
    for (const std::string& path : entry_paths(*data_home)) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return json(false);
    }
    return json(true);
}

}  // namespace parlowen::app
