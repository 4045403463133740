// Pastes on a server: a connection of its own for every call (a terminal session's connection
// is never borrowed), each SFTP step bounded so a hung server cannot leave an upload pending.
#include "paste/paste.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace parlowen::paste {

namespace {

using usage::RemoteConnection;
using usage::RemoteEntry;
using usage::RemoteFiles;
using usage::RemoteWriter;

constexpr std::size_t kWriteChunk = 256 * 1024;

// `step` under the step limit; a late step fails with "timed out".
template <class T>
core::Task<Result<T>> bounded(core::Clock& clock, core::Task<Result<T>> step) {
    auto done = co_await core::with_timeout(clock, kStepLimit, std::move(step));
    if (!done) co_return fail("timed out");
    co_return std::move(*done);
}

core::Task<Status> bounded_status(core::Clock& clock, core::Task<Status> step) {
    auto done = co_await core::with_timeout(clock, kStepLimit, std::move(step));
    if (!done) co_return fail("timed out");
    co_return std::move(*done);
}

// A connection of its own and its SFTP session ("sftp setup: ..." when that fails).
core::Task<Result<std::pair<std::shared_ptr<RemoteConnection>, std::unique_ptr<RemoteFiles>>>> open_remote(
    RemoteServers& servers, core::Clock& clock, std::string server_id) {
    auto connection = co_await servers.connect(std::move(server_id));
    if (!connection) co_return std::move(connection).take_error();
    auto open = (*connection)->open_sftp();
    auto sftp = co_await bounded(clock, std::move(open));
    if (!sftp) co_return fail("sftp setup: " + sftp.error());
    co_return std::make_pair(std::move(*connection), std::move(*sftp));
}

// The home folder ("/" when it cannot be resolved) without trailing "/", so "" for "/".
core::Task<std::string> home_base(RemoteFiles& sftp, core::Clock& clock) {
    auto canonical = sftp.canonical(".");
    auto home = co_await bounded(clock, std::move(canonical));
    std::string base = home ? std::move(*home) : std::string("/");
    while (!base.empty() && base.back() == '/') base.pop_back();
    co_return base;
}

core::Task<Result<std::string>> write_remote(RemoteFiles& sftp, core::Clock& clock, std::string path,
                                             const std::vector<std::uint8_t>& bytes) {
    auto create = sftp.create_file(path);
    auto file = co_await bounded(clock, std::move(create));
    if (!file) co_return fail("create remote failed: " + file.error());
    RemoteWriter& writer = **file;
    for (std::size_t at = 0; at < bytes.size(); at += kWriteChunk) {
        const std::size_t n = std::min(kWriteChunk, bytes.size() - at);
        auto write = writer.write(std::span<const std::uint8_t>(bytes.data() + at, n));
        auto written = co_await bounded_status(clock, std::move(write));
        if (!written) co_return fail("write remote failed: " + written.error());
    }
    auto flush = writer.flush();
    auto flushed = co_await bounded_status(clock, std::move(flush));
    if (!flushed) co_return fail("flush failed: " + flushed.error());
    auto close = writer.close();
    auto closed = co_await bounded_status(clock, std::move(close));
    if (!closed) co_return fail("close remote failed: " + closed.error());
    co_return std::move(path);
}

bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

core::Task<Result<std::string>> upload_paste_remote(RemoteServers& servers, core::Clock& clock, std::string server_id,
                                                    std::string name, std::vector<std::uint8_t> bytes) {
    auto opened = co_await open_remote(servers, clock, std::move(server_id));
    if (!opened) co_return std::move(opened).take_error();
    RemoteFiles& sftp = *opened->second;

    std::string folder = co_await home_base(sftp, clock);
    // Each level is created in turn; a failure usually means it exists, and is not reported.
    std::string_view parts = kPasteFolder;
    while (!parts.empty()) {
        const std::size_t slash = parts.find('/');
        folder += '/';
        folder += parts.substr(0, slash);
        parts = slash == std::string_view::npos ? std::string_view() : parts.substr(slash + 1);
        auto make = sftp.make_dir(folder);
        (void)co_await bounded_status(clock, std::move(make));
    }
    auto path = folder + "/" + name;
    auto written = co_await write_remote(sftp, clock, std::move(path), bytes);
    co_return written;
}

core::Task<Result<std::uint32_t>> clear_paste_remote(RemoteServers& servers, core::Clock& clock,
                                                     std::string server_id) {
    auto opened = co_await open_remote(servers, clock, std::move(server_id));
    if (!opened) co_return std::move(opened).take_error();
    RemoteFiles& sftp = *opened->second;
    std::string folder = co_await home_base(sftp, clock);
    folder += "/";
    folder += kPasteFolder;

    auto list = sftp.list_dir(folder);
    auto entries = co_await bounded(clock, std::move(list));
    std::uint32_t removed = 0;
    if (!entries) co_return removed;
    for (const RemoteEntry& entry : *entries) {
        // Sub-folders are left alone; a name that would leave the folder is never used.
        if (entry.attrs.is_dir() || !plain_name(entry.name)) continue;
        auto remove = sftp.remove_file(folder + "/" + entry.name);
        auto gone = co_await bounded_status(clock, std::move(remove));
        if (gone) ++removed;
    }
    co_return removed;
}

}  // namespace parlowen::paste
