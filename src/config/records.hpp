// The configuration store: the records of servers.toml (Config and what it holds), their
// defaults and key texts. Every written form (TOML, JSON, the export bundle) uses the keys,
// the field order and the defaults declared here.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlowen::config {

// Key texts, one namespace per record, fields in declaration order (the written order and the
// order of the positional forms).
namespace keys {

namespace config {
// The key texts are part of the stored format: changing one makes it differ from files already
// written, even if the C++ name stays the same.
inline constexpr std::string_view version = "version";
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view folders = "folders";
inline constexpr std::string_view servers = "servers";
inline constexpr std::string_view snippets = "snippets";
}  // namespace config

namespace settings {
// Keys of several words are camelCase while the Settings members are snake_case, so font_size is
// stored as "fontSize". The entries follow Settings member for member, and a new field belongs at
// the same place in both.
inline constexpr std::string_view theme = "theme";
inline constexpr std::string_view font = "font";
inline constexpr std::string_view font_size = "fontSize";
inline constexpr std::string_view scrollback = "scrollback";
inline constexpr std::string_view cursor_style = "cursorStyle";
inline constexpr std::string_view cursor_blink = "cursorBlink";
inline constexpr std::string_view copy_on_select = "copyOnSelect";
inline constexpr std::string_view line_height = "lineHeight";
inline constexpr std::string_view letter_spacing = "letterSpacing";
inline constexpr std::string_view link_click = "linkClick";
inline constexpr std::string_view term_pad_bottom = "termPadBottom";
inline constexpr std::string_view right_click = "rightClick";
inline constexpr std::string_view default_shell = "defaultShell";
inline constexpr std::string_view restore_sessions = "restoreSessions";
inline constexpr std::string_view startup_mode = "startupMode";
inline constexpr std::string_view pinned_servers = "pinnedServers";
inline constexpr std::string_view keybinds = "keybinds";
inline constexpr std::string_view auto_reconnect = "autoReconnect";
inline constexpr std::string_view visual_bell = "visualBell";
inline constexpr std::string_view agent_detect = "agentDetect";
inline constexpr std::string_view notify_enabled = "notifyEnabled";
inline constexpr std::string_view notify_agents_only = "notifyAgentsOnly";
inline constexpr std::string_view paste_upload = "pasteUpload";
inline constexpr std::string_view webhook_url = "webhookUrl";
inline constexpr std::string_view webhook_delay_min = "webhookDelayMin";
inline constexpr std::string_view webhook_repeat_min = "webhookRepeatMin";
inline constexpr std::string_view remote_usage = "remoteUsage";
inline constexpr std::string_view quick_approve = "quickApprove";
inline constexpr std::string_view confirm_quit = "confirmQuit";
inline constexpr std::string_view paste_warn_multiline = "pasteWarnMultiline";
inline constexpr std::string_view word_separator = "wordSeparator";
}  // namespace settings

namespace server {
inline constexpr std::string_view id = "id";
inline constexpr std::string_view kind = "kind";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view folder = "folder";
inline constexpr std::string_view path = "path";
inline constexpr std::string_view host = "host";
inline constexpr std::string_view port = "port";
inline constexpr std::string_view user = "user";
inline constexpr std::string_view auth = "auth";
inline constexpr std::string_view key_ref = "keyRef";
inline constexpr std::string_view jump = "jump";
inline constexpr std::string_view term = "term";
inline constexpr std::string_view startup = "startup";
inline constexpr std::string_view cwd = "cwd";
inline constexpr std::string_view apply_quor_preset = "applyQuorPreset";
inline constexpr std::string_view forwards = "forwards";
inline constexpr std::string_view color = "color";
inline constexpr std::string_view tags = "tags";
}  // namespace server

namespace folder {
inline constexpr std::string_view name = "name";
}  // namespace folder

namespace snippet {
inline constexpr std::string_view id = "id";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view body = "body";
inline constexpr std::string_view send_enter = "sendEnter";
}  // namespace snippet

namespace forward {
inline constexpr std::string_view local_port = "localPort";
inline constexpr std::string_view remote_host = "remoteHost";
inline constexpr std::string_view remote_port = "remotePort";
}  // namespace forward

namespace key_file {
inline constexpr std::string_view refs = "refs";
inline constexpr std::string_view name = "name";
// Written with an underscore, unlike the camelCase keys above; bringing it into line with them
// would change the export format.
inline constexpr std::string_view data_b64 = "data_b64";
}  // namespace key_file

}  // namespace keys

// Names used as the expected kind in reader messages ("invalid type: map, expected struct Server").
namespace record_names {
// The word struct is part of the text because JsonStream puts the expected kind into its message
// as given.
inline constexpr std::string_view config = "struct Config";
inline constexpr std::string_view settings = "struct Settings";
inline constexpr std::string_view server = "struct Server";
inline constexpr std::string_view folder = "struct Folder";
inline constexpr std::string_view snippet = "struct Snippet";
inline constexpr std::string_view forward = "struct Forward";
inline constexpr std::string_view key_file = "struct KeyFile";
}  // namespace record_names

// Field counts, for the positional forms' length messages.
inline constexpr std::size_t settings_field_count = 31;
// Nothing ties a count to its struct, so a new field needs its key, its member and its count
// changed together. Here the 18 keys from id to tags match the 18 members of Server.
inline constexpr std::size_t server_field_count = 18;
inline constexpr std::size_t folder_field_count = 1;
inline constexpr std::size_t snippet_field_count = 4;
inline constexpr std::size_t forward_field_count = 3;
inline constexpr std::size_t key_file_field_count = 3;

