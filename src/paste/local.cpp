// Names of stored images and the local paste folder.
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "paste/paste.hpp"
#include "platform/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace parlowen::paste {

namespace fs = std::filesystem;

namespace {

// Compares ranges by hand because std::isalnum depends on the locale and is undefined for negative
// char values. Bytes of 0x80 and above are refused whether char is signed or not.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The path's final name as a path library sees it: "." parts and trailing "/" ignored; none for
// "", "/", ".." or a path that ends in "..".
std::optional<std::string_view> final_name(std::string_view path) {
    std::optional<std::string_view> last;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view part = path.substr(pos, slash - pos);
        // ".." is recorded like a name, so "a/.." ends as none while "../a" gives "a". For
        // "a/./b/" the parts are "a", ".", "b" and an empty one, which leaves "b".
        if (!part.empty() && part != ".") last = part;
        pos = slash + 1;
    }
    if (!last || *last == "..") return std::nullopt;
    return last;
}

}  // namespace

Result<fs::path> local_paste_dir() {
    const auto home = platform::home_dir();
    if (!home) return fail("no home dir");
    // kPasteFolder has to stay relative: joining an absolute path would replace the home folder.
    return fs::path(*home) / kPasteFolder;
}

std::string paste_time_stamp(std::chrono::system_clock::time_point t) {
    // Seconds and fraction both derive from this one value, so they describe the same instant. At
    // 12.3459 s after the epoch secs is 12 and millis 345, cut off and not rounded.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(t);
    const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
    const auto millis = (ms.time_since_epoch() % std::chrono::seconds(1)).count();
    // localtime_r fills this struct of ours; plain localtime would share a static one between
    // threads.
    std::tm local{};
    ::localtime_r(&secs, &local);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(millis));
    return std::string(buf, n) + frac;
}

std::string safe_extension(std::string_view ext) {
    if (ext.empty() || ext.size() > 8) return "png";
    for (char c : ext) {
        // One bad character rejects the whole extension instead of being dropped, so ".jpg" gives
        // "png", not "jpg".
        if (!ascii_alnum(c)) return "png";
    }
    return std::string(ext);
}

std::string safe_source_name(std::string_view path) {
    const auto name = final_name(path);
    if (!name) return "image.png";
    const std::string text = core::lossy_utf8(*name);
    std::string out;
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = core::decode_utf8(text, i, cp);
        const char c = text[i];
        // A character of several bytes becomes a single "_", so "é.png" gives "_.png".
        out += n == 1 && (ascii_alnum(c) || c == '.' || c == '_' || c == '-') ? c : '_';
        // A step of at least one byte keeps the loop moving even when nothing was decoded.
        i += n == 0 ? 1 : n;
    }
    // Stripping follows the replacement: ".-my é.png" becomes ".-my__.png" and then "my__.png". A
    // leading "." would hide the file, and a leading "-" could be read as an option.
    const std::size_t start = out.find_first_not_of(".-");
    if (start == std::string::npos) return "image.png";
    return out.substr(start);
}

Result<std::string> store_local(const fs::path& folder, std::string_view name, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("create dir: " + core::os_error_text(ec.value()));
    const fs::path file = folder / name;
    // A file of the same name is emptied and overwritten. The umask narrows the 0666 mode.
    core::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return fail("write: " + core::os_error_text(errno));
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = core::write_all(fd.get(), data); !written) return fail("write: " + written.error());
    // Closed explicitly because some write errors show up only at close, and the paste must then
    // fail.
    if (auto closed = fd.close(); !closed) return fail("write: " + closed.error());
    return core::lossy_utf8(file.native());
}

std::uint32_t clear_local(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    // Whatever stops the folder from opening gives 0, not only its absence.
    if (dir == nullptr) return 0;
    std::uint32_t removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        const fs::path path = folder / name;
        struct stat st {};
        // stat follows links: a link to a folder is skipped and a dangling link stays, while for a
        // link to a file unlink removes the link and not its target.
        if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace parlowen::paste
