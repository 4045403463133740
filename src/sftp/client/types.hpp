// Values of the SFTP version 3 client: errors (as values, with the texts the user sees), file
// attributes, directory entries, handles, the server's offered extensions and limits, and the
// client's settings.
#pragma once

#include "core/clock.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace parlowen::sftp {

// The status codes of SSH_FXP_STATUS. Servers of later drafts send some codes above 8 even in
// version 3; error_text() names the common ones too.
enum class StatusCode : std::uint32_t {
    ok = 0,
    eof = 1,
    no_such_file = 2,
    permission_denied = 3,
    failure = 4,
    bad_message = 5,
    no_connection = 6,
    connection_lost = 7,
    op_unsupported = 8,
};

enum class ErrorKind : std::uint8_t {
    status,     // the server answered with an error status (`code` holds it)
    timed_out,  // no reply within the request limit
    closed,     // the session has ended: stream closed or lost, or the client shut down
    protocol,   // the server's reply broke the protocol
    local,      // a sink or source of a pipelined transfer failed
    deadline,   // the caller's own time limit for the request passed first ("timed out")
};

struct SftpError {
    ErrorKind kind = ErrorKind::status;
    std::uint32_t code = 0;  // the status code when kind is status
    std::string text;        // what the user sees, after "{step}: "

    // What an SftpResult holds before it is given one.
    static SftpError no_result() { return SftpError{ErrorKind::closed, 0, "no result"}; }
};

// The plain name of a status code: "No such file", "Permission denied", "Failure"...
std::string status_name(std::uint32_t code);
// A status error: the code's name, and the server's message in brackets when it says more than
// the name ("Failure (Directory not empty)"). The message is made printable
// (core::printable_text).
SftpError status_error(std::uint32_t code, std::string_view message);
SftpError protocol_error(std::string_view detail);  // "bad reply from the server: {detail}"

template <class T>
using SftpResult = Result<T, SftpError>;

// True when the request failed with that status from the server.
template <class T>
bool is_status(const SftpResult<T>& result, StatusCode code) {
    return !result.ok() && result.failure().kind == ErrorKind::status &&
           result.failure().code == static_cast<std::uint32_t>(code);
}

// File attributes as version 3 carries them; a field the server did not send is empty.
struct FileAttrs {
    struct Owner {
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        bool operator==(const Owner&) const = default;
    };
    struct Times {
        std::uint32_t atime = 0;  // seconds since the Unix epoch
        std::uint32_t mtime = 0;
        bool operator==(const Times&) const = default;
    };

    std::optional<std::uint64_t> size;
    std::optional<Owner> owner;
    std::optional<std::uint32_t> permissions;  // mode bits, file type included
    std::optional<Times> times;
    std::vector<std::pair<std::string, std::string>> extended;

    bool is_dir() const { return permissions && (*permissions & 0xF000u) == 0x4000u; }
    bool is_regular() const { return permissions && (*permissions & 0xF000u) == 0x8000u; }
    bool is_symlink() const { return permissions && (*permissions & 0xF000u) == 0xA000u; }
    bool operator==(const FileAttrs&) const = default;
};

// One entry of a READDIR reply. The name is the server's bytes, unchecked: callers that make
// paths of it must refuse "", ".", ".." and names with "/" or NUL.
struct NameEntry {
    std::string filename;
    std::string longname;
    FileAttrs attrs;
};

// An open file or folder on the server: opaque bytes of the server's choosing.
struct Handle {
    std::string bytes;
    bool operator==(const Handle&) const = default;
};

// SSH_FXP_OPEN flags.
namespace open_flags {
inline constexpr std::uint32_t read = 0x01;
inline constexpr std::uint32_t write = 0x02;
inline constexpr std::uint32_t append = 0x04;
inline constexpr std::uint32_t create = 0x08;
inline constexpr std::uint32_t truncate = 0x10;
inline constexpr std::uint32_t exclusive = 0x20;
}  // namespace open_flags

// Extension names as the server offered them in its VERSION reply, with their data.
using Extensions = std::map<std::string, std::string, std::less<>>;
namespace extension {
inline constexpr std::string_view posix_rename = "posix-rename@openssh.com";
inline constexpr std::string_view fsync = "fsync@openssh.com";
inline constexpr std::string_view limits = "limits@openssh.com";
inline constexpr std::string_view statvfs = "statvfs@openssh.com";
inline constexpr std::string_view hardlink = "hardlink@openssh.com";
}  // namespace extension

// The reply to limits@openssh.com; 0 means the server set no limit.
struct ServerLimits {
    std::uint64_t max_packet = 0;
    std::uint64_t max_read = 0;
    std::uint64_t max_write = 0;
    std::uint64_t max_open_handles = 0;
};

struct ClientOptions {
    // Where the request limit is measured; the system clock when null. Must outlive the client.
    core::Clock* clock = nullptr;
    // A request without a reply this long after it was handed to the stream fails.
    core::Clock::duration request_limit = std::chrono::seconds(10);
    // The read and write request size when the server offers no limits.
    std::size_t default_request_size = 32 * 1024;
    // The most a read or write request carries whatever the server allows (OpenSSH's own client
    // uses the same ceiling, which keeps every packet within 256 KiB).
    std::size_t max_request_size = 256 * 1024 - 1024;
};

}  // namespace parlowen::sftp
