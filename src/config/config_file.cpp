#include "config/config_file.hpp"

#include "core/files.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "config/json_forms.hpp"
#include "config/toml_form.hpp"
#include "platform/folders.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace parlowen::config {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "servers.toml";
constexpr const char* kFolderName = "Parlowen";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// $XDG_CONFIG_HOME when it is an absolute path (the XDG rule: relative values are ignored),
// else ~/.config, else "." when no home folder is known.
fs::path user_config_base() {
    const std::string xdg = env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/') return xdg;
    std::string home = env("HOME");
    if (home.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
    }
    if (home.empty()) return ".";
    return fs::path(home) / ".config";
}

// The 36-character text of a UUID version 4 made of these bytes.
std::string uuid_v4_text(std::uint8_t (&b)[16]) {
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

std::string content_id(std::string_view seed) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(seed.data(), seed.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16) {
        // OpenSSL's own SHA-256 does not fail; should it, no id at all is better than a made-up one.
        std::fprintf(stderr, "could not hash a server entry for its id\n");
        std::abort();
    }
    std::uint8_t b[16];
    std::copy(digest, digest + 16, b);
    return uuid_v4_text(b);
}

// An entry without an id, or with an id that an earlier entry has, cannot be reached alone by
// any command: a deletion would take every such entry and an edit would land on the first.
// Each one gets an id made from its own content and its place among entries of the same
// content, so every read of an unchanged file gives the same ids without writing it; the next
// save writes them. Only the first holder of an id keeps it, as save_server reaches only the first.
void give_entries_distinct_ids(Config& config, std::set<std::string>* made) {
    std::set<std::string> taken;
    for (const Server& s : config.servers)
        if (!s.id.empty()) taken.insert(s.id);
    std::set<std::string> kept;
    std::map<std::string, std::uint32_t> seen_content;
    for (Server& s : config.servers) {
        if (!s.id.empty() && kept.insert(s.id).second) continue;
        const std::string content = write_server_json(s);
        const std::uint32_t occurrence = seen_content[content]++;
        for (std::uint32_t attempt = 0;; ++attempt) {
            std::string id = content_id("parlowen server entry\n" + content + "\n" + std::to_string(occurrence) + "\n" +
                                        std::to_string(attempt));
            if (!taken.insert(id).second) continue;
            if (made) made->insert(id);
            s.id = std::move(id);
            break;
        }
    }
}

}  // namespace

fs::path config_file_path_for(const std::optional<fs::path>& exe_dir) {
    if (exe_dir && !exe_dir->empty()) {
        const fs::path portable = *exe_dir / kFileName;
        struct stat st;
        if (::stat(portable.c_str(), &st) == 0) return portable;
    }
    const fs::path dir = user_config_base() / kFolderName;
    // A failure is left for the read or write that uses the folder to report.
    (void)core::make_private_dirs(dir);
    return dir / kFileName;
}

fs::path config_file_path() { return config_file_path_for(platform::executable_dir()); }

fs::path config_dir() {
    const fs::path p = config_file_path();
    return p.has_parent_path() ? p.parent_path() : fs::path(".");
}

Result<Config> read_config_file(std::set<std::string>* derived_ids, std::string* text_read) {
    const fs::path path = config_file_path();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Only a file that is not there reads as the defaults. Any other failure is reported:
        // answering defaults for a file we merely cannot see would let the next save overwrite it.
        if (errno == ENOENT || errno == ENOTDIR) return Config{};
        return fail("read " + path.string() + ": " + core::os_error_text(errno));
    }
    auto text = core::read_file(path);
    if (!text) return fail("read " + path.string() + ": " + text.error());
    if (!core::is_valid_utf8(*text)) return fail("read " + path.string() + ": stream did not contain valid UTF-8");
    auto config = parse_config_toml(*text);
    if (!config) return fail("parse " + path.string() + ": " + config.error());
    give_entries_distinct_ids(*config, derived_ids);
    if (text_read) *text_read = std::move(*text);
    return config;
}

Status write_made_ids(const Config& config, std::string_view text, const std::set<std::string>& made) {
    std::vector<std::pair<std::size_t, std::string>> ids;
    for (std::size_t i = 0; i < config.servers.size(); ++i)
        if (made.contains(config.servers[i].id)) ids.emplace_back(i, config.servers[i].id);
    if (ids.empty()) return {};
    if (auto edited = write_server_ids_into(text, ids)) {
        if (auto back = parse_config_toml(*edited); back && *back == config)
            return write_file_atomic(config_file_path(), *edited);
    }
    return write_config_file(config);
}

Status write_config_file(const Config& config) {
    const fs::path path = config_file_path();
    auto text = render_config_toml(config);
    if (!text) return fail("serialize: " + text.error());
    return write_file_atomic(path, *text);
}

Status write_file_atomic(const fs::path& target, std::string_view bytes) {
    // A servers.toml or known_hosts kept elsewhere (a dotfiles folder) and linked here stays
    // linked: the file it leads to is replaced, through a temporary file beside that file, so
    // that the rename stays within one folder and one file system. The temporary file gets a
    // fresh name of our own, made exclusively: a file of the user's that happens to lie beside
    // the target is never taken for a leftover of ours. The replaced file keeps its mode (a
    // shared 0644 stays 0644); a new one is private.
    auto done = core::replace_file(target, bytes, {.keep_mode = true, .follow_link = true});
    if (done) return {};
    const core::ReplaceError& e = done.failure();
    // The user knows the file by the name it has here: the error names that, and when a link
    // led elsewhere, where it leads, since the failing folder is that one.
    const std::string file = target.string();
    std::string via;
    if (e.step != core::ReplaceError::Step::follow && e.target != file) {
        // A relative link reads as a path with ".." in it: shown as the folder it really is.
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(e.target, ec);
        via = " (" + target.filename().string() + " is a link to " + (ec ? e.target : real.string()) + ")";
    }
    switch (e.step) {
        case core::ReplaceError::Step::sync: return fail("sync " + file + ": " + e.text + via);
        case core::ReplaceError::Step::rename: return fail("replace " + file + ": " + e.text + via);
        default: return fail("write " + file + ": " + e.text + via);
    }
}

std::mutex& config_lock() {
    static std::mutex lock;
    return lock;
}

bool add_missing_folders(Config& config) {
    std::set<std::string> names;
    for (const auto& f : config.folders) names.insert(f.name);
    bool added = false;
    for (const auto& server : config.servers) {
        if (!server.folder || core::is_blank(*server.folder)) continue;
        if (!names.insert(*server.folder).second) continue;
        config.folders.push_back(Folder{*server.folder});
        added = true;
    }
    return added;
}

std::string new_record_id() {
    std::uint8_t b[16];
    try {
        core::random_bytes(b);
    } catch (const std::exception& e) {
        // An id must never be guessable or repeat; without the random source we cannot go on.
        std::fprintf(stderr, "could not get random bytes for a new id: %s\n", e.what());
        std::abort();
    }
    return uuid_v4_text(b);
}

}  // namespace parlowen::config
