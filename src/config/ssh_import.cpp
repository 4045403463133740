#include "config/ssh_import.hpp"

#include "config/config_file.hpp"
#include "config/records.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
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

// OpenSSH's own separators: a configuration line is split at these, not at other white space;
// a form feed is dropped only at the end of a line.
constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kLineEnd = " \t\r\n\f";

std::string_view skip_white(std::string_view s) {
    const std::size_t at = s.find_first_not_of(kWhiteSpace);
    return at == std::string_view::npos ? std::string_view{} : s.substr(at);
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

struct ConfigLine {
    std::string keyword;  // lower case
    std::string_view rest;
};

// The keyword ends at white space, an equals sign or a double quote; one equals sign between
// it and the arguments, with or without white space around it, is a separator
// ("Port=22", "Port = 22"). A quoted keyword without its closing quote is no line at all.
std::optional<ConfigLine> split_keyword(std::string_view line) {
    ConfigLine out;
    const std::size_t end = line.find_first_of(" \t\r\n\"=");
    if (end == std::string_view::npos) {
        out.keyword = line;
    } else if (line[end] == '"') {
        const std::size_t close = line.find('"', end + 1);
        if (close == std::string_view::npos) return std::nullopt;
        out.keyword.append(line.substr(0, end)).append(line.substr(end + 1, close - end - 1));
        out.rest = skip_white(line.substr(close + 1));
    } else {
        out.keyword = line.substr(0, end);
        out.rest = skip_white(line.substr(end + 1));
        if (line[end] != '=' && !out.rest.empty() && out.rest.front() == '=') out.rest = skip_white(out.rest.substr(1));
    }
    // ASCII lower-casing is enough: no other character lower-cases into one of the keywords.
    for (char& c : out.keyword) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The arguments as OpenSSH splits them: at spaces and tabs outside quotes; double or single
// quotes group (and are removed); a backslash keeps a following quote, backslash or (outside
// quotes) space as it is; an argument that begins with "#" ends the line. An unclosed quote
// makes the line unreadable.
std::optional<std::vector<std::string>> split_arguments(std::string_view s) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == '\t') {
            ++i;
            continue;
        }
        if (s[i] == '#') break;
        std::string arg;
        char quote = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            const char next = i + 1 < s.size() ? s[i + 1] : '\0';
            if (c == '\\' && (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' '))) {
                arg += next;
                ++i;
            } else if (quote == 0 && (c == ' ' || c == '\t')) {
                break;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else {
                arg += c;
            }
        }
        if (quote != 0) return std::nullopt;
        args.push_back(std::move(arg));
    }
    return args;
}

// The first pattern that names one host: not negated, no wildcard.
std::string first_plain_pattern(const std::vector<std::string>& patterns) {
    for (const std::string& p : patterns) {
        if (!p.empty() && p.front() != '!' && p.find_first_of("*?") == std::string::npos) return p;
    }
    return {};
}

bool attributes_readable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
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
        s.key_ref = f.starts_with("~/") ? core::join_path(home, std::string_view(f).substr(2)) : f;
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
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = skip_white(line);
        while (!line.empty() && kLineEnd.find(line.back()) != std::string_view::npos) line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto parts = split_keyword(line);
        if (!parts || parts->keyword.empty()) continue;
        const auto args = split_arguments(parts->rest);

        // A Match block applies to hosts chosen at connect time; it names none, and its lines
        // must not reach the Host block above it.
        if (parts->keyword == "host" || parts->keyword == "match") {
            SshHostBlock block;
            if (parts->keyword == "host" && args) block.alias = first_plain_pattern(*args);
            blocks.push_back(std::move(block));
            continue;
        }
        if (blocks.empty() || !args) continue;
        SshHostBlock& b = blocks.back();
        const std::string value = args->empty() ? std::string() : args->front();
        if (parts->keyword == "hostname") b.host_name = value;
        else if (parts->keyword == "user") b.user = value;
        else if (parts->keyword == "port") b.port = parse_port(value).value_or(22);
        else if (parts->keyword == "identityfile") b.identity_file = value;
    }
    return blocks;
}

Result<SshImportCounts> import_ssh_config() {
    const auto home = platform::home_dir();
    if (!home) return fail("no home dir");
    const fs::path source = fs::path(*home) / ".ssh" / "config";
    if (!attributes_readable(source)) return SshImportCounts{};
    auto text = read_source(source);
    if (!text) return std::move(text).take_error();

    std::lock_guard lock(config_lock());
    auto config = read_config_file();
    if (!config) return std::move(config).take_error();
    std::unordered_set<std::string> existing;
    for (const Server& s : config->servers) existing.insert(s.name);

    SshImportCounts counts;
    for (const SshHostBlock& block : parse_ssh_config(*text)) {
        if (block.alias.empty() || existing.contains(block.alias)) {
            ++counts.skipped;
            continue;
        }
        config->servers.push_back(server_from_block(block, *home));
        ++counts.added;
    }
    if (counts.added > 0) {
        if (Status s = write_config_file(*config); !s) return std::move(s).take_error();
    }
    return counts;
}

app::CommandResult cmd_import_ssh_config(app::CallContext&) {
    auto counts = import_ssh_config();
    if (!counts) return std::move(counts).take_error();
    return app::json{{"added", counts->added}, {"skipped", counts->skipped}};
}

fs::path resolve_key_path_in(std::string_view path, const KeyPathPlaces& places) {
    const std::string_view text = core::trim_white_space(path);
    if (text.size() >= 2 && text[0] == '~' && (text[1] == '/' || text[1] == '\\') && places.home)
        return core::join_path(*places.home, text.substr(2));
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
