// What the agent support services (usage scans, image pastes) need of a server: an SFTP session
// with a handful of operations, and a way to reach a saved server's SSH connection. Kept this
// narrow on purpose so the services can be tested against an in-memory server; the SSH and SFTP
// subsystems provide the real implementations, which start-up makes the application's
// `Services::remote_servers`.
#pragma once

#include "core/result.hpp"
#include "core/runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlowen::usage {

// SFTP version 3 attributes of a listed entry; every field may be missing.
struct RemoteAttrs {
    std::optional<std::uint32_t> permissions;  // with the file type bits (S_IFMT)
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> mtime;  // Unix seconds

    // The type bits say "directory". An entry without them is not a directory.
    bool is_dir() const noexcept { return permissions && (*permissions & 0170000u) == 0040000u; }
};

struct RemoteEntry {
    std::string name;  // as the server sent it
    RemoteAttrs attrs;
};

// A remote file open for writing (created or truncated). Releasing it without close() closes it
// without waiting.
class RemoteWriter {
public:
    virtual ~RemoteWriter() = default;
    // Writes all of `bytes` after what was written before.
    virtual core::Task<Status> write(std::span<const std::uint8_t> bytes) = 0;
    // Returns once every write has been acknowledged by the server.
    virtual core::Task<Status> flush() = 0;
    virtual core::Task<Status> close() = 0;
};

// One SFTP session. Releasing it closes the SFTP channel (never the SSH connection under it).
// The error texts are the SFTP client's own.
class RemoteFiles {
public:
    virtual ~RemoteFiles() = default;
    // The canonical form of `path` (SSH_FXP_REALPATH); "." gives the home folder.
    virtual core::Task<Result<std::string>> canonical(std::string path) = 0;
    // Every entry of the folder, in the server's order ("." and ".." may be among them).
    virtual core::Task<Result<std::vector<RemoteEntry>>> list_dir(std::string path) = 0;
    // Opens the file, reads from `offset` until its end or until `max_bytes` were read, closes it.
    virtual core::Task<Result<std::string>> read_file(std::string path, std::uint64_t offset,
                                                      std::size_t max_bytes) = 0;
    virtual core::Task<Status> make_dir(std::string path) = 0;
    // Creates the file for writing, truncating an existing one.
    virtual core::Task<Result<std::unique_ptr<RemoteWriter>>> create_file(std::string path) = 0;
    virtual core::Task<Status> remove_file(std::string path) = 0;
};

// A held SSH connection of a server; it stays open while a holder keeps it (a live terminal
// session's connection lives as long as its session, whoever holds it).
class RemoteConnection {
public:
    virtual ~RemoteConnection() = default;
    // Opens an SFTP session on the connection. No time limit of its own: callers bound it.
    // Fails with "open channel failed: {}", "request sftp failed: {}" or "sftp init failed: {}".
    virtual core::Task<Result<std::unique_ptr<RemoteFiles>>> open_sftp() = 0;
};

class RemoteServers {
public:
    virtual ~RemoteServers() = default;
    // The earliest still-open connection of a terminal session of the saved server, or null.
    virtual std::shared_ptr<RemoteConnection> find_live(const std::string& server_id) = 0;
    // A new connection of its own: the saved server's parameters and stored secret, then a
    // connect bounded by the connect's own limit. Fails with the text of that step unchanged
    // ("server not found", "connection timed out (60s)", "HOST_KEY_CHANGED:...", ...).
    virtual core::Task<Result<std::shared_ptr<RemoteConnection>>> connect(std::string server_id) = 0;
};

}  // namespace parlowen::usage
