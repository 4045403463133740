#include "config/ssh_import.hpp"

#include "config/config_file.hpp"
#include "config/records.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"
#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

namespace parlowen::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kImportFolder = "SSH config";

using core::white_space_at;

// Position and length of the first White_Space character, or npos.
std::pair<std::size_t, std::size_t> first_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::size_t n = white_space_at(s, i)) return {i, n};
    }
    return {std::string_view::npos, 0};
}

// Digits with an optional leading plus sign, 0 to 65535; anything else is none.
std::optional<std::uint16_t> parse_port(std::string_view v) {
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        if (n > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(n);
}

std::string first_plain_pattern(std::string_view v) {
    while (!v.empty()) {
        while (std::size_t n = white_space_at(v, 0)) v.remove_prefix(n);
        if (v.empty()) break;
        auto [pos, len] = first_white_space(v);
        std::string_view pattern = v.substr(0, pos);
        if (pattern.find_first_of("*?") == std::string_view::npos) return std::string(pattern);
        if (pos == std::string_view::npos) break;
        v.remove_prefix(pos + len);
    }
    return {};
}

bool attributes_readable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string home_join(const std::string& home, std::string_view rest) {
    std::string out = home;
    if (out.empty() || out.back() != '/') out += '/';
    out.append(rest);
    return out;
}

std::string user_from_environment() {
    for (const char* name : {"USERNAME", "USER"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && core::is_valid_utf8(v)) return v;
    }
    return "root";
}

Server server_from_block(const SshHostBlock& block, const std::string& home) {
    Server s;
    s.id = new_record_id();
    s.kind = "ssh";
    s.name = block.alias;
    s.folder = std::string(kImportFolder);
    s.host = block.host_name.empty() ? block.alias : block.host_name;
    s.port = block.port;
    s.user = block.user.empty() ? user_from_environment() : block.user;
    s.auth = block.identity_file ? "key" : "agent";
    if (block.identity_file) {
        const std::string& f = *block.identity_file;
        // Only "~/" is OpenSSH's own form; anything else is kept as written and left to
        // resolve_key_path when the key is used.
        s.key_ref = f.starts_with("~/") ? home_join(home, std::string_view(f).substr(2)) : f;
    }
    s.term = default_term();
    s.apply_quor_preset = true;
    return s;
}

Result<std::string> read_source(const fs::path& path) {
    auto read = core::read_file(path);
    if (!read) return fail("read config: " + read.error());
    std::string text = std::move(read).value();
    if (!core::is_valid_utf8(text)) return fail("read config: stream did not contain valid UTF-8");
    return text;
}

}  // namespace

std::vector<SshHostBlock> parse_ssh_config(std::string_view text) {
    std::vector<SshHostBlock> blocks;
    bool in_block = false;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = core::trim_white_space(line);
        if (line.empty() || line.front() == '#') continue;
        auto [pos, len] = first_white_space(line);
        // ASCII lower-casing is enough: no other character lower-cases into one of the keywords.
        std::string keyword(line.substr(0, pos));
        for (char& c : keyword) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        std::string_view value = pos == std::string_view::npos ? std::string_view{} : core::trim_white_space(line.substr(pos + len));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);

        if (keyword == "host") {
            blocks.push_back(SshHostBlock{first_plain_pattern(value)});
            in_block = true;
            continue;
        }
        if (!in_block) continue;
        SshHostBlock& b = blocks.back();
        if (keyword == "hostname") b.host_name = value;
        else if (keyword == "user") b.user = value;
        else if (keyword == "port") b.port = parse_port(value).value_or(22);
        else if (keyword == "identityfile") b.identity_file = std::string(value);
    }
    return blocks;
}

Result<std::uint32_t> import_ssh_config() {
    const auto home = platform::home_dir();
    if (!home) return fail("no home dir");
    const fs::path source = fs::path(*home) / ".ssh" / "config";
    if (!attributes_readable(source)) return std::uint32_t{0};
    auto text = read_source(source);
    if (!text) return std::move(text).take_error();

    std::lock_guard lock(config_lock());
    auto config = read_config_file();
    if (!config) return std::move(config).take_error();
    std::unordered_set<std::string> existing;
    for (const Server& s : config->servers) existing.insert(s.name);

    std::uint32_t added = 0;
    for (const SshHostBlock& block : parse_ssh_config(*text)) {
        if (block.alias.empty() || existing.contains(block.alias)) continue;
        config->servers.push_back(server_from_block(block, *home));
        ++added;
    }
    if (added > 0) {
        if (Status s = write_config_file(*config); !s) return std::move(s).take_error();
    }
    return added;
}

app::CommandResult cmd_import_ssh_config(app::CallContext&, app::Args&) {
    auto added = import_ssh_config();
    if (!added) return std::move(added).take_error();
    return app::json(*added);
}

fs::path resolve_key_path_in(std::string_view path, const KeyPathPlaces& places) {
    const std::string_view text = core::trim_white_space(path);
    if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\') && places.home)
        return home_join(*places.home, text.substr(2));
    const fs::path p{std::string(text)};
    if (p.is_absolute()) return p;
    if (attributes_readable(p)) return p;
    if (places.exe_dir) {
        fs::path beside = *places.exe_dir / p;
        if (attributes_readable(beside)) return beside;
    }
    if (places.config_dir != nullptr) {
        fs::path in_config = places.config_dir() / p;
        if (attributes_readable(in_config)) return in_config;
    }
    return p;
}

fs::path resolve_key_path(std::string_view path) {
    return resolve_key_path_in(path, KeyPathPlaces{platform::home_dir(), platform::executable_dir(), &config_dir});
}

}  // namespace parlowen::config
