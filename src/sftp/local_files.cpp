#include "sftp/local_files.hpp"

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "platform/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace parlowen::sftp {

namespace {

using app::CommandResult;
using app::json;

struct DirCloser {
    void operator()(DIR* d) const noexcept { ::closedir(d); }
};

std::uint64_t seconds_since_epoch(const struct timespec& t) {
    return t.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(t.tv_sec);
}

json optional_text(const std::optional<std::string>& text) {
    if (!text) return json(nullptr);
    return json(core::lossy_utf8(*text));
}

// The cause of a failed mkdir or rename onto `to`: a taken name said as the remote pane says it.
std::string cause_at(int err, const std::string& to) {
    return err == EEXIST ? name_taken_text(to) : core::os_error_text(err);
}

}  // namespace

Result<std::vector<DirEntry>> read_local_dir(const std::string& path) {
    // The text is used as given: an empty path is ENOENT from the system, never the current
    // folder.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return fail(core::os_error_text(errno));
    const int fd = ::dirfd(dir.get());
    // Only the entry's name and kind is in the enumeration on Linux; size and time take one
    // lstat-like request per entry, relative to the open folder so a renamed parent cannot
    // redirect it.
    std::vector<DirEntry> rows;
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir.get());
        if (d == nullptr) {
            // A failing read of the folder repeats rather than advancing, and the rows read so
            // far would pass for the whole folder: report the folder's error instead.
            if (errno != 0) return fail(core::os_error_text(errno));
            break;
        }
        const std::string_view raw = d->d_name;
        if (raw == "." || raw == "..") continue;
        DirEntry row;
        struct stat st {};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // Not followed: a link to a folder lists as a link (isDir false), never as the folder.
            row.is_dir = S_ISDIR(st.st_mode);
            row.size = static_cast<std::uint64_t>(st.st_size);
            row.mtime = seconds_since_epoch(st.st_mtim);
        } else if (errno == ENOENT) {
            continue;  // removed since the enumeration saw it
        } else {
            // A folder that may be read but not searched names its entries without letting
            // them be examined: list what the enumeration told.
            row.is_dir = d->d_type == DT_DIR;
        }
        // Names are bytes on Linux: kept as they are, the listing's JSON tells them exactly.
        row.name = std::string(raw);
        row.path = core::join_path(path, row.name);
        rows.push_back(std::move(row));
    }
    return rows;
}

CommandResult cmd_local_list(app::CallContext&, LocalPathArgs& args) {
    auto rows = read_local_dir(args.path.bytes);
    if (!rows) return fail("read_dir " + args.path.text + ": " + rows.error());
    sort_dir_entries(*rows);
    return app::JsonText{serialize_dir_entries(std::move(rows).value())};
}

CommandResult cmd_local_home(app::CallContext&) {
    const auto home = platform::home_dir();
    if (!home) return fail("no home dir");
    return json(core::lossy_utf8(*home));
}

CommandResult cmd_local_drives(app::CallContext&) {
    // One tree on Linux, whatever is mounted where.
    return json::array({"/"});
}

CommandResult cmd_local_special_dirs(app::CallContext&) {
    const auto home = platform::home_dir();
    if (!home) return fail("no home dir");
    // Written by hand so the keys keep their fixed order.
    std::string text = "{\"home\":" + core::to_json_text(json(core::lossy_utf8(*home))) +
                       ",\"desktop\":" + core::to_json_text(optional_text(platform::desktop_dir())) +
                       ",\"downloads\":" + core::to_json_text(optional_text(platform::downloads_dir())) + "}";
    return app::JsonText{std::move(text)};
}

CommandResult cmd_local_mkdir(app::CallContext&, LocalPathArgs& args) {
    // Exactly one folder: no parents, and an existing name is an error.
    if (::mkdir(args.path.bytes.c_str(), 0777) != 0)
        return fail("mkdir " + args.path.text + ": " + cause_at(errno, args.path.bytes));
    return json(nullptr);
}

CommandResult cmd_local_rename(app::CallContext&, LocalRenameArgs& args) {
    const std::string& from = args.from.bytes;
    const std::string& to = args.to.bytes;
    // Moving across file systems is refused (EXDEV) rather than turned into a copy and delete.
    int err = 0;
    if (args.overwrite.value_or(true)) {
        if (::rename(from.c_str(), to.c_str()) != 0) err = errno;
    } else if (auto moved = core::rename_no_replace(from, to); !moved) {
        err = moved.failure().code;
    }
    if (err != 0) return fail("rename " + args.from.text + ": " + cause_at(err, to));
    return json(nullptr);
}

CommandResult cmd_local_trash(app::CallContext&, LocalPathArgs& args) {
    if (Status s = platform::move_to_trash(args.path.bytes); !s)
        return fail("trash " + args.path.text + ": " + s.error());
    return json(nullptr);
}

CommandResult reveal_local(const std::string& path, const Revealer& reveal) {
    if (Status s = reveal(path); !s) return fail("file manager: " + s.error());
    return json(nullptr);
}

CommandResult cmd_local_reveal(app::CallContext&, LocalPathArgs& args) {
    return reveal_local(args.path.bytes, [](const std::string& p) { return platform::reveal_in_file_manager(p); });
}

}  // namespace parlowen::sftp
