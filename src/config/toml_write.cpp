// The pretty writer of servers.toml. The layout is fixed to the byte: every header has one
// empty line before it, nested tables follow the plain values of their record, and each
// string picks the quoting that needs the fewest escapes.
#include "core/unicode.hpp"
#include "config/toml_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace parlowen::config {

namespace {

// Bytes from 0x80 up count as ordinary, so UTF-8 sequences of several bytes are written as they
// are. With a signed parameter those bytes could be negative and pass the test below 0x20.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A literal string cannot escape anything, so it serves only values that need no escape and
// gains something: a backslash that would otherwise be doubled.
bool can_be_literal(std::string_view v) {
    if (v.find('\\') == std::string_view::npos) return false;
    int quotes_in_row = 0;
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab and newline may stand raw in a literal string. A carriage return may not, so a value
        // holding one falls back to the escaped form.
        if (is_control(c) && c != '\t' && c != '\n') return false;
        quotes_in_row = (c == '\'') ? quotes_in_row + 1 : 0;
        if (quotes_in_row >= 3) return false;
    }
    // A quote at the end would run into the closing delimiter. back() needs a non-empty value,
    // which the backslash test above ensures.
    return v.back() != '\'';
}

// The flag changes only how a newline is written. Double quotes are escaped in both forms, so no
// run of them can close a multiline string early, and a carriage return becomes \r, so a CRLF text
// does not depend on how a reader normalises raw line ends.
void append_escaped(std::string& out, std::string_view v, bool multiline) {
    for (const char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += multiline ? "\n" : "\\n"; break;
            default:
                if (is_control(c)) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
}

bool is_bare_key(std::string_view k) {
    // TOML allows an empty key only in quotes; without this test the loop would accept it.
    if (k.empty()) return false;
    for (const char c : k) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

class Writer {
public:
    std::string take() { return std::move(out_); }

    void header(std::string_view h) {
        // The file never starts with an empty line; every later header gets exactly one.
        if (!out_.empty()) out_ += '\n';
        out_.append(h).append("\n");
    }
    // The key is quoted here when it needs it, but value_text must already be valid TOML. The line
    // belongs to whichever header was written last, so the order of calls decides the table it
    // lands in.
    void line(std::string_view key, std::string_view value_text) {
        out_.append(toml_key(key)).append(" = ").append(value_text).append("\n");
    }
    void str(std::string_view key, std::string_view v) { line(key, toml_string(v)); }
    // An absent value writes no line at all, while a present but empty one writes key = "", so the
    // two stay distinct in the file.
    void opt_str(std::string_view key, const std::optional<std::string>& v) {
        if (v) str(key, *v);
    }
    void num(std::string_view key, std::uint64_t v) { line(key, std::to_string(v)); }
    void flag(std::string_view key, bool v) { line(key, v ? "true" : "false"); }
    void flt(std::string_view key, float v) { line(key, toml_float(v)); }
    void str_list(std::string_view key, const std::vector<std::string>& items) {
        std::string text = "[";
        // No items give [], one stays on the line as ["a"], and two or more get a line each,
        // ending in a comma, which TOML allows after the last item too.
        if (items.size() == 1) {
            text += toml_string(items[0]);
        } else if (items.size() > 1) {
            for (const auto& item : items) text.append("\n    ").append(toml_string(item)).append(",");
            text += "\n";
        }
        text += "]";
        line(key, text);
    }

private:
    std::string out_;
};

void write_settings_toml(Writer& w, const Settings& s) {
    namespace k = keys::settings;
    w.header("[settings]");
    w.str(k::theme, s.theme);
    w.str(k::font, s.font);
    w.num(k::font_size, s.font_size);
    w.num(k::scrollback, s.scrollback);
    w.str(k::cursor_style, s.cursor_style);
    w.flag(k::cursor_blink, s.cursor_blink);
    w.flag(k::copy_on_select, s.copy_on_select);
    w.flt(k::line_height, s.line_height);
    w.flt(k::letter_spacing, s.letter_spacing);
    w.str(k::link_click, s.link_click);
    w.num(k::term_pad_bottom, s.term_pad_bottom);
    w.str(k::right_click, s.right_click);
    w.str(k::default_shell, s.default_shell);
    w.flag(k::restore_sessions, s.restore_sessions);
    w.str(k::startup_mode, s.startup_mode);
    w.str_list(k::pinned_servers, s.pinned_servers);
    w.flag(k::auto_reconnect, s.auto_reconnect);
    w.flag(k::visual_bell, s.visual_bell);
    w.flag(k::agent_detect, s.agent_detect);
    w.flag(k::notify_enabled, s.notify_enabled);
    w.flag(k::notify_agents_only, s.notify_agents_only);
    w.flag(k::paste_upload, s.paste_upload);
    w.str(k::webhook_url, s.webhook_url);
    w.num(k::webhook_delay_min, s.webhook_delay_min);
    w.num(k::webhook_repeat_min, s.webhook_repeat_min);
    w.flag(k::remote_usage, s.remote_usage);
    w.flag(k::quick_approve, s.quick_approve);
    w.flag(k::confirm_quit, s.confirm_quit);
    w.flag(k::paste_warn_multiline, s.paste_warn_multiline);
    w.str(k::word_separator, s.word_separator);
}

void write_keybinds_toml(Writer& w, const Keybinds& keybinds) {
    w.header("[settings.keybinds]");
    // Action names are data, so one such as a.b gets quoted by line(); bare, TOML would read it as
    // key b inside a table a. The header above is written even when there are no bindings.
    for (const auto& [action, combo] : keybinds) w.str(action, combo);
}

// TOML attaches each [[servers.forwards]] to the latest [[servers]], so this must run before the
// next server's header.
void write_forwards_toml(Writer& w, const std::vector<Forward>& forwards) {
    namespace k = keys::forward;
    for (const auto& f : forwards) {
        w.header("[[servers.forwards]]");
        w.num(k::local_port, f.local_port);
        w.str(k::remote_host, f.remote_host);
        w.num(k::remote_port, f.remote_port);
    }
}

void write_server_toml(Writer& w, const Server& s) {
    namespace k = keys::server;
    w.header("[[servers]]");
    w.str(k::id, s.id);
    w.str(k::kind, s.kind);
    w.str(k::name, s.name);
    w.opt_str(k::folder, s.folder);
    w.opt_str(k::path, s.path);
    w.str(k::host, s.host);
    w.num(k::port, s.port);
    w.str(k::user, s.user);
    w.str(k::auth, s.auth);
    w.opt_str(k::key_ref, s.key_ref);
    w.opt_str(k::jump, s.jump);
    w.str(k::term, s.term);
    w.opt_str(k::startup, s.startup);
    w.opt_str(k::cwd, s.cwd);
    w.flag(k::apply_quor_preset, s.apply_quor_preset);
    // An empty list is written as a plain value, since the loop in write_forwards_toml would leave
    // no trace of it. The two forms never meet in one server, which TOML would reject as a key
    // defined twice.
    if (s.forwards.empty()) w.line(k::forwards, "[]");
    w.opt_str(k::color, s.color);
    w.str_list(k::tags, s.tags);
    // Stays last: a plain value written after it would land in the table of the last forward.
    write_forwards_toml(w, s.forwards);
}

void write_snippet_toml(Writer& w, const Snippet& s) {
    namespace k = keys::snippet;
    w.header("[[snippets]]");
    w.str(k::id, s.id);
    w.str(k::name, s.name);
    w.str(k::body, s.body);
    w.flag(k::send_enter, s.send_enter);
}

// Every text of the Config, so one invalid byte sequence fails the render instead of writing
// a file that could not be read back.
bool all_text_valid(const Config& c) {
    auto ok = [](std::string_view s) { return core::is_valid_utf8(s); };
    auto ok_opt = [&](const std::optional<std::string>& s) { return !s || ok(*s); };
    auto ok_list = [&](const std::vector<std::string>& l) {
        for (const auto& s : l)
            if (!ok(s)) return false;
        return true;
    };
    // The fields are listed by hand, so a text field added to Config must be added here too, or
    // its bytes reach the file unchecked.
    const Settings& s = c.settings;
    if (!ok(s.theme) || !ok(s.font) || !ok(s.cursor_style) || !ok(s.link_click) || !ok(s.right_click) ||
        !ok(s.default_shell) || !ok(s.startup_mode) || !ok_list(s.pinned_servers) || !ok(s.webhook_url) ||
        !ok(s.word_separator))
        return false;
    for (const auto& [k, v] : s.keybinds)
        if (!ok(k) || !ok(v)) return false;
    for (const auto& f : c.folders)
        if (!ok(f.name)) return false;
    for (const auto& sv : c.servers) {
        if (!ok(sv.id) || !ok(sv.kind) || !ok(sv.name) || !ok_opt(sv.folder) || !ok_opt(sv.path) || !ok(sv.host) ||
            !ok(sv.user) || !ok(sv.auth) || !ok_opt(sv.key_ref) || !ok_opt(sv.jump) || !ok(sv.term) ||
            !ok_opt(sv.startup) || !ok_opt(sv.cwd) || !ok_opt(sv.color) || !ok_list(sv.tags))
            return false;
        for (const auto& f : sv.forwards)
            if (!ok(f.remote_host)) return false;
    }
    for (const auto& sn : c.snippets)
        if (!ok(sn.id) || !ok(sn.name) || !ok(sn.body)) return false;
    return true;
}

}  // namespace

// C:\tmp becomes 'C:\tmp' and it's \d becomes '''it's \d''', while say "hi" has no backslash and
// so becomes "say \"hi\"".
std::string toml_string(std::string_view v) {
    const bool multiline = v.find('\n') != std::string_view::npos;
    std::string out;
    if (can_be_literal(v)) {
        if (multiline) {
            // A reader drops a newline directly after the opening quotes, so this one is not part
            // of the value, even if v starts with a newline itself. None is added before the
            // closing quotes, where it would count.
            out.append("'''\n").append(v).append("'''");
        } else if (v.find('\'') != std::string_view::npos) {
            out.append("'''").append(v).append("'''");
        } else {
            out.append("'").append(v).append("'");
        }
        return out;
    }
    if (multiline) {
        out += "\"\"\"\n";
        append_escaped(out, v, true);
        out += "\"\"\"";
    } else {
        out += '"';
        append_escaped(out, v, false);
        out += '"';
    }
    return out;
}

std::string toml_key(std::string_view key) {
    if (is_bare_key(key)) return std::string(key);
    std::string out = "\"";
    append_escaped(out, key, false);
    out += '"';
    return out;
}

std::string toml_float(float value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The fewest digits that read back as the same single-precision value: a line height of
    // 1.35 is written 1.35, not as the digits of its widened double.
    char buf[128];
    // The largest float takes 39 digits and the smallest 45 decimal places in fixed notation, so
    // the conversion cannot run out of room.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string out(buf, res.ptr);
    // A value of 2 comes out of to_chars without a point, which TOML would read as an integer; it
    // becomes 2.0.
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

Result<std::string> render_config_toml(const Config& c) {
    if (!all_text_valid(c)) return fail("a string of the configuration is not valid UTF-8");
    // The reader refuses these, so a file holding one could not be read back.
    if (!std::isfinite(c.settings.line_height) || !std::isfinite(c.settings.letter_spacing))
        return fail("lineHeight and letterSpacing must be finite numbers");
    namespace k = keys::config;
    Writer w;
    // These keys belong to the top level, so they must come before the first header, or they would
    // fall into [settings]. A list that has entries is skipped here and written as [[...]] tables
    // below, since TOML forbids one name in both forms.
    w.num(k::version, c.version);
    if (c.folders.empty()) w.line(k::folders, "[]");
    if (c.servers.empty()) w.line(k::servers, "[]");
    if (c.snippets.empty()) w.line(k::snippets, "[]");
    write_settings_toml(w, c.settings);
    write_keybinds_toml(w, c.settings.keybinds);
    for (const auto& f : c.folders) {
        w.header("[[folders]]");
        w.str(keys::folder::name, f.name);
    }
    for (const auto& s : c.servers) write_server_toml(w, s);
    for (const auto& s : c.snippets) write_snippet_toml(w, s);
    return w.take();
}

}  // namespace parlowen::config
