/*
 * Turns libssh's error text for a channel that failed to open into a reason number and a
 * description, then words these for the user. The parser steps through the text from the front and
 * gives nothing unless the whole fixed part matches. The two text functions choose a sentence by
 * reason, one for a forward through a jump host and one for a session.
 */
#include "ssh/channel_refusal.hpp"

#include "core/unicode.hpp"

#include <charconv>

namespace parlowen::ssh {

namespace {

// Reads decimal digits at the front of `text` into `out`, consuming them.
template <class T>
bool take_number(std::string_view& text, T& out) {
    // from_chars skips no leading blanks, and a number too large for T is an error; in both cases
    // `text` stays as it was.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool take(std::string_view& text, std::string_view part) {
    if (!text.starts_with(part)) return false;
    text.remove_prefix(part.size());
    return true;
}

}  // namespace

std::optional<ChannelRefusal> channel_refusal(std::string_view text) {
    std::uint32_t channel = 0;
    ChannelRefusal refusal;
    // "Channel opening failure: channel 43 error (2) Connection refused" gives reason 2 and
    // "Connection refused". The channel number is read only to get past it.
    if (!take(text, "Channel opening failure: channel ") || !take_number(text, channel) || !take(text, " error (") ||
        !take_number(text, refusal.reason) || !take(text, ")")) {
        return std::nullopt;
    }
    // libssh puts a blank before the description, also when the server sent none.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    refusal.description = std::string(text);
    return refusal;
}

std::string jump_refusal_text(const ChannelRefusal& refusal, std::string_view jump_host, std::string_view host,
                              std::uint16_t port) {
    const std::string jump = "jump host " + std::string(jump_host);
    const std::string target = std::string(host) + ":" + std::to_string(port);
    // The description comes from the other side, so it is made printable before it enters a
    // message.
    const std::string description = core::printable_text(refusal.description);
    switch (refusal.reason) {
        case 1: return jump + " refused to forward to " + target + " (forwarding not allowed)";
        case 2:
            // With host "db", port 22 and jump host "bastion": "jump host bastion could not
            // connect to db:22 (Connection refused)".
            return jump + " could not connect to " + target + (description.empty() ? "" : " (" + description + ")");
        case 3: return jump + " refused to forward to " + target + " (it offers no forwarding)";
        case 4: return jump + " refused to forward to " + target + " (out of resources)";
        default:
            return jump + " refused to forward to " + target + " (reason " + std::to_string(refusal.reason) +
                   (description.empty() ? "" : ": " + description) + ")";
    }
}

std::string session_refusal_text(const ChannelRefusal& refusal) {
    const std::string head = "the server refused to open a session";
    switch (refusal.reason) {
        // OpenSSH answers 2 ("open failed") when it is over its MaxSessions, others 1.
        case 1:
        case 2: return head + " (not allowed, or too many sessions)";
        case 3: return head + " (it offers no sessions)";
        case 4: return head + " (out of resources)";
        // Only a reason outside 1 to 4 shows its number and description; the fixed texts above
        // leave the description out.
        default: {
            const std::string description = core::printable_text(refusal.description);
            return head + " (reason " + std::to_string(refusal.reason) + (description.empty() ? "" : ": " + description) +
                   ")";
        }
    }
}

}  // namespace parlowen::ssh
