/*
 * Opens the file manager window of a server, or brings forward the one already there. The label
 * made from the server id is the key: the host is asked for it first, and the same function labels
 * a new window, so the two must stay in step or a second window would open. The configuration is
 * read only when a window has to be created.
 */
#include "sftp/window.hpp"

#include "config/config_file.hpp"

namespace parlowen::sftp {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // A plain char may be negative, which would make the shift below index before the table.
        // Byte 0xE9 becomes "%E9" and a space "%20".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

std::string sftp_window_label(std::string_view server_id) { return "sftp-" + std::string(server_id); }

app::WindowSpec sftp_window_spec(std::string_view server_id, std::string title) {
    app::WindowSpec spec;
    spec.label = sftp_window_label(server_id);
    spec.url = "index.html?sftp=" + percent_encode(server_id);
    spec.title = std::move(title);
    spec.width = 980;
    spec.height = 640;
    spec.min_width = 640;
    spec.min_height = 400;
    spec.background = 0x090b11ffu;
    return spec;
}

app::CommandResult open_sftp_window(app::WindowHost& host, const std::string& server_id) {
    const std::string label = sftp_window_label(server_id);
    if (host.has_window(label)) {
        // Bringing it forward is a courtesy; the window is there either way.
        (void)host.unminimize(label);
        (void)host.focus(label);
        return app::json(nullptr);
    }
    // Only the title is read here, so no lock; an id that is not saved still opens and its page
    // reports the missing server itself.
    auto config = config::read_config_file();
    // An unreadable configuration stops the opening, while an id missing from a readable one does
    // not.
    if (!config) return std::move(config).take_error();
    // Stays as it is when no saved server matches; a server named "web" gives "web — SFTP".
    std::string title = "SFTP";
    for (const config::Server& s : config->servers) {
        if (s.id == server_id) {
            title = s.name + " \u2014 SFTP";
            break;
        }
    }
    if (Status s = host.create_window(sftp_window_spec(server_id, std::move(title))); !s)
        return fail("open sftp window: " + s.error());
    return app::json(nullptr);
}

core::Task<app::CommandResult> cmd_open_sftp_window(app::CallContext ctx, OpenSftpWindowArgs args) {
    co_return open_sftp_window(ctx.app.host(), args.server_id);
}

}  // namespace parlowen::sftp
