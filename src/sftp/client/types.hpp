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
};

// The plain name of a status code: "No such file", "Permission denied", "Failure"...
std::string status_name(std::uint32_t code);
// A status error: the code's name, and the server's message in brackets when it says more than
// the name ("Failure (Directory not empty)"). The message is made valid UTF-8.
SftpError status_error(std::uint32_t code, std::string_view message);
SftpError protocol_error(std::string_view detail);  // "bad reply from the server: {detail}"

template <class T>
class [[nodiscard]] SftpResult {
public:
    // Asio's co_spawn wants a default: an empty result is a failure.
    SftpResult() : v_(std::in_place_index<1>, SftpError{ErrorKind::closed, 0, "no result"}) {}
    SftpResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    SftpResult(SftpError e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const SftpError& failure() const { return std::get<1>(v_); }
    SftpError take_failure() && { return std::get<1>(std::move(v_)); }
    const std::string& error() const { return failure().text; }
    bool is_status(StatusCode code) const {
        return !ok() && failure().kind == ErrorKind::status && failure().code == static_cast<std::uint32_t>(code);
    }
    Result<T> to_result() && {
        if (ok()) return Result<T>(std::move(*this).value());
        return Result<T>(Error{std::move(*this).take_failure().text});
    }

private:
    std::variant<T, SftpError> v_;
};

template <>
class [[nodiscard]] SftpResult<void> {
public:
    SftpResult() = default;
    SftpResult(SftpError e) : err_(std::move(e)) {}

    bool ok() const noexcept { return !err_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const SftpError& failure() const { return *err_; }
    SftpError take_failure() && { return std::move(*err_); }
    const std::string& error() const { return err_->text; }
    bool is_status(StatusCode code) const {
        return err_ && err_->kind == ErrorKind::status && err_->code == static_cast<std::uint32_t>(code);
    }
    Status to_result() && {
        if (ok()) return Status();
        return Status(Error{std::move(err_->text)});
    }

private:
    std::optional<SftpError> err_;
};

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
