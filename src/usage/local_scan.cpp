// The local scan. The cache remembers, per log file, how far it was read and the counted lines
// of the window, so a poll reads only what was appended since the previous one.
#include "platform/folders.hpp"
#include "core/unicode.hpp"
#include "usage/log_line.hpp"
#include "usage/usage.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace parlowen::usage {

namespace {

namespace fs = std::filesystem;
using detail::Instant;

// One counted line, kept so that later polls need not parse it again. An empty key means the line
// named neither a message nor a request.
struct UsageRecord {
    std::string key;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t cache_read = 0;
    double cost = 0.0;
    Instant time;
};

// The two fields belong together: records come from the bytes before offset, so a reset clears
// both, or lines would be counted twice or lost.
struct FileEntry {
    std::uint64_t offset = 0;  // always just past a line feed
    std::vector<UsageRecord> records;
};

// scan_local_usage holds mu from its first look at files to the last sum, so overlapping polls run
// one after another.
struct UsageCache {
    std::mutex mu;
    std::unordered_map<std::string, FileEntry> files;
};

UsageCache& usage_cache() {
    static UsageCache cache;
    return cache;
}

// The text after the last dot decides: "a.b.jsonl" passes, "a.jsonl.bak" does not.
bool has_jsonl_extension(std::string_view name) {
    if (name == "..") return false;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;  // ".jsonl" has no extension
    return name.substr(dot + 1) == "jsonl";
}

// Subfolders are gathered first and entered after closedir, so however deep the tree, one
// directory stream is open at a time. A folder that cannot be opened is passed over without an
// error.
void walk(const fs::path& folder, std::vector<fs::path>& out, std::set<std::pair<dev_t, ino_t>>& entered) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<fs::path> subfolders;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        fs::path path = folder / name;
        // A plain file needs no stat. Links, folders and entries whose type the file system does
        // not report go on to stat, which follows links.
        if (e->d_type == DT_REG) {
            if (has_jsonl_extension(name)) out.push_back(std::move(path));
            continue;
        }
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // A link back to an ancestor would otherwise lead round for ever.
            if (entered.insert({st.st_dev, st.st_ino}).second) subfolders.push_back(std::move(path));
            continue;
        }
        // A dangling link with the right name is listed too; the scan drops it when its own stat
        // fails.
        if (has_jsonl_extension(name)) out.push_back(std::move(path));
    }
    ::closedir(dir);
    for (const auto& sub : subfolders) walk(sub, out, entered);
}

Instant mtime_of(const struct stat& st) { return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }

// Reads the file from the entry's offset to its end and appends the countable lines of its
// complete lines; the offset moves past the last line feed. False when the file cannot be read
// or its complete lines are not UTF-8.
bool read_appended(const std::string& path, FileEntry& entry) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr std::size_t kChunk = 4 << 20;
    std::vector<char> buf(kChunk);
    std::size_t begin = 0;  // unconsumed bytes are buf[begin, end)
    std::size_t end = 0;
    std::uint64_t at = entry.offset;
    bool ok = true;
    for (;;) {
        // The buffer is full and holds just an unfinished line: it moves to the front, or the
        // buffer doubles when the line already starts there. Without room, pread would return 0
        // and look like the end of the file.
        if (end == buf.size()) {
            if (begin > 0) {
                std::memmove(buf.data(), buf.data() + begin, end - begin);
                end -= begin;
                begin = 0;
            } else {
                buf.resize(buf.size() * 2);  // one line longer than the buffer
            }
        }
        const ssize_t n = ::pread(fd, buf.data() + end, buf.size() - end, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        const std::size_t scanned_from = end;
        end += static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
        const void* last = ::memrchr(buf.data() + scanned_from, '\n', end - scanned_from);
        if (last == nullptr) continue;
        const std::size_t complete_end = static_cast<std::size_t>(static_cast<const char*>(last) - buf.data()) + 1;
        const std::string_view complete(buf.data() + begin, complete_end - begin);
        // Checked on whole lines, so a character split by the end of a read is not taken for bad
        // UTF-8. Records from earlier chunks may already be in the entry when this fails; the
        // caller clears them.
        if (!core::is_valid_utf8(complete)) {
            ok = false;
            break;
        }
        std::size_t pos = 0;
        while (pos < complete.size()) {
            const std::size_t lf = complete.find('\n', pos);
            auto line = detail::read_log_line(complete.substr(pos, lf - pos));
            pos = lf + 1;
            if (!line || !line->counts_something()) continue;
            entry.records.push_back(UsageRecord{std::move(line->key), line->input, line->output, line->cache_write,
                                                line->cache_read, line->cost, line->time});
        }
        // An unfinished last line is left for later: of 100 new bytes ending in 20 without a line
        // feed, offset moves by 80 and the next poll reads those 20 again.
        entry.offset += complete.size();
        begin = complete_end;
    }
    ::close(fd);
    return ok;
}

}  // namespace

void find_usage_logs(const fs::path& folder, std::vector<fs::path>& out) {
    std::set<std::pair<dev_t, ino_t>> entered;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) entered.insert({st.st_dev, st.st_ino});
    walk(folder, out, entered);
}

void reset_usage_cache() {
    UsageCache& cache = usage_cache();
    std::lock_guard lock(cache.mu);
    cache.files.clear();
}

UsageTotals scan_local_usage(const fs::path& home, WallTime now) {
    const fs::path projects = home / ".claude" / "projects";
    struct stat st {};
    if (::stat(projects.c_str(), &st) != 0) return UsageTotals{};

    std::vector<fs::path> logs;
    find_usage_logs(projects, logs);
    const Instant cutoff = detail::cutoff_of(now);

    UsageCache& cache = usage_cache();
    std::lock_guard lock(cache.mu);
    std::unordered_set<std::string> seen;
    for (const fs::path& log : logs) {
        // A log last written before the window is taken to hold nothing in it. Missing from seen,
        // it also loses its cache entry below and is read from the start if it changes again.
        if (::stat(log.c_str(), &st) != 0 || mtime_of(st) < cutoff) continue;
        const std::string& path = log.native();
        seen.insert(path);
        FileEntry& entry = cache.files[path];
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size < entry.offset) {  // truncated or replaced: read again from the start
            entry.records.clear();
            entry.offset = 0;
        }
        // Equal sizes mean nothing new. After a failed read the file adds nothing to this scan and
        // is tried from its first byte at the next.
        if (size > entry.offset && !read_appended(path, entry)) {
            entry.records.clear();
            entry.offset = 0;
        }
        std::erase_if(entry.records, [&](const UsageRecord& r) { return r.time < cutoff; });
    }
    std::erase_if(cache.files, [&](const auto& file) { return !seen.contains(file.first); });

    UsageTotals totals;
    totals.found = true;
    // The same message can stand in several lines or files and is counted once; lines without a
    // key are not compared. The views point into the cached records, which stay unchanged during
    // the loop.
    std::unordered_set<std::string_view> keys;
    for (const auto& [path, entry] : cache.files) {
        for (const UsageRecord& r : entry.records) {
            if (r.time < cutoff) continue;
            if (!r.key.empty() && !keys.insert(r.key).second) continue;
            totals.input += r.input;
            totals.output += r.output;
            totals.cache_write += r.cache_write;
            totals.cache_read += r.cache_read;
            totals.cost_usd += r.cost;
            totals.messages += 1;
        }
    }
    return totals;
}

Result<UsageTotals> scan_local_usage(WallTime now) {
    const auto home = platform::home_dir();
    if (!home) return fail("no home dir");
    return scan_local_usage(fs::path(*home), now);
}

}  // namespace parlowen::usage
