/*
 * Puts the failures of an SFTP session into words. A status code gets a fixed name, and the
 * server's own message is added only when it says something different; a malformed reply gets a
 * fixed prefix and a detail. Both end as SftpError values that keep the kind and the number beside
 * the text.
 */
#include "sftp/client/types.hpp"

#include "core/unicode.hpp"

#include <cctype>

namespace parlowen::sftp {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values, so bytes above 127 must pass through
        // unsigned char first.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string status_name(std::uint32_t code) {
    switch (code) {
        case 0: return "Success";
        case 1: return "End of file";
        case 2: return "No such file";
        case 3: return "Permission denied";
        case 4: return "Failure";
        case 5: return "Bad message";
        case 6: return "No connection";
        case 7: return "Connection lost";
        case 8: return "Operation unsupported";
        // Later drafts' codes, which some version 3 servers send as well.
        case 9: return "Invalid handle";
        case 10: return "No such path";
        case 11: return "File already exists";
        case 12: return "Write protected";
        case 13: return "No media";
        case 14: return "No space left";
        case 15: return "Quota exceeded";
        case 17: return "Lock conflict";
        case 18: return "Directory not empty";
        case 19: return "Not a directory";
        case 20: return "Invalid file name";
        case 21: return "Too many symbolic links";
        // Code 16 has no case above and comes out as "Error 16".
        default: return "Error " + std::to_string(code);
    }
}

SftpError status_error(std::uint32_t code, std::string_view message) {
    std::string text = status_name(code);
    // OpenSSH's server repeats the code's name as its message; another server's message may say
    // what actually went wrong.
    if (!message.empty() && !same_ignoring_case(message, text)) {
        // With code 4, the message "failure" leaves plain "Failure", while "disk full" gives
        // "Failure (disk full)".
        text += " (";
        text += core::printable_text(message);
        text += ")";
    }
    return SftpError{ErrorKind::status, code, std::move(text)};
}

// The code is 0 because no status is involved; only the kind tells this error from a status of 0.
SftpError protocol_error(std::string_view detail) {
    return SftpError{ErrorKind::protocol, 0, "bad reply from the server: " + std::string(detail)};
}

}  // namespace parlowen::sftp