// Per-key text defaults; each equals the same field of default_settings() / a fresh Server.
inline std::string default_theme() { return "tokyo-night"; }
inline std::string default_font() { return "JetBrains Mono"; }
inline std::string default_cursor_style() { return "bar"; }
inline std::string default_link_click() { return "click"; }
inline std::string default_right_click() { return "smart"; }
// Exactly eleven characters: space ( ) [ ] { } ' , " `
inline std::string default_word_separator() { return " ()[]{}',\"`"; }
inline std::string default_auth() { return "key"; }
inline std::string default_kind() { return "ssh"; }
inline std::string default_term() { return "xterm-256color"; }

inline constexpr std::uint32_t default_version = 1;
// The SSH import falls back to the same number when a port cannot be parsed: "70000" exceeds 65535
// and becomes 22.
inline constexpr std::uint16_t default_port = 22;

// Unordered in meaning; std::map only makes the written order stable.
using Keybinds = std::map<std::string, std::string>;

// The member initialisers are what supply the defaults, so a reader can start from a fresh
// Settings and overwrite only the keys it finds.
struct Settings {
    std::string theme = default_theme();
    std::string font = default_font();
    std::uint32_t font_size = 14;
    std::uint32_t scrollback = 10000;
    std::string cursor_style = default_cursor_style();
    bool cursor_blink = true;
    bool copy_on_select = false;
    // Single precision matters to the written form: append_json_f32 prints 1.2f as 1.2, where the
    // same value widened to double would need 1.2000000476837158. The default prints as 1.0, with
    // its decimal point.
    float line_height = 1.0f;
    float letter_spacing = 0.0f;
    std::string link_click = default_link_click();
    std::uint32_t term_pad_bottom = 0;
    std::string right_click = default_right_click();
    // A plain string, unlike the optional texts in Server, so an absent value and an empty one
    // cannot be told apart afterwards.
    std::string default_shell;
    bool restore_sessions = true;
    std::string startup_mode;
    std::vector<std::string> pinned_servers;
    // Holds one value per key, and iterates in byte order of the keys, so insertion order is
    // neither kept nor compared.
    Keybinds keybinds;
    bool auto_reconnect = true;
    bool visual_bell = false;
    bool agent_detect = true;
    bool notify_enabled = true;
    bool notify_agents_only = true;
    bool paste_upload = false;
    std::string webhook_url;
    std::uint32_t webhook_delay_min = 0;
    std::uint32_t webhook_repeat_min = 0;
    bool remote_usage = true;
    bool quick_approve = false;
    bool confirm_quit = true;
    bool paste_warn_multiline = false;
    std::string word_separator = default_word_separator();

    // Compares member by member. A NaN in either float makes a Settings unequal to its own copy,
    // while 0.0 and -0.0 count as equal although their JSON texts differ.
    bool operator==(const Settings&) const = default;
};

inline Settings default_settings() { return Settings{}; }

struct Forward {
    // The zeros only give the ports a defined value before they are filled in. A wider number must
    // be range-checked before it is stored, since 65536 would wrap to 0.
    std::uint16_t local_port = 0;   // required
    std::string remote_host;        // required
    std::uint16_t remote_port = 0;  // required

    bool operator==(const Forward&) const = default;
};

// The optional members keep absent apart from empty: none is written to JSON as null and an empty
// text as "", and the two compare unequal.
struct Server {
    // Empty in a fresh Server; whoever creates a record has to assign one, as the SSH import does
    // with new_record_id().
    std::string id;
    std::string kind = default_kind();
    // The SSH import uses this to detect duplicates: a Host block whose alias exactly equals an
    // existing name is skipped, upper and lower case being distinct.
    std::string name;  // required
    std::optional<std::string> folder;
    std::optional<std::string> path;
    std::string host;
    std::uint16_t port = default_port;
    std::string user;
    // The SSH import sets "key" when the block has an identity file and "agent" when it has none.
    std::string auth = default_auth();
    // Not necessarily an absolute path. The import expands a leading "~/" against the home
    // directory but keeps other forms as written, so pass the value through resolve_key_path
    // before opening the file.
    std::optional<std::string> key_ref;
    std::optional<std::string> jump;
    std::string term = default_term();
    std::optional<std::string> startup;
    std::optional<std::string> cwd;
    // Off in a fresh Server but switched on for each one the SSH import creates.
    bool apply_quor_preset = false;
    std::vector<Forward> forwards;
    std::optional<std::string> color;
    std::vector<std::string> tags;

    bool operator==(const Server&) const = default;
};

// The SSH import sets Server::folder without itself adding a Folder, so do not assume that a
// server's folder text has a matching record.
struct Folder {
    std::string name;  // required

    bool operator==(const Folder&) const = default;
};

struct Snippet {
    std::string id;
    std::string name;  // required
    // May hold several lines; append_json_string turns each line feed into a backslash and n, so
    // the JSON text stays on one line.
    std::string body;  // required
    bool send_enter = false;

    bool operator==(const Snippet&) const = default;
};

// Read and written as a whole. import_ssh_config holds config_lock() from before the read until
// after the write; with the lock around the write alone, a change saved in between would be
// overwritten by the older copy.
struct Config {
    std::uint32_t version = default_version;
    Settings settings = default_settings();
    // Lists compare in order, so moving an entry makes two Configs unequal even when their
    // contents are the same.
    std::vector<Folder> folders;
    std::vector<Server> servers;
    std::vector<Snippet> snippets;

    bool operator==(const Config&) const = default;
};

// One key file carried by the export bundle; all three fields are required.
struct KeyFile {
    // Once stored, an empty list and a missing key look alike, so a reader must enforce the
    // required fields while it still sees which keys were present.
    std::vector<std::string> refs;
    std::string name;
    std::string data_b64;

    bool operator==(const KeyFile&) const = default;
};

}  // namespace parlowen::config
