/*
 * Loads the known_hosts text, splits it into lines, filters out one host's entries and joins the
 * rest again. The lines are views into the loaded text, so that string must stay alive and
 * unchanged until join_known_hosts_lines has built the new one.
 */
#include "ssh/known_hosts.hpp"

#include "config/config_file.hpp"
#include "core/files.hpp"
#include "core/unicode.hpp"

#include <cerrno>

namespace parlowen::ssh {

std::filesystem::path known_hosts_path() { return config::config_dir() / "known_hosts"; }

namespace {

std::string read_error(const std::filesystem::path& path, std::string_view cause) {
    std::string text = "read ";
    text.append(path.string()).append(": ").append(cause);
    return text;
}

}  // namespace

Result<std::string> read_known_hosts(const std::filesystem::path& path) {
    // Regular files only: a FIFO under that name must not hang the caller.
    auto read = core::read_file(path, {.regular_only = true});
    if (!read) {
        // Only a missing file counts as empty; other failures, such as denied permission, remain
        // errors.
        if (read.failure().code == ENOENT) return std::string();
        return fail(read_error(path, read.error()));
    }
    std::string text = std::move(read).value();
    if (!core::is_valid_utf8(text)) return fail(read_error(path, "stream did not contain valid UTF-8"));
    return text;
}

std::vector<std::string_view> known_hosts_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Text ending in LF stops here with start at the size, so "a\nb\n" gives two lines, not three.
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

std::vector<std::string_view> drop_host_lines(std::string_view text, std::string_view host, std::uint16_t port) {
    std::string prefix(host);
    prefix.append(":").append(std::to_string(port));
    std::vector<std::string_view> kept;
    for (std::string_view line : known_hosts_lines(text)) {
        // The size test keeps the index below in range; a line that is just "h:22" is therefore
        // kept.
        const bool of_host = line.size() > prefix.size() && line.starts_with(prefix) &&
                             (line[prefix.size()] == ':' || line[prefix.size()] == ' ');
        if (!of_host) kept.push_back(line);
    }
    return kept;
}

std::string join_known_hosts_lines(std::span<const std::string_view> lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // LF goes between lines and once at the end, so CR LF endings come back as LF.
        if (i > 0) text.push_back('\n');
        text.append(lines[i]);
    }
    text.push_back('\n');
    return text;
}

}  // namespace parlowen::ssh
