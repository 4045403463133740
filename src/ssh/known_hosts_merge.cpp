/*
 * Merges imported host key lines into known_hosts: a text-only function picks the lines to keep,
 * and a locked read and rewrite applies it to the file.
 */
#include "ssh/known_hosts_merge.hpp"

#include "config/config_file.hpp"
#include "core/unicode.hpp"
#include "ssh/known_hosts.hpp"

#include <mutex>
#include <unordered_set>
#include <vector>

namespace parlowen::ssh {

namespace {

// With no space, find gives npos and substr keeps the whole line; "h1 ssh-rsa AAA" gives "h1".
std::string_view key_part(std::string_view line) { return line.substr(0, line.find(' ')); }

}  // namespace

std::string merge_known_hosts_text(std::string_view stored, std::string_view imported) {
    std::vector<std::string_view> lines;
    std::unordered_set<std::string_view> known;
    for (std::string_view line : known_hosts_lines(stored)) {
        if (core::is_blank(line)) continue;
        lines.push_back(line);
        known.insert(key_part(line));
    }
    for (std::string_view line : known_hosts_lines(imported)) {
        // Trimmed before the lookup: a leading space would make the key part empty and miss the
        // stored pin.
        line = core::trim_white_space(line);
        if (line.empty() || known.contains(key_part(line))) continue;
        lines.push_back(line);
    }
    return join_known_hosts_lines(lines);
}

Status merge_known_hosts(std::string_view imported) {
    // Held from read to write, so that no other holder of this lock can have its change
    // overwritten.
    std::lock_guard lock(config::config_lock());
    const auto path = known_hosts_path();
    auto stored = read_known_hosts(path);
    if (!stored) return std::move(stored).take_error();
    return config::write_file_atomic(path, merge_known_hosts_text(*stored, imported));
}

}  // namespace parlowen::ssh
